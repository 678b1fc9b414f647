// What the stored on-demand rules ask of the tunnel on each network.

#include <gtest/gtest.h>

#include "vpn/controller/on_demand_rules.h"

namespace vindle::vpn {
namespace {

using A = OnDemandAction;
using R = OnDemandRule;

TEST(OnDemandRules, TheFirstRuleForTheNetworkDecides) {
  const std::vector<R> wifiOnly = {{R::Action::connect, R::Interface::wifi, {}},
                                   {R::Action::disconnect, R::Interface::any, {}}};
  const std::vector<R> withDomains = {{R::Action::connect, R::Interface::any, {"*.corp.example"}},
                                      {R::Action::disconnect, R::Interface::any, {}}};
  struct Case {
    const char* name;
    bool enabled;
    std::vector<R> rules;
    NetworkCondition network;
    std::vector<std::string> domains;
    A expected;
  };
  const std::vector<Case> cases = {
      {"switched off", false, wifiOnly, NetworkCondition::wifi("HomeNet"), {}, A::none},
      {"always, on wired", true, {{R::Action::connect, R::Interface::any, {}}}, NetworkCondition::wired(), {},
       A::connect},
      {"Wi-Fi only, on Wi-Fi", true, wifiOnly, NetworkCondition::wifi("HomeNet"), {}, A::connect},
      {"Wi-Fi only, on wired", true, wifiOnly, NetworkCondition::wired(), {}, A::disconnect},
      {"cellular only, on Wi-Fi", true, {{R::Action::disconnect, R::Interface::any, {}}},
       NetworkCondition::wifi("HomeNet"), {}, A::disconnect},
      {"offline", true, wifiOnly, NetworkCondition::none(), {}, A::none},
      {"no rules", true, {}, NetworkCondition::wired(), {}, A::none},
      {"domain under the wildcard", true, withDomains, NetworkCondition::wired(), {"LAN.Corp.Example"}, A::connect},
      {"the wildcard's own domain", true, withDomains, NetworkCondition::wired(), {"corp.example"}, A::connect},
      {"a look-alike domain", true, withDomains, NetworkCondition::wired(), {"evilcorp.example"}, A::disconnect},
      {"search domains unknown", true, withDomains, NetworkCondition::wired(), {}, A::disconnect},
  };
  for (const auto& c : cases) {
    TunnelPreferences preferences;
    preferences.onDemandEnabled = c.enabled;
    preferences.onDemandRules = c.rules;
    EXPECT_EQ(onDemandAction(preferences, c.network, c.domains), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vindle::vpn
