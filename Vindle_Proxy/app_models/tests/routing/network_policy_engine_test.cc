// The network rules of policy groups: which member each network selects,
// and when the engine selects at all.

#include <gtest/gtest.h>

#include "app_models/routing/network_policy_engine.h"

namespace vindle::app {
namespace {

using Rule = PolicyGroup::SSIDRule;
using Trigger = Rule::Trigger;

PolicyGroup group(std::string tag, std::vector<std::string> members, std::vector<Rule> rules, std::int64_t selected = 0) {
  PolicyGroup g;
  g.tag = std::move(tag);
  g.members = std::move(members);
  g.ssidPolicy = std::move(rules);
  g.selected = selected;
  return g;
}

// Groups kept like the store keeps them: a pick is stored in the group.
struct FakeGroups {
  std::vector<PolicyGroup> groups;
  std::vector<std::string> picks;  // "group=member"
  NetworkPolicyEngine::Groups hooks() {
    return {[this] { return groups; },
            [this](const std::string& tag, const std::string& member) {
              picks.push_back(tag + "=" + member);
              for (auto& g : groups) {
                if (g.tag != tag) continue;
                g.selected = std::find(g.members.begin(), g.members.end(), member) - g.members.begin();
              }
            }};
  }
};

const std::vector<Rule> kHomeRules = {{Trigger::ssid("Home*"), "DIRECT"}, {Trigger::anyNetwork(), "Proxy"}};

TEST(NetworkPolicyEngine, EachNetworkSelectsTheMemberOfTheFirstMatchingRule) {
  struct Case {
    const char* name;
    NetworkCondition network;
    std::vector<Rule> rules;
    std::int64_t selected;
    std::vector<std::string> picks;
  };
  const std::vector<Case> cases = {
      {"home Wi-Fi by prefix", NetworkCondition::wifi("HomeNet"), kHomeRules, 0, {"G=DIRECT"}},
      {"name compared without case", NetworkCondition::wifi("homenet"), kHomeRules, 0, {"G=DIRECT"}},
      {"other Wi-Fi takes the default", NetworkCondition::wifi("Cafe"), kHomeRules, 1, {"G=Proxy"}},
      {"Wi-Fi without a known name", NetworkCondition::wifi(), kHomeRules, 1, {"G=Proxy"}},
      {"wired takes the default", NetworkCondition::wired(), kHomeRules, 1, {"G=Proxy"}},
      {"none takes the default", NetworkCondition::none(), kHomeRules, 1, {"G=Proxy"}},
      {"already on the wanted member", NetworkCondition::wired(), kHomeRules, 0, {}},
      {"only a cellular rule, wired", NetworkCondition::wired(), {{Trigger::cellular(), "DIRECT"}}, 0, {}},
      {"cellular rule on a modem", NetworkCondition::cellular(), {{Trigger::cellular(), "DIRECT"}}, 0, {"G=DIRECT"}},
      {"member not in the group", NetworkCondition::wired(), {{Trigger::wired(), "Elsewhere"}}, 0, {}},
      {"index out of range counts as the first", NetworkCondition::wired(), {{Trigger::wired(), "Proxy"}}, 9, {}},
  };
  for (const auto& c : cases) {
    FakeGroups store;
    store.groups = {group("G", {"Proxy", "DIRECT"}, c.rules, c.selected), group("NoRules", {"Proxy", "DIRECT"}, {})};
    NetworkPolicyEngine engine(store.hooks());
    // Start from a condition unlike the case's so the change applies.
    if (c.network == NetworkCondition::none()) {
      engine.updateCondition(NetworkCondition::cellular());
      store.picks.clear();
      store.groups[0].selected = c.selected;
    }
    engine.updateCondition(c.network);
    EXPECT_EQ(store.picks, c.picks) << c.name;
  }
}

TEST(NetworkPolicyEngine, ARepeatedConditionSelectsNothingAndAProfileChangeReapplies) {
  FakeGroups store;
  store.groups = {group("G", {"Proxy", "DIRECT"}, kHomeRules)};
  NetworkPolicyEngine engine(store.hooks());
  engine.updateCondition(NetworkCondition::wifi("HomeNet"));
  EXPECT_EQ(store.picks, std::vector<std::string>{"G=DIRECT"});
  // The person picks Proxy by hand; the same network again leaves it.
  store.groups[0].selected = 0;
  engine.updateCondition(NetworkCondition::wifi("HomeNet"));
  EXPECT_EQ(store.picks.size(), 1u);
  // Another profile's groups: applied for the current network at once.
  store.groups = {group("Other", {"Proxy", "DIRECT"}, kHomeRules)};
  engine.applyPolicies();
  EXPECT_EQ(store.picks, (std::vector<std::string>{"G=DIRECT", "Other=DIRECT"}));
  // A name differing only in case is another condition (the rule still matches).
  store.groups[0].selected = 0;
  engine.updateCondition(NetworkCondition::wifi("homenet"));
  EXPECT_EQ(store.picks.back(), "Other=DIRECT");
  EXPECT_EQ(store.picks.size(), 3u);
}

TEST(NetworkPolicyEngine, LinksReduceToOneCondition) {
  using K = NetworkLink::Kind;
  struct Case {
    const char* name;
    std::vector<NetworkLink> links;
    NetworkCondition expected;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, NetworkCondition::none()},
      {"only loopback and the tunnel", {{K::loopback, true, {}}, {K::tunnel, true, {}}}, NetworkCondition::none()},
      {"wired", {{K::wired, true, {}}, {K::tunnel, true, {}}}, NetworkCondition::wired()},
      {"a link that is down", {{K::wired, false, {}}}, NetworkCondition::none()},
      {"Wi-Fi beside wired", {{K::wired, true, {}}, {K::wifi, true, "HomeNet"}}, NetworkCondition::wifi("HomeNet")},
      {"Wi-Fi name unknown", {{K::wifi, true, std::nullopt}}, NetworkCondition::wifi()},
      {"modem beside wired", {{K::wired, true, {}}, {K::cellular, true, {}}}, NetworkCondition::cellular()},
      {"Wi-Fi down, wired up", {{K::wifi, false, "HomeNet"}, {K::wired, true, {}}}, NetworkCondition::wired()},
  };
  for (const auto& c : cases) EXPECT_EQ(conditionFromLinks(c.links), c.expected) << c.name;
}

}  // namespace
}  // namespace vindle::app
