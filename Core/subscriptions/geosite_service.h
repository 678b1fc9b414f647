#pragma once

// GEOSITE rules into domain rules: one text list per category, fetched,
// cached and reported like a rule provider named "geosite:<category>".

#include <map>
#include <string>
#include <vector>

#include "subscriptions/rule_provider_service.h"

namespace vindle::subscriptions {

// A public folder of Clash-format category lists ("<base>/<category>.list").
inline constexpr std::string_view kDefaultGeoSiteBaseURL =
    "https://raw.githubusercontent.com/MetaCubeX/meta-rules-dat/meta/geo/geosite";

class GeoSiteService {
 public:
  GeoSiteService(ProviderEnvironment environment, std::string baseURL = std::string(kDefaultGeoSiteBaseURL),
                 std::int64_t interval = 86400)
      : provider_(std::move(environment)), baseURL_(std::move(baseURL)), interval_(interval) {}

  struct Result {
    std::map<std::string, std::vector<std::string>> entries;
    std::vector<ProviderStatus> statuses;
    std::vector<ConfigDiagnostic> diagnostics;
  };

  static std::string normalize(std::string_view category);
  static std::vector<std::string> categories(const std::vector<RoutingRule>& rules);
  ClashRuleProvider makeProvider(const std::string& category) const;
  Result resolve(const std::vector<RoutingRule>& rules, bool forceRefresh = false) const;
  static std::vector<RoutingRule> expand(const std::vector<RoutingRule>& rules,
                                         const std::map<std::string, std::vector<std::string>>& entries);

 private:
  RuleProviderService provider_;
  std::string baseURL_;
  std::int64_t interval_;
};

}  // namespace vindle::subscriptions
