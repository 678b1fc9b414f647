#include "storage/profile_repository.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <tuple>
#include <unordered_set>

#include "model/json_fields.h"
#include "storage/credential_urls.h"
#include "storage/stored_list.h"

namespace vindle::storage {

namespace fs = std::filesystem;

// -- ProfileRecord -----------------------------------------------------------------

std::optional<SubscriptionUserInfo> ProfileRecord::subscriptionInfo() const {
  if (!trafficUpload && !trafficDownload && !trafficTotal && !trafficExpire) return std::nullopt;
  return SubscriptionUserInfo{trafficUpload, trafficDownload, trafficTotal, trafficExpire};
}

void ProfileRecord::setSubscriptionInfo(const std::optional<SubscriptionUserInfo>& info) {
  trafficUpload = info ? info->upload : std::nullopt;
  trafficDownload = info ? info->download : std::nullopt;
  trafficTotal = info ? info->total : std::nullopt;
  trafficExpire = info ? info->expire : std::nullopt;
}

bool ProfileRecord::needsAutoUpdate(const Clock& clock) const {
  // NaN fails the comparison and so counts as off.
  if (!autoUpdateInterval || !(*autoUpdateInterval > 0)) return false;
  if (!sourceURL) return false;
  if (!updatedAt) return true;
  return Date::now(clock).secondsSince(*updatedAt) >= *autoUpdateInterval;
}

const auto kProfileRecordFields =
    std::tuple{json_fields::required("id", &ProfileRecord::id),
               json_fields::required("name", &ProfileRecord::name),
               json_fields::optional("sourceURL", &ProfileRecord::sourceURL),
               json_fields::required("format", &ProfileRecord::format),
               json_fields::optional("updatedAt", &ProfileRecord::updatedAt),
               json_fields::required("createdAt", &ProfileRecord::createdAt),
               json_fields::required("userAgent", &ProfileRecord::userAgent),
               json_fields::optional("fetchVia", &ProfileRecord::fetchVia),
               json_fields::optional("autoUpdateInterval", &ProfileRecord::autoUpdateInterval),
               json_fields::required("wifiOnlyUpdates", &ProfileRecord::wifiOnlyUpdates),
               json_fields::required("proxyCount", &ProfileRecord::proxyCount),
               json_fields::required("groupCount", &ProfileRecord::groupCount),
               json_fields::required("ruleCount", &ProfileRecord::ruleCount),
               json_fields::required("providerCount", &ProfileRecord::providerCount),
               json_fields::optional("webPageURL", &ProfileRecord::webPageURL),
               json_fields::optional("lastError", &ProfileRecord::lastError),
               json_fields::optional("configEntryID", &ProfileRecord::configEntryID),
               json_fields::optional("trafficUpload", &ProfileRecord::trafficUpload),
               json_fields::optional("trafficDownload", &ProfileRecord::trafficDownload),
               json_fields::optional("trafficTotal", &ProfileRecord::trafficTotal),
               json_fields::optional("trafficExpire", &ProfileRecord::trafficExpire)};

VINDLE_JSON_FIELD_CODING(ProfileRecord, kProfileRecordFields)

// -- ResolvedProfile ---------------------------------------------------------------

namespace {

// The members of a resolved profile; without the servers, "servers" holds an
// empty list in its place.
Json encodeResolved(const ResolvedProfile& value, DateStrategy dates, bool withServers) {
  KeyedWriter w(dates);
  if (withServers) w.put("servers", value.servers);
  else w.putJSON("servers", Json::array());
  w.put("groups", value.groups);
  w.put("rules", value.rules);
  Json list = Json::array();
  for (const auto& p : value.providers) list.push_back(p);
  w.putJSON("providers", std::move(list));
  w.put("selections", value.selections);
  w.put("ssidPolicies", value.ssidPolicies);
  return w.take();
}

}  // namespace

Json ResolvedProfile::toJSON(DateStrategy dates) const { return encodeResolved(*this, dates, true); }

std::string ResolvedProfile::storedText() const {
  // A subscription may carry tens of thousands of servers: their trees are
  // made one at a time instead of all at once.
  return writeJSONWithList(
      encodeResolved(*this, DateStrategy::iso8601, false), "servers", servers.size(),
      [&](size_t i) { return servers[i].toJSON(DateStrategy::iso8601); }, kStoredJSON);
}

std::string ResolvedProfile::storedText(std::size_t count, const std::function<Json(std::size_t)>& server) const {
  return writeJSONWithList(encodeResolved(*this, DateStrategy::iso8601, false), "servers", count, server, kStoredJSON);
}

ResolvedProfile ResolvedProfile::decode(const Json& object, std::string_view path, DateStrategy dates) {
  KeyedReader r(object, path, dates);
  ResolvedProfile v;
  v.servers = r.value<std::vector<ProxyServer>>("servers", {});
  v.groups = r.value<std::vector<PolicyGroup>>("groups", {});
  v.rules = r.value<std::vector<RoutingRule>>("rules", {});
  if (const Json* providers = r.find("providers")) {
    if (!providers->is_array()) throwTypeMismatch(r.pathOf("providers"), "array", *providers);
    size_t i = 0;
    for (const auto& p : *providers) {
      if (!p.is_object()) throwTypeMismatch(codingPathIndex(r.pathOf("providers"), i), "object", p);
      v.providers.push_back(p);
      ++i;
    }
  }
  v.selections = r.value<std::map<std::string, std::string>>("selections", {});
  v.ssidPolicies = r.value<std::map<std::string, std::vector<PolicyGroup::SSIDRule>>>("ssidPolicies", {});
  return v;
}

bool operator==(const ResolvedProfile& a, const ResolvedProfile& b) {
  return a.servers == b.servers && a.groups == b.groups && a.rules == b.rules && a.providers == b.providers &&
         a.selections == b.selections && a.ssidPolicies == b.ssidPolicies;
}

// -- ProfileRepository -------------------------------------------------------------

ProfileRepository& ProfileRepository::shared() {
  static ProfileRepository* repository = new ProfileRepository(AppGroupStore::shared());
  return *repository;
}

ProfileRepository::ProfileRepository(AppGroupStore& store) : store_(store) {}

std::string ProfileRepository::resolvedKey(const Uuid& id) { return std::string(kResolvedPrefix) + id.string(); }

namespace {

URLSlots sourceSlots(std::vector<ProfileRecord>& list) {
  URLSlots slots;
  for (auto& p : list) slots.emplace_back(p.id.lowercaseString(), &p.sourceURL);
  return slots;
}

bool holdsMoreThanOrigin(const ProfileRecord& p) { return holdsMoreThanStoredForm(p.sourceURL); }

// A stored resolved document read back; nothing when none is stored or it
// does not decode.
std::optional<ResolvedProfile> decodedResolved(const std::optional<Json>& json) {
  if (!json) return std::nullopt;
  try {
    return ResolvedProfile::decode(*json, {}, DateStrategy::iso8601);
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<ProfileRecord> ProfileRepository::profiles() const {
  auto json = store_.load(profilesKey);
  if (!json) return {};
  std::vector<ProfileRecord> stored;
  try {
    stored = decodeList<ProfileRecord>(*json, DateStrategy::iso8601);
  } catch (const DecodingError&) {
    return {};
  }
  // Records written before the URLs moved give them to the credential file now.
  if (std::any_of(stored.begin(), stored.end(), holdsMoreThanOrigin)) {
    std::lock_guard guard(lock_);
    FileLock fileLock = store_.lockForUpdate(profilesKey);
    if (auto list = loadProfilesForUpdate()) {
      saveProfilesLocked(*list, /*onlyWhenMoved=*/true);
      return *list;
    }
  }
  restoreCredentialURLs(kSourceURLCredentialPrefix, sourceSlots(stored));
  return stored;
}

bool ProfileRepository::saveProfilesLocked(const std::vector<ProfileRecord>& list, bool onlyWhenMoved) const {
  // The URLs leave the records only once the credential file holds them.
  std::vector<ProfileRecord> stored = list;
  bool moved = moveURLsToCredentials(kSourceURLCredentialPrefix, sourceSlots(stored));
  if (!moved && onlyWhenMoved) return false;
  return store_.save(encodeList(stored, DateStrategy::iso8601), profilesKey);
}

std::optional<ProfileRecord> ProfileRepository::profile(const Uuid& id) const {
  for (auto& p : profiles()) {
    if (p.id == id) return p;
  }
  return std::nullopt;
}

std::optional<std::vector<ProfileRecord>> ProfileRepository::loadProfilesForUpdate() const {
  auto list = loadStoredList<ProfileRecord>(store_, profilesKey);
  if (list) restoreCredentialURLs(kSourceURLCredentialPrefix, sourceSlots(*list));
  return list;
}

bool ProfileRepository::saveProfile(const ProfileRecord& record) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(profilesKey);
  auto list = loadProfilesForUpdate().value_or(std::vector<ProfileRecord>{});
  auto it = std::find_if(list.begin(), list.end(), [&](const ProfileRecord& p) { return p.id == record.id; });
  if (it != list.end()) {
    *it = record;
  } else {
    list.push_back(record);
  }
  return saveProfilesLocked(list);
}

bool ProfileRepository::deleteProfile(const Uuid& id) {
  std::lock_guard guard(lock_);
  {
    FileLock fileLock = store_.lockForUpdate(profilesKey);
    auto list = loadProfilesForUpdate().value_or(std::vector<ProfileRecord>{});
    bool listed = std::erase_if(list, [&](const ProfileRecord& p) { return p.id == id; }) > 0;
    if (listed && !saveProfilesLocked(list)) return false;
  }
  if (activeProfileID() == id) store_.removeValue(activeKey);
  std::error_code ignored;
  fs::remove(profileFileURL(id), ignored);
  store_.removeValue(resolvedKey(id));
  return true;
}

std::optional<Uuid> ProfileRepository::activeProfileID() const { return store_.loadID(activeKey); }

bool ProfileRepository::setActiveProfileID(std::optional<Uuid> id) { return store_.saveID(activeKey, id); }

fs::path ProfileRepository::profilesDirectory() const {
  fs::path base;
  if (auto directory = store_.storeDirectory()) {
    base = *directory;
  } else if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    base = fs::path(data) / "vindleproxy";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "share" / "vindleproxy";
  } else {
    base = fs::temp_directory_path();
  }
  fs::path directory = base / "Profiles";
  std::error_code ignored;
  fs::create_directories(directory, ignored);
  if (::access(directory.c_str(), X_OK) != 0) ::chmod(directory.c_str(), 01777);
  return directory;
}

fs::path ProfileRepository::profileFileURL(const Uuid& id) const { return profilesDirectory() / (id.string() + ".yaml"); }

std::int64_t ProfileRepository::profileFileSize(const Uuid& id) const {
  struct stat st {};
  if (::lstat(profileFileURL(id).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return st.st_size;
}

std::optional<std::vector<Uuid>> ProfileRepository::removeUnlistedFiles(std::chrono::seconds age) {
  std::unordered_set<Uuid> listed;
  {
    std::lock_guard guard(lock_);
    // A list that is missing or does not read names nothing as unlisted.
    if (!store_.load(profilesKey)) return std::nullopt;
    auto records = loadProfilesForUpdate();
    if (!records) return std::nullopt;
    for (const auto& p : *records) listed.insert(p.id);
  }
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(age.count());
  std::unordered_set<Uuid> young;
  // Each stored file: the id its name holds, and the file.
  auto sweep = [&](const fs::path& folder, std::string_view prefix, std::string_view suffix) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      std::string name = it->path().filename().string();
      if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
      auto id = Uuid::parse(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
      if (!id || listed.count(*id)) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (st.st_mtime > cutoff) {
        young.insert(*id);
        continue;
      }
      ::unlink(it->path().c_str());
    }
  };
  sweep(profilesDirectory(), "", ".yaml");
  if (auto directory = store_.storeDirectory()) sweep(*directory, kResolvedPrefix, ".json");
  std::vector<Uuid> kept(listed.begin(), listed.end());
  kept.insert(kept.end(), young.begin(), young.end());
  return kept;
}

std::optional<ProfileRepository::Resolved> ProfileRepository::resolved(const Uuid& id) const {
  return decodedResolved(store_.load(resolvedKey(id)));
}

std::optional<ProfileRepository::Resolved> ProfileRepository::resolvedChoices(const Uuid& id) const {
  return decodedResolved(
      store_.loadMembers(resolvedKey(id), std::vector<std::string_view>{"selections", "ssidPolicies"}));
}

std::optional<ProfileRepository::Resolved> ProfileRepository::loadResolvedForUpdate(const Uuid& id,
                                                                                     bool& unreadable) {
  unreadable = false;
  auto json = store_.load(resolvedKey(id));
  if (!json) return std::nullopt;
  try {
    return ResolvedProfile::decode(*json, {}, DateStrategy::iso8601);
  } catch (const DecodingError& e) {
    unreadable = true;
    store_.moveAside(resolvedKey(id), e.what());
    return std::nullopt;
  }
}

bool ProfileRepository::saveResolved(const Resolved& value, const Uuid& id) {
  std::string text;
  try {
    text = value.storedText();
  } catch (const JSONEncodingError&) {
    return false;  // a value JSON cannot hold is not saved
  }
  return store_.saveText(text, resolvedKey(id));
}

bool ProfileRepository::saveResolvedText(std::string_view text, const Uuid& id) {
  return store_.saveText(text, resolvedKey(id));
}

std::optional<ProfileRepository::Resolved> ProfileRepository::activeResolved() const {
  auto id = activeProfileID();
  if (!id) return std::nullopt;
  return resolved(*id);
}

bool ProfileRepository::setGroupSelection(const Uuid& id, const std::string& group, const std::string& member) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(resolvedKey(id));
  bool unreadable = false;
  Resolved value = loadResolvedForUpdate(id, unreadable).value_or(Resolved{});
  value.selections[group] = member;
  auto it = std::find_if(value.groups.begin(), value.groups.end(), [&](const PolicyGroup& g) { return g.tag == group; });
  if (it != value.groups.end()) {
    auto m = std::find(it->members.begin(), it->members.end(), member);
    if (m != it->members.end()) it->selected = m - it->members.begin();
  }
  return saveResolved(value, id);
}

bool ProfileRepository::setSSIDPolicy(const Uuid& id, const std::string& group,
                                      const std::vector<PolicyGroup::SSIDRule>& rules) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(resolvedKey(id));
  bool unreadable = false;
  Resolved value = loadResolvedForUpdate(id, unreadable).value_or(Resolved{});
  if (rules.empty()) {
    value.ssidPolicies.erase(group);
  } else {
    value.ssidPolicies[group] = rules;
  }
  auto it = std::find_if(value.groups.begin(), value.groups.end(), [&](const PolicyGroup& g) { return g.tag == group; });
  if (it != value.groups.end()) it->ssidPolicy = rules;
  return saveResolved(value, id);
}

bool ProfileRepository::modifyGroup(const Uuid& id, const std::string& group,
                                    const std::function<void(PolicyGroup&)>& change) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(resolvedKey(id));
  auto value = resolved(id);
  if (!value) return true;
  auto it = std::find_if(value->groups.begin(), value->groups.end(), [&](const PolicyGroup& g) { return g.tag == group; });
  if (it == value->groups.end()) return true;
  change(*it);
  return saveResolved(*value, id);
}

}  // namespace vindle::storage
