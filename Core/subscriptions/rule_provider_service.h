#pragma once

// One rule-providers entry of a Clash profile into its entries (domains,
// address ranges or rule lines), and the expansion of a RULE-SET rule into
// ordinary rules. Text payloads drop the CR of CRLF lines. A download that
// yields no entry while a cached copy exists counts as a failed refresh: the
// cached copy is kept and used.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clash/clash_config.h"
#include "model/routing_rule.h"
#include "subscriptions/provider_cache.h"

namespace vindle::subscriptions {

class RuleProviderService {
 public:
  explicit RuleProviderService(ProviderEnvironment environment) : env_(std::move(environment)) {}

  struct Result {
    std::vector<std::string> entries;
    ProviderStatus status;
    std::vector<ConfigDiagnostic> diagnostics;
  };
  Result load(const ClashRuleProvider& provider, bool forceRefresh = false) const;

  static std::vector<std::string> parseEntries(std::string_view text, ClashRuleProvider::Format format);
  static std::optional<std::string> cleanLine(std::string_view line);
  static std::vector<RoutingRule> rules(const std::vector<std::string>& entries, ClashRuleProvider::Behavior behavior,
                                        const RulePolicy& policy, bool noResolve);
  static std::string insertPolicy(std::string_view line, std::string_view policyName);

 private:
  ProviderEnvironment env_;
};

// A domain-list entry: "+.a" and ".a" are DOMAIN-SUFFIX a, anything else DOMAIN.
RoutingRule domainEntryRule(std::string_view entry, const RulePolicy& policy);

}  // namespace vindle::subscriptions
