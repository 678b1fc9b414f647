// A rule provider's payload: text and YAML entries, and their expansion into
// rules for each behaviour (classical lines through the Clash rule reader),
// as a RULE-SET rule would expand them; GeoSite categories and expansion too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "subscriptions/geosite_service.h"
#include "subscriptions/rule_provider_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vindle::ClashRuleProvider;
  using vindle::RulePolicy;
  using vindle::subscriptions::GeoSiteService;
  using vindle::subscriptions::RuleProviderService;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto format : {ClashRuleProvider::Format::text, ClashRuleProvider::Format::yaml}) {
    auto entries = RuleProviderService::parseEntries(text, format);
    for (auto behavior : {ClashRuleProvider::Behavior::domain, ClashRuleProvider::Behavior::ipcidr,
                          ClashRuleProvider::Behavior::classical}) {
      auto rules = RuleProviderService::rules(entries, behavior, RulePolicy::custom("P"), size % 2 == 0);
      auto categories = GeoSiteService::categories(rules);
      std::map<std::string, std::vector<std::string>> lists;
      for (const auto& c : categories) lists[c] = entries;
      (void)GeoSiteService::expand(rules, lists);
    }
  }
  return 0;
}
