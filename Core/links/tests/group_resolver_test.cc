#include "links/group_resolver.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

using Severity = ConfigDiagnostic::Severity;
using Members = std::vector<std::string>;

ProxyServer server(const std::string& name) {
  ProxyServer s;
  s.name = name;
  return s;
}

ClashProxyGroup group(const std::string& name, Members proxies) {
  ClashProxyGroup g;
  g.name = name;
  g.proxies = std::move(proxies);
  return g;
}

using FindingKind = ConfigDiagnostic::Kind;

ConfigDiagnostic warning(FindingKind kind, const std::string& path, const std::string& group,
                         const std::string& value = {}) {
  return {.severity = Severity::warning, .kind = kind, .name = group, .value = value, .path = path};
}

struct Profile {
  ClashConfig config;
  std::vector<ProxyServer> servers;

  void proxy(const std::string& name, const std::string& type, bool converted = true) {
    config.proxies.push_back({name, type});
    if (converted) servers.push_back(server(name));
  }
  GroupResolver::Resolution resolve() const { return GroupResolver::resolve(config, servers); }
};

TEST(GroupResolver, EmptyProfile) {
  auto r = GroupResolver::resolve({}, {});
  EXPECT_TRUE(r.groups.empty());
  EXPECT_TRUE(r.diagnostics.empty());
}

TEST(GroupResolver, MembersBuiltInsAndFields) {
  Profile p;
  p.proxy("HK-01", "ss");
  p.proxy("JP-01", "vmess");
  ClashProxyGroup g = group("Auto", {"HK-01", "direct", "Reject", "HK-01", "Manual"});
  g.type = ClashProxyGroup::Kind::urlTest;
  g.url = "https://www.example.com/generate_204";
  g.interval = 300;
  g.tolerance = 50;
  g.lazy = true;
  g.hidden = true;
  g.icon = "icon.png";
  p.config.proxyGroups = {g, group("Manual", {"JP-01"})};

  auto r = p.resolve();
  ASSERT_EQ(r.groups.size(), 2u);
  PolicyGroup expected;
  expected.tag = "Auto";
  expected.type = PolicyGroup::GroupType::urlTest;
  expected.members = {"HK-01", "direct", "Reject", "Manual"};
  expected.testURL = "https://www.example.com/generate_204";
  expected.interval = 300;
  expected.tolerance = 50;
  expected.lazy = true;
  expected.hidden = true;
  expected.icon = "icon.png";
  EXPECT_EQ(r.groups[0], expected);
  EXPECT_EQ(r.groups[1].members, Members{"JP-01"});
  EXPECT_TRUE(r.diagnostics.empty());
}

TEST(GroupResolver, GroupNameWinsOverProxyName) {
  Profile p;
  p.proxy("Both", "ss");
  p.config.proxyGroups = {group("Top", {"Both"}), group("Both", {"DIRECT"})};
  auto r = p.resolve();
  EXPECT_EQ(r.groups[0].members, Members{"Both"});
  // Classified as a group reference, so an exclude of type "ss" keeps it.
  p.config.proxyGroups[0].excludeType = "ss";
  EXPECT_EQ(p.resolve().groups[0].members, Members{"Both"});
}

TEST(GroupResolver, UnknownAndUnsupportedMembersFallBackToDirect) {
  Profile p;
  p.proxy("Converted", "ss");
  p.proxy("Unconverted", "weird", false);
  p.config.proxyGroups = {group("G", {"Nope", "Unconverted", "Missing"})};
  auto r = p.resolve();
  EXPECT_EQ(r.groups[0].members, Members{"DIRECT"});
  EXPECT_EQ(r.diagnostics, (std::vector<ConfigDiagnostic>{
                               warning(FindingKind::groupMemberUnknown, "proxy-groups[0]", "G", "Nope"),
                               warning(FindingKind::groupMemberUnsupported, "proxy-groups[0]", "G", "Unconverted"),
                               warning(FindingKind::groupMemberUnknown, "proxy-groups[0]", "G", "Missing"),
                               warning(FindingKind::groupWithoutMembers, "proxy-groups[0]", "G"),
                           }));
}

TEST(GroupResolver, IncludeAllAndProviders) {
  Profile p;
  p.proxy("A", "ss");
  p.proxy("Unconverted", "weird", false);
  p.config.proxyProviders["zeta"].payload = {{"Z1", "trojan"}};
  p.config.proxyProviders["alpha"].payload = {{"P1", "vmess"}, {"A", "ss"}};
  p.config.proxyProviders["empty"];

  ClashProxyGroup all = group("All", {"A"});
  all.includeAll = true;
  ClashProxyGroup proxiesOnly = group("ProxiesOnly", {});
  proxiesOnly.includeAllProxies = true;
  ClashProxyGroup providersOnly = group("ProvidersOnly", {});
  providersOnly.includeAllProviders = true;
  ClashProxyGroup uses = group("Uses", {});
  uses.use = {"zeta", "missing"};
  ClashProxyGroup waiting = group("Waiting", {});
  waiting.use = {"empty"};
  p.config.proxyGroups = {all, proxiesOnly, providersOnly, uses, waiting};

  auto r = p.resolve();
  EXPECT_EQ(r.groups[0].members, (Members{"A", "P1", "Z1"}));
  EXPECT_EQ(r.groups[1].members, (Members{"A"}));
  EXPECT_EQ(r.groups[2].members, (Members{"P1", "A", "Z1"}));
  EXPECT_EQ(r.groups[3].members, (Members{"Z1"}));
  EXPECT_EQ(r.groups[4].members, (Members{"DIRECT"}));
  EXPECT_EQ(r.diagnostics, (std::vector<ConfigDiagnostic>{
                               warning(FindingKind::groupProviderUnknown, "proxy-groups[3].use", "Uses", "missing"),
                           }));
}

TEST(GroupResolver, Filters) {
  Profile p;
  for (const char* name : {"HK-01", "hk 02", "JP-01", "US-01"}) p.proxy(name, "ss");
  p.proxy("TR-01", "VMess");

  ClashProxyGroup hk = group("HK", {"JP-01", "DIRECT"});
  hk.includeAllProxies = true;
  hk.filter = "(?i)(?i)hk";
  ClashProxyGroup bad = group("Bad", {"US-01"});
  bad.filter = "(";
  bad.excludeFilter = "[";
  ClashProxyGroup types = group("Types", {"HK-01", "TR-01", "US-01", "REJECT"});
  types.excludeType = " SS | vmess |";
  ClashProxyGroup noBuiltIns = group("NoBuiltIns", {"US-01", "REJECT", "HK"});
  noBuiltIns.excludeType = "group";
  ClashProxyGroup exclude = group("Exclude", {"HK-01", "US-01"});
  exclude.excludeFilter = "^US";
  ClashProxyGroup caseSensitive = group("Case", {"HK-01", "hk 02"});
  caseSensitive.filter = "hk";
  p.config.proxyGroups = {hk, bad, types, noBuiltIns, exclude, caseSensitive};

  auto r = p.resolve();
  EXPECT_EQ(r.groups[0].members, (Members{"HK-01", "hk 02"}));
  EXPECT_EQ(r.groups[1].members, (Members{"US-01"}));
  EXPECT_EQ(r.groups[2].members, (Members{"REJECT"}));
  EXPECT_EQ(r.groups[3].members, (Members{"US-01"}));
  EXPECT_EQ(r.groups[4].members, (Members{"HK-01"}));
  EXPECT_EQ(r.groups[5].members, (Members{"hk 02"}));
  EXPECT_EQ(r.diagnostics, (std::vector<ConfigDiagnostic>{
                               warning(FindingKind::groupFilterInvalid, "proxy-groups[1].filter", "Bad"),
                               warning(FindingKind::groupExcludeFilterInvalid, "proxy-groups[1].exclude-filter", "Bad"),
                           }));
}

TEST(GroupResolver, AFilterThatRunsOutOfTimeCountsAsInvalid) {
  Profile p;
  const std::string slowName = std::string(40, 'a') + "!";
  p.proxy(slowName, "ss");
  p.proxy("b", "ss");
  ClashProxyGroup slow = group("Slow", {slowName, "b"});
  slow.filter = "(a+)+$";
  p.config.proxyGroups = {slow};
  auto r = p.resolve();
  EXPECT_EQ(r.groups[0].members, (Members{slowName, "b"}));
  EXPECT_EQ(r.diagnostics, (std::vector<ConfigDiagnostic>{
                               warning(FindingKind::groupFilterInvalid, "proxy-groups[0].filter", "Slow"),
                           }));
}

TEST(GroupResolver, CyclesAreBrokenWhereTheyClose) {
  Profile p;
  p.proxy("X", "ss");
  p.config.proxyGroups = {group("A", {"B"}), group("B", {"C"}), group("C", {"A", "DIRECT"}), group("Self", {"Self", "X"}),
                          group("Only", {"Only"})};
  auto r = p.resolve();
  EXPECT_EQ(r.groups[0].members, Members{"B"});
  EXPECT_EQ(r.groups[2].members, Members{"DIRECT"});
  EXPECT_EQ(r.groups[3].members, Members{"X"});
  EXPECT_EQ(r.groups[4].members, Members{"DIRECT"});
  EXPECT_EQ(r.diagnostics, (std::vector<ConfigDiagnostic>{
                               {.severity = Severity::error,
                                .kind = FindingKind::groupCycle,
                                .name = "C",
                                .value = "A \u2192 B \u2192 C \u2192 A",
                                .path = "proxy-groups.C"},
                               {.severity = Severity::error,
                                .kind = FindingKind::groupCycle,
                                .name = "Self",
                                .value = "Self \u2192 Self",
                                .path = "proxy-groups.Self"},
                               {.severity = Severity::error,
                                .kind = FindingKind::groupCycle,
                                .name = "Only",
                                .value = "Only \u2192 Only",
                                .path = "proxy-groups.Only"},
                           }));
}

TEST(GroupResolver, DeepChainOfGroupsDoesNotExhaustTheStack) {
  Profile p;
  const int depth = 50000;
  for (int i = 0; i < depth; ++i) p.config.proxyGroups.push_back(group("g" + std::to_string(i), {"g" + std::to_string(i + 1)}));
  p.config.proxyGroups.push_back(group("g" + std::to_string(depth), {"g0"}));
  auto r = p.resolve();
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].path, "proxy-groups.g" + std::to_string(depth));
  EXPECT_EQ(r.groups.back().members, Members{"DIRECT"});
}

}  // namespace
}  // namespace vindle
