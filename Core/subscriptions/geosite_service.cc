#include "subscriptions/geosite_service.h"

#include <algorithm>

#include "support/text.h"

namespace vindle::subscriptions {

std::string GeoSiteService::normalize(std::string_view category) {
  std::string out = ascii::toLower(ascii::trim(category, ascii::kBlanks));
  if (out.starts_with("geosite:")) out.erase(0, 8);
  std::replace(out.begin(), out.end(), '@', '-');
  return out;
}

std::vector<std::string> GeoSiteService::categories(const std::vector<RoutingRule>& rules) {
  std::vector<std::string> out;
  for (const auto& rule : rules) {
    if (rule.type != RuleType::geosite || !rule.value || rule.value->empty()) continue;
    std::string name = normalize(*rule.value);
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

ClashRuleProvider GeoSiteService::makeProvider(const std::string& category) const {
  ClashRuleProvider provider;
  provider.name = "geosite:" + category;
  provider.type = ClashProviderKind::http;
  provider.behavior = ClashRuleProvider::Behavior::domain;
  provider.format = ClashRuleProvider::Format::text;
  provider.url = baseURL_ + "/" + category + ".list";
  provider.interval = interval_;
  return provider;
}

GeoSiteService::Result GeoSiteService::resolve(const std::vector<RoutingRule>& rules, bool forceRefresh) const {
  Result result;
  for (const std::string& category : categories(rules)) {
    auto loaded = provider_.load(makeProvider(category), forceRefresh);
    if (loaded.entries.empty())
      result.diagnostics.push_back({.severity = ConfigDiagnostic::Severity::warning,
                                    .kind = ConfigDiagnostic::Kind::geositeEmpty,
                                    .name = category,
                                    .path = "rules"});
    result.entries[category] = std::move(loaded.entries);
    result.statuses.push_back(std::move(loaded.status));
    result.diagnostics.insert(result.diagnostics.end(), loaded.diagnostics.begin(), loaded.diagnostics.end());
  }
  return result;
}

std::vector<RoutingRule> GeoSiteService::expand(const std::vector<RoutingRule>& rules,
                                                const std::map<std::string, std::vector<std::string>>& entries) {
  std::vector<RoutingRule> out;
  for (const auto& rule : rules) {
    if (rule.type != RuleType::geosite || !rule.value) {
      out.push_back(rule);
      continue;
    }
    auto it = entries.find(normalize(*rule.value));
    if (it == entries.end()) continue;
    for (const auto& entry : it->second) out.push_back(domainEntryRule(entry, rule.policy));
  }
  return out;
}

}  // namespace vindle::subscriptions
