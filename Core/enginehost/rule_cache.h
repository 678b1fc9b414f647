#pragma once

// Where downloaded rule lists wait for the next tunnel start: one JSON array
// per list in the shared settings store, written by the unprivileged program
// and only read by the helper. A record keeps the match type's raw text and
// the value; the action and outbound come from the rule that names the list,
// except for regional services, whose records carry their policy's action.
//
// Keys: "ruleset_<hex>" / "domainset_<hex>" of the list address (64-bit
// FNV-1a, lower-case hex without leading zeros); "regional_cached_rules" for
// the union of the regional services and "regional_rules_<id>" for each
// service's own last good download (kept when a later download fails).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::enginehost {

struct CachedRuleRecord {
  std::string matchType;
  std::optional<std::string> value;
  std::optional<std::string> action;  // regional records only

  friend bool operator==(const CachedRuleRecord&, const CachedRuleRecord&) = default;
};

std::string ruleSetCacheKey(std::string_view url);
std::string domainSetCacheKey(std::string_view url);
inline constexpr std::string_view kRegionalCacheKey = "regional_cached_rules";
std::string regionalServiceCacheKey(std::string_view serviceID);

// nullopt when nothing is stored under the key or the blob does not decode.
std::optional<std::vector<CachedRuleRecord>> loadRuleRecords(const storage::AppGroupStore& store,
                                                             std::string_view key);
// True when the array reached its file.
bool saveRuleRecords(const storage::AppGroupStore& store, std::string_view key,
                     const std::vector<CachedRuleRecord>& records);

}  // namespace vindle::enginehost
