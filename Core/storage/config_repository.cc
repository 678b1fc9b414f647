#include "storage/config_repository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "model/json_fields.h"
#include "storage/credential_urls.h"
#include "storage/shared_directory.h"
#include "storage/stored_list.h"
#include "support/files.h"

namespace vindle::storage {

namespace fs = std::filesystem;

// -- ConfigEntry -------------------------------------------------------------------

const auto kConfigEntryFields =
    std::tuple{json_fields::required("id", &ConfigEntry::id),
               json_fields::required("name", &ConfigEntry::name),
               json_fields::required("configuration", &ConfigEntry::configuration),
               json_fields::required("timestamp", &ConfigEntry::timestamp),
               json_fields::required("isDefault", &ConfigEntry::isDefault),
               json_fields::optional("sourceURL", &ConfigEntry::sourceURL)};

VINDLE_JSON_FIELD_CODING(ConfigEntry, kConfigEntryFields)

// What the list keeps of an entry; its configuration lives in a file of its own.
const auto kConfigEntryHeadFields =
    std::tuple{json_fields::required("id", &ConfigEntry::id),
               json_fields::required("name", &ConfigEntry::name),
               json_fields::required("timestamp", &ConfigEntry::timestamp),
               json_fields::required("isDefault", &ConfigEntry::isDefault),
               json_fields::optional("sourceURL", &ConfigEntry::sourceURL)};

bool operator==(const ConfigEntry& a, const ConfigEntry& b) {
  return a.id == b.id && a.name == b.name && a.configuration == b.configuration && a.timestamp == b.timestamp &&
         a.isDefault == b.isDefault && a.sourceURL == b.sourceURL;
}

GeneralSettings defaultGeneralSettings() {
  GeneralSettings g;
  g.bypassSystem = true;
  g.skipProxy = {"127.0.0.1", "192.168.0.0/16", "10.0.0.0/8", "172.16.0.0/12", "localhost", "*.local"};
  g.dnsServer = {"https://1.1.1.1/dns-query", "8.8.8.8"};
  g.fallbackDnsServer.clear();
  g.ipv6 = false;
  g.preferIPv6 = false;
  g.udpRelay = true;
  g.icmpAutoReply = true;
  g.proxyTestUrl = std::string(kDefaultProxyTestURL);
  g.blockQuic.clear();
  g.udpPolicyNotSupportedBehaviour.clear();
  g.privateIpAnswer = true;
  g.tunExcludedRoutes.reset();
  g.allowDnsSvcb = false;
  g.skipHttpHostPort.reset();
  g.alwaysIpAddress = false;
  g.hideVpnIcon = false;
  g.dnsDirectSystem.reset();
  g.dnsDirectFallbackProxy.reset();
  g.onDemand = OnDemandSettings{false, "Any", false, false, {}};
  g.misc = MiscSettings{false, true, false};
  g.wifiUpload = WiFiUploadSettings{false, 8080};
  return g;
}

AppConfiguration defaultConfiguration() {
  AppConfiguration c;
  c.general = defaultGeneralSettings();
  c.rules = {
      RoutingRule{RuleType::domainSuffix, "local", RulePolicy::Kind::direct, false},
      RoutingRule{RuleType::ipCIDR, "127.0.0.0/8", RulePolicy::Kind::direct, true},
      RoutingRule{RuleType::ipCIDR, "10.0.0.0/8", RulePolicy::Kind::direct, true},
      RoutingRule{RuleType::ipCIDR, "172.16.0.0/12", RulePolicy::Kind::direct, true},
      RoutingRule{RuleType::ipCIDR, "192.168.0.0/16", RulePolicy::Kind::direct, true},
      RoutingRule{RuleType::final, std::nullopt, RulePolicy::Kind::proxy, false},
  };
  c.httpsDecryption = HTTPSDecryption{};
  c.httpsDecryption.enabled = false;
  c.httpsDecryption.hostnames.clear();
  c.diagnostics = DiagnosticsSettings{true, "Daily"};
  return c;
}

// -- ConfigRepository --------------------------------------------------------------

namespace {

constexpr std::string_view kConfigurationMember = "configuration";
constexpr std::string_view kRulesMember = "rules";
// Set in an entry's file whose rules live in a file of their own
// ("config-entry-<ID>-rules"); an entry written before that holds them.
constexpr std::string_view kRulesApartMember = "rulesApart";
constexpr std::string_view kRulesKeySuffix = "-rules";
// Which write of an entry its rules file comes from, and the one its settings
// go with: a rules file of another write is not theirs.
constexpr std::string_view kGenerationMember = "generation";
constexpr std::string_view kRulesGenerationMember = "rulesGeneration";
// The name new rules are written to before they take their place:
// "config-entry-<ID>-rules.json.next-<generation>", which neither the sweep
// of unfinished temporaries nor that of unlisted entries takes for theirs.
constexpr std::string_view kNextRulesInfix = ".next-";
// An entry's own file: its configuration alone.
const auto kConfigurationOnly = std::tuple{json_fields::required("configuration", &ConfigEntry::configuration)};

ConfigEntry newDefaultEntry(const Clock& clock) {
  ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = std::string(ConfigRepository::kDefaultEntryName);
  entry.configuration = defaultConfiguration();
  entry.timestamp = Date::now(clock);
  entry.isDefault = true;
  return entry;
}

URLSlots sourceSlots(std::vector<ConfigEntry>& list) {
  URLSlots slots;
  for (auto& e : list) slots.emplace_back(e.id.lowercaseString(), &e.sourceURL);
  return slots;
}

std::string entryKey(const Uuid& id) { return std::string(ConfigRepository::kEntryKeyPrefix) + id.string(); }
std::string rulesKey(const Uuid& id) { return entryKey(id) + std::string(kRulesKeySuffix); }

std::string nextRulesPrefix(const Uuid& id) {
  return AppGroupStore::fileName(rulesKey(id)) + std::string(kNextRulesInfix);
}

void syncDirectory(const fs::path& directory) {
  std::error_code ignored;
  UniqueFd fd = openNoFollow(directory, O_RDONLY | O_DIRECTORY, 0, ignored);
  if (fd) ::fsync(fd.get());
}

std::optional<std::string> stringMember(const std::optional<Json>& object, std::string_view name) {
  if (!object || !object->is_object()) return std::nullopt;
  auto member = object->find(name);
  if (member == object->end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// The rules member of a rules file that goes with the settings naming
// `generation` (settings written before the files were matched name none and
// take whatever is there).
bool rulesOf(const std::optional<Json>& file, const std::optional<std::string>& generation) {
  if (!file || !file->is_object() || !file->contains(kRulesMember)) return false;
  return !generation || stringMember(file, kGenerationMember) == generation;
}

Json headsJSON(const std::vector<ConfigEntry>& list) {
  Json array = Json::array();
  for (const auto& e : list) array.push_back(json_fields::write(e, DateStrategy::iso8601, kConfigEntryHeadFields));
  return array;
}

}  // namespace

ConfigRepository& ConfigRepository::shared() {
  static ConfigRepository* repository = new ConfigRepository(AppGroupStore::shared());
  return *repository;
}

ConfigRepository::ConfigRepository(AppGroupStore& store, const Clock& clock) : store_(store), clock_(clock) {}

void ConfigRepository::setPushRequester(std::function<void()> requester) {
  pushRequester_.set(std::move(requester));
}

std::optional<ConfigRepository::StoredList> ConfigRepository::loadListLocked(Load load) {
  StoredList stored;
  auto json = store_.load(kEntriesKey);
  if (!json) return stored;
  try {
    if (!json->is_array())
      throw DecodingError(DecodingError::Kind::typeMismatch, {}, "not a list of configuration entries");
    stored.heads.reserve(json->size());
    for (size_t i = 0; i < json->size(); ++i) {
      const Json& element = (*json)[i];
      std::string path = "[" + std::to_string(i) + "]";
      ConfigEntry entry = json_fields::read<ConfigEntry>(element, path, DateStrategy::iso8601, kConfigEntryHeadFields);
      auto inline_ = element.is_object() ? element.find(kConfigurationMember) : element.end();
      if (inline_ != element.end()) {
        // The form written before each entry had its own file.
        stored.inlineConfigurations = true;
        if (load != Load::heads) entry = ConfigEntry::decode(element, path, DateStrategy::iso8601);
      }
      stored.unmovedURLs = stored.unmovedURLs || holdsMoreThanStoredForm(entry.sourceURL);
      stored.heads.push_back(std::move(entry));
    }
  } catch (const DecodingError& e) {
    store_.moveAside(kEntriesKey, e.what());
    return std::nullopt;
  }
  if (load == Load::whole && !stored.inlineConfigurations) {
    // Each configuration from its file; an entry whose file is missing or
    // does not read is left out (and its file, when there is one, set aside).
    std::vector<ConfigEntry> whole;
    whole.reserve(stored.heads.size());
    for (auto& head : stored.heads)
      if (loadConfigurationLocked(head)) whole.push_back(std::move(head));
    stored.heads = std::move(whole);
  }
  restoreCredentialURLs(kSourceURLCredentialPrefix, sourceSlots(stored.heads));
  return stored;
}

bool ConfigRepository::loadConfigurationLocked(ConfigEntry& entry, bool withRules) {
  // Another process's save may be between its two renames: the settings are
  // read again when their rules are not found.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The entry's own file is small unless it still holds its rules (written
    // before they had a file of their own): without them, they are read past.
    auto json = withRules ? store_.load(entryKey(entry.id))
                          : store_.loadWithout(entryKey(entry.id), kConfigurationMember, kRulesMember);
    if (!json || !json->is_object() || !json->contains(kConfigurationMember)) return false;
    if (auto apart = json->find(kRulesApartMember); apart != json->end()) {
      json->erase(apart);
      std::optional<std::string> generation;
      if (auto named = json->find(kRulesGenerationMember); named != json->end()) {
        if (named->is_string()) generation = named->get<std::string>();
        json->erase(named);
      }
      Json& configuration = (*json)[kConfigurationMember];
      if (withRules && configuration.is_object() && !configuration.contains(kRulesMember)) {
        // An entry whose rules are not there is not there.
        auto rules = loadRulesLocked(entry.id, generation);
        if (!rules) {
          if (generation) continue;
          return false;
        }
        configuration[kRulesMember] = std::move(*rules);
      }
    }
    try {
      entry.configuration =
          json_fields::read<ConfigEntry>(*json, {}, DateStrategy::iso8601, kConfigurationOnly).configuration;
    } catch (const DecodingError& e) {
      store_.moveAside(entryKey(entry.id), e.what());
      return false;
    }
    return true;
  }
  return false;
}

std::optional<Json> ConfigRepository::loadRulesLocked(const Uuid& id, const std::optional<std::string>& generation) {
  auto rules = store_.load(rulesKey(id));
  if (rulesOf(rules, generation)) return std::move((*rules)[kRulesMember]);
  if (!generation) return std::nullopt;
  // A save stopped between its renames left the settings in place and its
  // rules under the name they were written to.
  if (auto next = nextRulesURL(id, *generation)) {
    std::error_code error;
    if (auto bytes = readFileNoFollow(*next, error)) {
      auto pending = parseJSON(*bytes);
      if (rulesOf(pending, generation)) return std::move((*pending)[kRulesMember]);
    }
  }
  // Or its rename has just been made; and rules of a build that did not
  // match the files are taken as they stand.
  rules = store_.load(rulesKey(id));
  if (rulesOf(rules, generation)) return std::move((*rules)[kRulesMember]);
  if (rulesOf(rules, std::nullopt) && !rules->contains(kGenerationMember)) return std::move((*rules)[kRulesMember]);
  return std::nullopt;
}

std::optional<fs::path> ConfigRepository::nextRulesURL(const Uuid& id, std::string_view generation) const {
  auto directory = store_.storeDirectory();
  if (!directory) return std::nullopt;
  return *directory / (nextRulesPrefix(id) + std::string(generation));
}

std::vector<ConfigEntry> ConfigRepository::loadEntriesLocked() {
  auto stored = loadListLocked(Load::whole);
  if (!stored) return {};
  return std::move(stored->heads);
}

std::vector<ConfigEntry> ConfigRepository::read(Load load) {
  std::lock_guard guard(lock_);
  auto stored = loadListLocked(load);
  if (!stored) return {};
  // Entries written before the source URLs moved give them to the credential
  // file now, and a list of whole entries becomes one file per entry (the
  // helper reads either form and rewrites neither).
  if ((!stored->unmovedURLs && !stored->inlineConfigurations) || SystemExtensionContainer::isRoot())
    return std::move(stored->heads);
  FileLock fileLock = store_.lockForUpdate(kEntriesKey);
  auto whole = loadListLocked(Load::whole);
  if (!whole) return {};
  std::vector<ConfigEntry> list = whole->heads;
  std::vector<ConfigEntry> rewritten = whole->heads;
  moveURLsToCredentials(kSourceURLCredentialPrefix, sourceSlots(rewritten));
  writeListLocked(rewritten, stored->inlineConfigurations ? rewritten : std::vector<ConfigEntry>{});
  if (load == Load::heads)
    for (auto& e : list) e.configuration = AppConfiguration{};
  return list;
}

std::vector<ConfigEntry> ConfigRepository::entries() { return read(Load::whole); }

std::vector<ConfigEntry> ConfigRepository::entryHeads() { return read(Load::heads); }

std::optional<ConfigEntry> ConfigRepository::entry(const Uuid& id) { return readEntry(id, true); }

std::optional<ConfigEntry> ConfigRepository::entryWithoutRules(const Uuid& id) { return readEntry(id, false); }

std::optional<ConfigEntry> ConfigRepository::readEntry(const Uuid& id, bool withRules) {
  std::lock_guard guard(lock_);
  auto stored = loadListLocked(Load::heads);
  if (!stored) return std::nullopt;
  if (stored->inlineConfigurations) {
    // Not yet one file per entry: the list holds them whole.
    for (auto& e : loadEntriesLocked())
      if (e.id == id) {
        if (!withRules) e.configuration.rules.clear();
        return std::move(e);
      }
    return std::nullopt;
  }
  for (auto& head : stored->heads) {
    if (head.id != id) continue;
    if (!loadConfigurationLocked(head, withRules)) return std::nullopt;
    return std::move(head);
  }
  return std::nullopt;
}

std::optional<Uuid> ConfigRepository::activeConfigID() const { return store_.loadID(kActiveKey); }
std::optional<Uuid> ConfigRepository::defaultConfigID() const { return store_.loadID(kDefaultKey); }
bool ConfigRepository::setActiveConfigID(std::optional<Uuid> id) { return store_.saveID(kActiveKey, id); }
bool ConfigRepository::setDefaultConfigID(std::optional<Uuid> id) { return store_.saveID(kDefaultKey, id); }

bool ConfigRepository::writeListLocked(const std::vector<ConfigEntry>& heads, const std::vector<ConfigEntry>& whole) {
  // The configurations first: a list never names an entry whose file is not
  // there. One written but not listed (a killed write) goes at a later write.
  for (const auto& e : whole)
    if (!writeConfigurationLocked(e)) return false;
  if (!store_.save(headsJSON(heads), kEntriesKey)) return false;
  removeUnlistedLocked(heads);
  return true;
}

bool ConfigRepository::writeConfigurationLocked(const ConfigEntry& e) {
  // The rules in a file of their own: a profile's activation reads the
  // settings of the entry it starts from without its (possibly very long)
  // rule list. Both files carry the write's generation.
  const std::string generation = Uuid::random().lowercaseString();
  Json file = json_fields::write(e, DateStrategy::iso8601, kConfigurationOnly);
  Json rules = Json::object();
  Json& configuration = file[kConfigurationMember];
  if (auto inline_ = configuration.find(kRulesMember); inline_ != configuration.end()) {
    rules[kRulesMember] = std::move(*inline_);
    configuration.erase(inline_);
  } else {
    rules[kRulesMember] = Json::array();
  }
  rules[kGenerationMember] = generation;
  file[kRulesApartMember] = true;
  file[kRulesGenerationMember] = generation;

  // The rules go to a name of their own, then the settings naming them take
  // their place (the one rename that decides), then the rules take theirs.
  // Until the settings are renamed the old pair stands whole; after it, a
  // read finds the rules under either name and the next write of the list
  // moves them (removeUnlistedLocked).
  auto directory = store_.storeDirectory();
  auto next = nextRulesURL(e.id, generation);
  auto target = store_.fileURL(rulesKey(e.id));
  if (!directory || !next || !target || !store_.ensureStoreDirectory()) return false;
  std::string bytes;
  try {
    bytes = writeJSON(rules, kStoredJSON);
  } catch (const JSONEncodingError&) {
    return false;
  }
  {
    std::lock_guard guard(store_.lock());
    if (writeFileAtomically(*next, bytes, {.mode = SystemExtensionContainer::fileMode, .sync = true})) return false;
    SystemExtensionContainer::fixPermissions(*next);
  }
  if (!store_.save(file, entryKey(e.id))) {
    ::unlink(next->c_str());
    syncDirectory(*directory);
    return false;
  }
  {
    std::lock_guard guard(store_.lock());
    if (::rename(next->c_str(), target->c_str()) == 0) syncDirectory(*directory);
  }
  removeNextRulesLocked(e.id, generation);
  return true;
}

void ConfigRepository::removeNextRulesLocked(const Uuid& id, std::optional<std::string_view> kept) {
  auto directory = store_.storeDirectory();
  if (!directory) return;
  const std::string prefix = nextRulesPrefix(id);
  std::error_code error;
  for (fs::directory_iterator it(*directory, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    if (kept && std::string_view(name).substr(prefix.size()) == *kept) continue;
    ::unlink(it->path().c_str());
  }
}

void ConfigRepository::settleNextRulesLocked(const fs::path& next, const Uuid& id, std::string_view generation,
                                             bool old) {
  // Rules whose settings name them take their place; others are what a save
  // killed before its settings were renamed left.
  auto settings = store_.loadMembers(entryKey(id), std::vector<std::string_view>{kRulesGenerationMember});
  if (stringMember(settings, kRulesGenerationMember) == generation) {
    auto target = store_.fileURL(rulesKey(id));
    if (!target) return;
    std::lock_guard guard(store_.lock());
    if (::rename(next.c_str(), target->c_str()) == 0) syncDirectory(next.parent_path());
    return;
  }
  if (old) ::unlink(next.c_str());
}

void ConfigRepository::removeUnlistedLocked(const std::vector<ConfigEntry>& heads) {
  auto directory = store_.storeDirectory();
  if (!directory) return;
  std::unordered_set<std::string> listed;
  std::unordered_map<std::string, Uuid> nextPrefixes;
  for (const auto& e : heads) {
    listed.insert(AppGroupStore::fileName(entryKey(e.id)));
    listed.insert(AppGroupStore::fileName(rulesKey(e.id)));
  }
  // A younger file may be another process's write on its way to the list.
  const std::time_t cutoff = std::time(nullptr) - 600;
  std::vector<std::pair<fs::path, bool>> nexts;
  std::error_code error;
  for (fs::directory_iterator it(*directory, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    const bool next = name.starts_with(kEntryKeyPrefix) && name.find(kNextRulesInfix) != std::string::npos;
    if (!next && (!name.starts_with(kEntryKeyPrefix) || !name.ends_with(".json") || listed.count(name))) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (next) {
      nexts.emplace_back(it->path(), st.st_mtime <= cutoff);
    } else if (st.st_mtime <= cutoff) {
      ::unlink(it->path().c_str());
    }
  }
  // Rules left under the name they were written to, by a save stopped
  // between its renames or before its settings were in place.
  for (const auto& e : heads) nextPrefixes.emplace(nextRulesPrefix(e.id), e.id);
  for (const auto& [path, old] : nexts) {
    std::string name = path.filename().string();
    auto infix = name.find(kNextRulesInfix);
    auto listedEntry = nextPrefixes.find(name.substr(0, infix + kNextRulesInfix.size()));
    if (listedEntry == nextPrefixes.end()) {
      if (old) ::unlink(path.c_str());
      continue;
    }
    settleNextRulesLocked(path, listedEntry->second, std::string_view(name).substr(infix + kNextRulesInfix.size()),
                          old);
  }
}

bool ConfigRepository::persistLocked(std::vector<ConfigEntry> heads, std::optional<Uuid> defaultID,
                                     const std::vector<ConfigEntry>& changed) {
  std::optional<Uuid> decided = defaultID;
  if (!decided) decided = defaultConfigID();
  if (!decided && !heads.empty()) decided = heads.front().id;
  for (auto& e : heads) e.isDefault = decided && e.id == *decided;
  std::stable_sort(heads.begin(), heads.end(),
                   [](const ConfigEntry& a, const ConfigEntry& b) { return a.timestamp < b.timestamp; });
  // The source URLs leave the entries only once the credential file holds them.
  moveURLsToCredentials(kSourceURLCredentialPrefix, sourceSlots(heads));
  if (!writeListLocked(heads, changed)) return false;
  bool pointed = setDefaultConfigID(decided);
  pushRequester_();
  return pointed;
}

// The stored heads for a change of some entries; a list still in the form of
// whole entries comes whole, to be written out one file per entry.
std::optional<std::vector<ConfigEntry>> ConfigRepository::headsForUpdateLocked(std::vector<ConfigEntry>& whole) {
  auto stored = loadListLocked(Load::heads);
  if (!stored) return std::nullopt;
  if (!stored->inlineConfigurations) return std::move(stored->heads);
  whole = loadEntriesLocked();
  return whole;
}

bool ConfigRepository::persistEntries(std::vector<ConfigEntry> list, std::optional<Uuid> defaultID) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(kEntriesKey);
  std::vector<ConfigEntry> whole = list;
  return persistLocked(std::move(list), defaultID, whole);
}

bool ConfigRepository::saveEntry(const ConfigEntry& entry) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(kEntriesKey);
  std::vector<ConfigEntry> changed;
  auto heads = headsForUpdateLocked(changed);
  if (!heads) heads.emplace();
  std::erase_if(changed, [&](const ConfigEntry& e) { return e.id == entry.id; });
  changed.push_back(entry);
  auto it = std::find_if(heads->begin(), heads->end(), [&](const ConfigEntry& e) { return e.id == entry.id; });
  if (it != heads->end()) {
    *it = entry;
  } else {
    heads->push_back(entry);
  }
  return persistLocked(std::move(*heads), entry.isDefault ? std::optional<Uuid>(entry.id) : std::nullopt, changed);
}

bool ConfigRepository::addEntry(const ConfigEntry& entry) {
  {
    std::lock_guard guard(lock_);
    FileLock fileLock = store_.lockForUpdate(kEntriesKey);
    std::vector<ConfigEntry> changed;
    auto heads = headsForUpdateLocked(changed);
    if (!heads) heads.emplace();
    heads->push_back(entry);
    changed.push_back(entry);
    if (!persistLocked(std::move(*heads), entry.isDefault ? std::optional<Uuid>(entry.id) : std::nullopt, changed))
      return false;
  }
  if (!activeConfigID()) return setActiveConfigID(entry.id);
  return true;
}

bool ConfigRepository::deleteEntry(const Uuid& id) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(kEntriesKey);
  std::vector<ConfigEntry> changed;
  auto heads = headsForUpdateLocked(changed);
  if (!heads) heads.emplace();
  std::erase_if(*heads, [&](const ConfigEntry& e) { return e.id == id; });
  std::erase_if(changed, [&](const ConfigEntry& e) { return e.id == id; });

  std::optional<Uuid> newDefault;
  if (defaultConfigID() == id) {
    auto flagged = std::find_if(heads->begin(), heads->end(), [](const ConfigEntry& e) { return e.isDefault; });
    if (flagged != heads->end()) {
      newDefault = flagged->id;
    } else if (!heads->empty()) {
      newDefault = heads->front().id;
    }
  }
  std::vector<Uuid> order;
  for (const auto& e : *heads) order.push_back(e.id);
  bool clearDefault = defaultConfigID() == id && !newDefault;
  if (!persistLocked(std::move(*heads), newDefault, changed)) return false;
  store_.removeValue(entryKey(id));
  store_.removeValue(rulesKey(id));
  removeNextRulesLocked(id, std::nullopt);
  // With nothing left the stored pointer must go, not survive the persist.
  if (clearDefault && !setDefaultConfigID(std::nullopt)) return false;

  if (activeConfigID() == id)
    return setActiveConfigID(order.empty() ? std::nullopt : std::optional<Uuid>(order.front()));
  return true;
}

ConfigEntry ConfigRepository::ensureDefaultEntry() {
  if (auto stored = ensureDefaultEntryStored()) return *stored;
  return newDefaultEntry(clock_);
}

std::optional<ConfigEntry> ConfigRepository::ensureDefaultEntryStored() {
  for (const auto& head : entryHeads()) {
    if (head.name != kDefaultEntryName) continue;
    if (auto found = entry(head.id)) return found;
  }
  ConfigEntry entry = newDefaultEntry(clock_);
  if (!addEntry(entry) || !setDefaultConfigID(entry.id) || !setActiveConfigID(entry.id)) return std::nullopt;
  return entry;
}

}  // namespace vindle::storage
