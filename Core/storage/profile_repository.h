#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clash/subscription_user_info.h"
#include "model/json_coding.h"
#include "model/policy_group.h"
#include "model/proxy_server.h"
#include "model/routing_rule.h"
#include "storage/settings_store.h"
#include "support/clock.h"
#include "support/date.h"
#include "support/uuid.h"

namespace vindle::storage {

// One imported profile's metadata.
struct ProfileRecord {
  Uuid id;
  std::string name;
  std::optional<std::string> sourceURL;
  std::string format;
  std::optional<Date> updatedAt;
  Date createdAt;
  std::string userAgent;
  std::optional<std::string> fetchVia;
  std::optional<double> autoUpdateInterval;  // seconds
  bool wifiOnlyUpdates = false;
  std::int64_t proxyCount = 0;
  std::int64_t groupCount = 0;
  std::int64_t ruleCount = 0;
  std::int64_t providerCount = 0;
  std::optional<std::string> webPageURL;
  std::optional<std::string> lastError;
  std::optional<Uuid> configEntryID;
  std::optional<std::int64_t> trafficUpload;
  std::optional<std::int64_t> trafficDownload;
  std::optional<std::int64_t> trafficTotal;
  std::optional<Date> trafficExpire;

  std::optional<SubscriptionUserInfo> subscriptionInfo() const;
  void setSubscriptionInfo(const std::optional<SubscriptionUserInfo>& info);
  bool needsAutoUpdate(const Clock& clock = systemClock()) const;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static ProfileRecord decode(const Json& object, std::string_view path, DateStrategy dates);
  bool operator==(const ProfileRecord&) const = default;
};

// A profile resolved for use. `providers` holds the provider states whole, as
// the importer wrote them (each a JSON object).
struct ResolvedProfile {
  std::vector<ProxyServer> servers;
  std::vector<PolicyGroup> groups;
  std::vector<RoutingRule> rules;
  std::vector<Json> providers;
  std::map<std::string, std::string> selections;
  std::map<std::string, std::vector<PolicyGroup::SSIDRule>> ssidPolicies;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  // writeJSON(toJSON(), kStoredJSON), the servers encoded one at a time.
  std::string storedText() const;
  // The same with `count` servers in place of `servers`, each made by
  // `server(i)` in turn and let go once written.
  std::string storedText(std::size_t count, const std::function<Json(std::size_t)>& server) const;
  // Any subset of the six keys loads; a key of the wrong shape fails the value.
  static ResolvedProfile decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const ResolvedProfile& a, const ResolvedProfile& b);
};

// Imported profiles: the records ("clash_profiles"), the active pointer
// ("clash_active_profile"), one resolved form per profile ("clash_resolved_<ID>")
// and one document per profile, "Profiles/<ID>.yaml" in the store directory.
class ProfileRepository {
 public:
  using Resolved = ResolvedProfile;
  static constexpr std::string_view kResolvedPrefix = "clash_resolved_";
  // The credential file's item of a profile's whole source URL (it may carry
  // a token); the records keep its scheme and host only.
  static constexpr std::string_view kSourceURLCredentialPrefix = "profile-source-url-";

  static ProfileRepository& shared();
  explicit ProfileRepository(AppGroupStore& store);
  ProfileRepository(const ProfileRepository&) = delete;
  ProfileRepository& operator=(const ProfileRepository&) = delete;

  std::vector<ProfileRecord> profiles() const;
  std::optional<ProfileRecord> profile(const Uuid& id) const;
  // The writes give true when the change reached the shared directory; a
  // profile whose record could not be removed keeps its document.
  bool saveProfile(const ProfileRecord& record);
  bool deleteProfile(const Uuid& id);

  std::optional<Uuid> activeProfileID() const;
  bool setActiveProfileID(std::optional<Uuid> id);

  std::filesystem::path profilesDirectory() const;
  std::filesystem::path profileFileURL(const Uuid& id) const;
  std::int64_t profileFileSize(const Uuid& id) const;

  // The documents and resolved forms stored without a record (an import
  // killed before its record was written): those older than `age` are
  // removed (a younger one may be an import in progress). Gives the ids of
  // the listed profiles and of the unlisted files kept; nullopt, removing
  // nothing, unless the list of records is stored and reads.
  std::optional<std::vector<Uuid>> removeUnlistedFiles(std::chrono::seconds age = std::chrono::seconds(600));

  std::optional<Resolved> resolved(const Uuid& id) const;
  // The person's choices of the resolved form alone ("selections" and
  // "ssidPolicies"; the servers, groups and rules are read past, not built).
  std::optional<Resolved> resolvedChoices(const Uuid& id) const;
  bool saveResolved(const Resolved& value, const Uuid& id);
  // A resolved form already written as text (ResolvedProfile::storedText).
  bool saveResolvedText(std::string_view text, const Uuid& id);
  std::optional<Resolved> activeResolved() const;

  // These writes give true when the resolved form was written (modifyGroup:
  // also when the group is not there and nothing needed writing).
  bool setGroupSelection(const Uuid& id, const std::string& group, const std::string& member);
  bool setSSIDPolicy(const Uuid& id, const std::string& group, const std::vector<PolicyGroup::SSIDRule>& rules);
  // `change` runs under the repository's lock: it must not call the locked
  // operations of this repository.
  bool modifyGroup(const Uuid& id, const std::string& group, const std::function<void(PolicyGroup&)>& change);

  const std::string profilesKey = "clash_profiles";
  const std::string activeKey = "clash_active_profile";

 private:
  static std::string resolvedKey(const Uuid& id);
  // nullopt when a stored value exists but does not decode (it is then set
  // aside so that the write that follows does not silently drop it).
  std::optional<std::vector<ProfileRecord>> loadProfilesForUpdate() const;
  // Writes the records, their whole source URLs into the credential file
  // first (when that file refuses them, the records keep them, unless
  // `onlyWhenMoved`: then nothing is written). The caller holds the lock and
  // the file lock. True when the records were written.
  bool saveProfilesLocked(const std::vector<ProfileRecord>& list, bool onlyWhenMoved = false) const;
  std::optional<Resolved> loadResolvedForUpdate(const Uuid& id, bool& unreadable);

  AppGroupStore& store_;
  mutable std::mutex lock_;
};

}  // namespace vindle::storage
