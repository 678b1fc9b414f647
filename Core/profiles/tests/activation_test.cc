#include <gtest/gtest.h>

#include "clash/clash_parser.h"
#include "profiles/profile_activation.h"
#include "testing/stored_server.h"

namespace vindle::profiles {
namespace {

ProxyServer server(const std::string& name, ProxyProtocol type = ProxyProtocol::shadowsocks) {
  return vindle::testing::storedServer(name, "192.0.2.1", 1, type);
}

PolicyGroup group(const std::string& tag, std::vector<std::string> members, std::int64_t selected = 0) {
  PolicyGroup g;
  g.tag = tag;
  g.members = std::move(members);
  g.selected = selected;
  return g;
}

// A chain of `length` groups, each selecting the next, the last selecting
// server "end"; the first server of the list is "first".
std::optional<std::string> chainAnswer(int length) {
  std::vector<ProxyServer> servers{server("first"), server("end")};
  std::vector<PolicyGroup> groups;
  for (int i = 0; i < length; ++i)
    groups.push_back(group("g" + std::to_string(i), {i + 1 < length ? "g" + std::to_string(i + 1) : "end"}));
  auto s = ClashProfileActivator::primaryServer(servers, groups);
  return s ? std::optional<std::string>(s->name) : std::nullopt;
}

TEST(Activation, PrimaryServer) {
  EXPECT_EQ(chainAnswer(32), "end");
  EXPECT_EQ(chainAnswer(33), "first");
  std::vector<ProxyServer> servers{server("a"), server("b")};
  EXPECT_EQ(ClashProfileActivator::primaryServer(servers, {})->name, "a");
  EXPECT_EQ(ClashProfileActivator::primaryServer(servers, {group("G", {"DIRECT", "b"})})->name, "a");
  EXPECT_EQ(ClashProfileActivator::primaryServer(servers, {group("G", {"G", "b"})})->name, "a");
  EXPECT_EQ(ClashProfileActivator::primaryServer(servers, {group("G", {"a", "b"}, 1)})->name, "b");
  auto hidden = group("H", {"b"});
  hidden.hidden = true;
  EXPECT_EQ(ClashProfileActivator::primaryServer(servers, {hidden, group("V", {"a", "b"}, 1)})->name, "b");
  EXPECT_FALSE(ClashProfileActivator::primaryServer({}, {group("G", {"a"})}));
}

TEST(Activation, EngineInput) {
  storage::ResolvedProfile resolved;
  auto first = server("dup");
  auto second = server("dup");
  second.host = "192.0.2.2";
  resolved.servers = {first, second, server("x")};
  resolved.groups = {group("G", {"x", "dup"}), group("H", {"dup", "x"})};
  resolved.selections = {{"G", "dup"}, {"H", "X"}};
  auto input = ClashProfileActivator::engineInput(resolved);
  ASSERT_EQ(input.outbounds.size(), 2u);
  EXPECT_EQ(input.outbounds[0].server.host, "192.0.2.1");
  EXPECT_EQ(input.policyGroups[0].selected, 1);  // remembered selection applied
  EXPECT_EQ(input.policyGroups[1].selected, 0);  // letter case differs: ignored
  EXPECT_EQ(input.primaryServer->host, "192.0.2.1");
}

TEST(Activation, NameserverForms) {
  struct Row {
    const char* entry;
    std::optional<std::string> serverList;
    std::optional<std::string> policy;
  };
  const Row rows[] = {
      {"https://dns.example/dns-query", "https://dns.example/dns-query", "https://dns.example/dns-query"},
      {"https://dns.example:443", "https://dns.example/dns-query", "https://dns.example/dns-query"},
      {"https://dns.example:8443/q", "https://dns.example:8443/q", "https://dns.example:8443/q"},
      {"https://[2001:db8::1]/dns-query", "https://[2001:db8::1]/dns-query", "https://[2001:db8::1]/dns-query"},
      {"tls://dns.example:853", "dns.example", "tls://dns.example:853"},
      {"tls://[2001:db8::1]:853", "2001:db8::1", "tls://[2001:db8::1]:853"},
      {"quic://dns.example", "dns.example", "quic://dns.example"},
      {"8.8.8.8", "8.8.8.8", "8.8.8.8"},
      {"dhcp://en0", std::nullopt, std::nullopt},
      {"system", std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.entry);
    EXPECT_EQ(ClashProfileActivator::serverListForm(r.entry), r.serverList);
    EXPECT_EQ(ClashProfileActivator::policyForm(r.entry), r.policy);
  }
}

TEST(Activation, ApplyDNS) {
  auto parse = [](const char* text) { return *ClashConfigParser::parse(text).config; };
  AppConfiguration base;
  base.hosts = {{"keep", "1.1.1.1"}, {"empty", "2.2.2.2"}};
  base.general.alwaysRealIP = {"old"};
  std::vector<RoutingRule> rules{{RuleType::final, std::nullopt, RulePolicy::Kind::direct, false}};

  auto redir = ClashProfileActivator::applyDNS(base, parse(R"(proxies: []
dns: {enhanced-mode: redir-host, fake-ip-filter: [a.example], nameserver: [dhcp://en0, system],
      default-nameserver: [223.5.5.5], nameserver-policy: {"+.cn": [tls://1.2.4.8:853, system]}}
hosts: {one: 10.0.0.1, many: [10.0.0.2, 10.0.0.3], empty: []}
ipv6: true
)"),
                                                rules);
  EXPECT_EQ(redir.rules, rules);
  EXPECT_EQ(redir.general.alwaysRealIP, std::vector<std::string>{"*"});
  EXPECT_EQ(redir.general.dnsServer, std::vector<std::string>{"223.5.5.5"});
  EXPECT_EQ(redir.general.nameserverPolicy,
            (std::map<std::string, std::vector<std::string>>{{"+.cn", {"tls://1.2.4.8:853"}}}));
  EXPECT_EQ(redir.hosts, (std::map<std::string, std::string>{
                             {"keep", "1.1.1.1"}, {"empty", "2.2.2.2"}, {"one", "10.0.0.1"}, {"many", "10.0.0.2"}}));
  EXPECT_TRUE(redir.general.ipv6);

  auto fake = ClashProfileActivator::applyDNS(base, parse("proxies: []\ndns: {nameserver: [system]}\n"), rules);
  EXPECT_EQ(fake.general.alwaysRealIP, std::vector<std::string>{"old"});  // empty filter leaves the list
  EXPECT_EQ(fake.general.dnsServer, base.general.dnsServer);               // nothing usable leaves the servers
  // A dns section switched off leaves the system's DNS.
  auto off = ClashProfileActivator::applyDNS(
      base, parse("proxies: []\ndns: {enable: false, nameserver: [9.9.9.9], fallback: [1.0.0.1]}\n"), rules);
  EXPECT_EQ(off.general.dnsServer, base.general.dnsServer);
  EXPECT_EQ(off.general.fallbackDnsServer, base.general.fallbackDnsServer);
  EXPECT_EQ(off.general.alwaysRealIP, std::vector<std::string>{"old"});
  EXPECT_EQ(ClashProfileActivator::routingModeName(ClashConfig::Mode::global), "Proxy");
  EXPECT_EQ(ClashProfileActivator::routingModeName(std::nullopt), std::nullopt);
}

ConfProxyGroup confGroup(const std::string& name, const std::string& type, std::vector<std::string> items,
                         std::map<std::string, std::string> parameters = {}) {
  return ConfProxyGroup{name, type, std::move(items), std::move(parameters)};
}

std::optional<ConfResolution> resolveOne(ConfProxyGroup g, std::vector<ProxyServer> servers = {},
                                         std::map<std::string, std::string> selections = {}) {
  AppConfiguration c;
  c.proxyGroups = {std::move(g)};
  return ConfProxyGroupResolver::resolve(c, servers, {}, selections);
}

TEST(ConfGroups, GroupParameters) {
  std::vector<ProxyServer> three{server("a"), server("b"), server("c")};
  struct Row {
    const char* name;
    ConfProxyGroup group;
    std::function<void(const PolicyGroup&)> check;
  };
  const Row rows[] = {
      {"select 5 of 3 gives 0", confGroup("G", "select", {"a", "b", "c"}, {{"select", "5"}}),
       [](const PolicyGroup& g) { EXPECT_EQ(g.selected, 0); }},
      {"select 2 of 3", confGroup("G", "select", {"a", "b", "c"}, {{"select", "2"}}),
       [](const PolicyGroup& g) { EXPECT_EQ(g.selected, 2); }},
      {"interval 0 on url-test gives 600", confGroup("G", "url-test", {"a"}, {{"interval", "0"}}),
       [](const PolicyGroup& g) {
         EXPECT_EQ(g.type, PolicyGroup::GroupType::urlTest);
         EXPECT_EQ(g.interval, 600);
       }},
      {"select has no interval", confGroup("G", "select", {"a"}, {{"interval", "0"}}),
       [](const PolicyGroup& g) { EXPECT_FALSE(g.interval); }},
      {"tolerance -5 gives 100", confGroup("G", "url-test", {"a"}, {{"tolerance", "-5"}}),
       [](const PolicyGroup& g) { EXPECT_EQ(g.tolerance, 100); }},
      {"tolerance 0 stays 0", confGroup("G", "url-test", {"a"}, {{"tolerance", "0"}}),
       [](const PolicyGroup& g) { EXPECT_EQ(g.tolerance, 0); }},
      {"url of another scheme gives the default", confGroup("G", "fallback", {"a"}, {{"url", "ftp://x/"}}),
       [](const PolicyGroup& g) { EXPECT_EQ(g.testURL, ConfProxyGroupResolver::kDefaultTestURL); }},
      {"URL-Test in other case is select", confGroup("G", "URL-Test", {"a"}),
       [](const PolicyGroup& g) { EXPECT_EQ(g.type, PolicyGroup::GroupType::select); }},
      {"random is load-balance", confGroup("G", "random", {"a"}),
       [](const PolicyGroup& g) { EXPECT_EQ(g.type, PolicyGroup::GroupType::loadBalance); }},
      {"relay is a chain of its members in order", confGroup("G", "relay", {"c", "a"}),
       [](const PolicyGroup& g) {
         EXPECT_EQ(g.type, PolicyGroup::GroupType::relay);
         EXPECT_EQ(g.members, (std::vector<std::string>{"c", "a"}));
       }},
      {"keywords and server names canonicalised", confGroup("G", "select", {"proxy", "Direct", "reject-drop", "B", "b"}),
       [](const PolicyGroup& g) {
         EXPECT_EQ(g.members, (std::vector<std::string>{"PROXY", "DIRECT", "REJECT-DROP", "b"}));
       }},
      {"filter that does not compile falls back to items",
       confGroup("G", "select", {"a"}, {{"policy-regex-filter", "("}}),
       [](const PolicyGroup& g) { EXPECT_EQ(g.members, std::vector<std::string>{"a"}); }},
      {"filter selects servers", confGroup("G", "select", {}, {{"policy-regex-filter", "[bc]"}}),
       [](const PolicyGroup& g) { EXPECT_EQ(g.members, (std::vector<std::string>{"b", "c"})); }},
      {"policy-select-name", confGroup("G", "select", {"a", "b"}, {{"policy-select-name", "B"}}),
       [](const PolicyGroup& g) { EXPECT_EQ(g.selected, 1); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto result = resolveOne(r.group, three);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->input.policyGroups.size(), 1u);
    r.check(result->input.policyGroups[0]);
  }
}

TEST(ConfGroups, CatastrophicFilterHitsTheTimeLimit) {
  std::vector<ProxyServer> servers{server(std::string(40, 'a') + "!"), server("b")};
  auto result = resolveOne(confGroup("G", "select", {"b"}, {{"policy-regex-filter", "(a+)+$"}}), servers);
  ASSERT_TRUE(result);
  // The search runs out of time: the filter counts as one that does not
  // compile, and the group keeps its items.
  EXPECT_EQ(result->input.policyGroups[0].members, std::vector<std::string>{"b"});
}

TEST(ConfGroups, OutboundsAndRules) {
  AppConfiguration c;
  c.proxyGroups = {confGroup("Media", "select", {"s1", "relay"}), confGroup("Other", "select", {"S1", "media"})};
  c.rules = {{RuleType::domain, "a", RulePolicy::custom("media"), false},
             {RuleType::domain, "b", RulePolicy::custom("s3"), false},
             {RuleType::domain, "c", RulePolicy::custom("unknown"), false}};
  std::vector<ProxyServer> servers{server("s1"), server("relay", ProxyProtocol::relay), server("S3"),
                                   server("media")};
  auto r = ConfProxyGroupResolver::resolve(c, servers, {}, {{"Other", "MEDIA"}});
  ASSERT_TRUE(r);
  std::vector<std::string> tags;
  for (const auto& o : r->input.outbounds) tags.push_back(o.tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"s1", "S3"}));  // "media" is a group name: no outbound
  EXPECT_EQ(r->input.policyGroups[1].members, (std::vector<std::string>{"s1", "Media"}));
  EXPECT_EQ(r->input.policyGroups[1].selected, 1);
  EXPECT_EQ(r->configuration.rules[0].policy, RulePolicy::custom("Media"));
  EXPECT_EQ(r->configuration.rules[1].policy, RulePolicy::custom("S3"));
  EXPECT_EQ(r->configuration.rules[2].policy, RulePolicy::custom("unknown"));
  EXPECT_FALSE(ConfProxyGroupResolver::resolve(AppConfiguration{}, servers, {}, {}));
}

}  // namespace
}  // namespace vindle::profiles
