#include "enginehost/engine_config_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "enginehost/engine_document.h"
#include "fake_environment.h"
#include "golden_cases.h"
#include "support/files.h"
#include "testing/child_process.h"

namespace vindle::enginehost {
namespace {

using testing::FakeEnvironment;
using M = RouteRule::MatchType;
using A = RouteRule::Action;
namespace EB = EngineConfigBuilder;

std::string goldenPath(const std::string& file) { return std::string(VINDLE_ENGINEHOST_GOLDEN_DIR) + "/" + file; }

TEST(EngineGolden, DocumentsMatchTheGoldenFiles) {
  for (const auto& c : testing::goldenCases()) {
    SCOPED_TRACE(c.file);
    Json actual = engineDocument(c.make());
    if (std::getenv("VINDLE_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(goldenPath(c.file)) << writeJSON(actual, kStoredJSON) << "\n";
      continue;
    }
    auto expected = parseJSON(vindle::testing::readFile(goldenPath(c.file)));
    ASSERT_TRUE(expected) << "missing or broken golden file";
    EXPECT_EQ(writeJSON(*expected, kStoredJSON), writeJSON(actual, kStoredJSON));
  }
}

RouteRule finalRule(A action) { return {M::final, std::nullopt, action, std::nullopt}; }

AppConfiguration configWithRules() {
  AppConfiguration c;
  c.general.skipProxy = {" 10.0.0.0/8 ", "", "localhost"};
  c.rules = {
      {RuleType::domainSuffix, "example.com", RulePolicy::custom("Streaming"), false},
      {RuleType::geoip, "CN", RulePolicy(RulePolicy::Kind::direct), false},
      {RuleType::final, std::nullopt, RulePolicy(RulePolicy::Kind::proxy), false},
  };
  return c;
}

struct ModeCase {
  const char* mode;
  bool withServer;
  std::vector<RouteRule> base;  // rules after the two skip-proxy rules
};

TEST(EngineConfigBuilder, RoutingModeTableAndRuleOrder) {
  const RouteRule regional{M::domainSuffix, "regional.example", A::direct, std::nullopt};
  const std::vector<RouteRule> profileRules = {
      {M::domainSuffix, "example.com", A::proxy, "Streaming"},
      {M::geoip, "cn", A::direct, std::nullopt},
      regional,
      finalRule(A::proxy),
  };
  const std::vector<ModeCase> cases = {
      {"Proxy", true, {regional, finalRule(A::proxy)}},
      {"Proxy", false, profileRules},
      {"Direct", true, {regional, finalRule(A::direct)}},
      {"direct", false, {regional, finalRule(A::direct)}},
      {"Config", true, profileRules},
      {"config", true, profileRules},
      {"rule", true, profileRules},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.withServer ? " with server" : " without server"));
    FakeEnvironment env;
    env.regional = std::vector<RouteRule>{regional};
    std::optional<ProxyServer> s;
    if (c.withServer) s = testing::shadowsocksWithPlugin();
    auto config = EB::build(configWithRules(), s, c.mode, std::nullopt, env);
    std::vector<RouteRule> expected = {{M::ipCIDR, "10.0.0.0/8", A::direct, std::nullopt},
                                       {M::domainSuffix, "localhost", A::direct, std::nullopt}};
    expected.insert(expected.end(), c.base.begin(), c.base.end());
    EXPECT_EQ(config.rules, expected);
    EXPECT_TRUE(env.logged("INFO", "Engine config: routing mode = " + std::string(c.mode) + " (" +
                                       std::to_string(expected.size()) + " rule(s), ad-block off)"));
  }
}

// Each skip-proxy entry becomes one DIRECT rule ahead of the rest: an
// address, a network or a domain suffix, told apart by its characters.
TEST(EngineConfigBuilder, SkipProxyEntriesByTheirShape) {
  struct Case {
    const char* entry;
    M kind;
    const char* value;
  } cases[] = {
      {"10.0.0.0/8", M::ipCIDR, "10.0.0.0/8"},
      {"fe80::/10", M::ipCIDR6, "fe80::/10"},
      {"192.168.1.20", M::ipCIDR, "192.168.1.20/32"},
      {" 127.0.0.1\n", M::ipCIDR, "127.0.0.1/32"},
      {"::1", M::ipCIDR6, "::1/128"},
      {"FE80::AbC", M::ipCIDR6, "FE80::AbC/128"},
      {"1.2.3", M::domainSuffix, "1.2.3"},
      {"1.2.3.4.5", M::domainSuffix, "1.2.3.4.5"},
      {"1234.1.1.1", M::domainSuffix, "1234.1.1.1"},
      {"1..2.3", M::domainSuffix, "1..2.3"},
      {"fe80::g", M::domainSuffix, "fe80::g"},
      {"localhost", M::domainSuffix, "localhost"},
      {"*.local", M::domainSuffix, "*.local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    FakeEnvironment env;
    AppConfiguration config;
    config.general.skipProxy = {c.entry};
    config.rules = {{RuleType::final, std::nullopt, RulePolicy(RulePolicy::Kind::direct), false}};
    auto built = EB::build(config, std::nullopt, "Config", std::nullopt, env);
    ASSERT_EQ(built.rules.size(), 2u);
    EXPECT_EQ(built.rules[0], (RouteRule{c.kind, c.value, A::direct, std::nullopt}));
  }
}

TEST(EngineConfigBuilder, RegionalRulesComeLastWithoutFinal) {
  FakeEnvironment env;
  env.regional = std::vector<RouteRule>{{M::domain, "r.example", A::proxy, std::nullopt}};
  AppConfiguration config;
  config.general.skipProxy.clear();
  config.rules = {{RuleType::domain, "a.example", RulePolicy(RulePolicy::Kind::reject), false}};
  auto built = EB::build(config, std::nullopt, "Config", std::nullopt, env);
  ASSERT_EQ(built.rules.size(), 2u);
  EXPECT_EQ(built.rules[1].value, "r.example");
}

TEST(EngineConfigBuilder, QuicBlocksGoFirstOnlyWithTrustedInterception) {
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted);
    FakeEnvironment env;
    env.trusted = trusted;
    AppConfiguration config;
    config.httpsDecryption = {true, {"api.example.com"}};
    auto built = EB::build(config, testing::hysteria2(), "Proxy", std::nullopt, env);
    EXPECT_EQ(built.mitmEnabled, trusted);
    EXPECT_EQ(built.mitmHostnames, std::vector<std::string>{"api.example.com"});
    if (trusted) {
      EXPECT_EQ(built.rules.front(),
                (RouteRule{M::logical, "AND,((NETWORK,udp),(DEST-PORT,443),(DOMAIN,api.example.com))", A::reject,
                           std::nullopt}));
      EXPECT_EQ(built.rules[1].matchType, M::ipCIDR);  // first skip-proxy entry
    } else {
      EXPECT_EQ(built.rules.front().matchType, M::ipCIDR);
      EXPECT_TRUE(env.logged("WARN", "root CA is not trusted"));
    }
    EXPECT_EQ(built.rules.back(), finalRule(A::proxy));
  }
}

TEST(EngineConfigBuilder, UnsupportedAndMissingServers) {
  auto group = testing::server(ProxyProtocol::haGroup, "G", "", 0);
  group.members = std::vector<ProxyServer>{};
  using Kind = EngineConfigBuilderError::Kind;
  struct Case {
    const char* name;
    ProxyServer server;
    Kind kind;
    const char* what;
  } cases[] = {
      {"subscription", testing::server(ProxyProtocol::subscribe, "S", "h", 1), Kind::unsupportedProtocol,
       "Unsupported proxy protocol: Subscribe. No native backend available yet."},
      {"group_without_members", group, Kind::missingServer,
       "A selected proxy server is required to build the engine configuration."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment env;
    try {
      EB::build({}, c.server, "Proxy", std::nullopt, env);
      ADD_FAILURE() << "no error";
    } catch (const EngineConfigBuilderError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_STREQ(e.what(), c.what);
    }
    EXPECT_TRUE(env.lines.empty());
  }
}

ProxyServer groupOf(std::vector<std::string> names) {
  auto g = testing::server(ProxyProtocol::haGroup, "Auto", "", 0);
  g.members.emplace();
  for (auto& n : names) {
    auto m = testing::hysteria2();
    m.name = n;
    m.host = n + ".example.com";
    g.members->push_back(m);
  }
  return g;
}

TEST(EngineConfigBuilder, GroupSelectionEntries) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"B", 1}, {"2", 2}, {"+1", 1}, {"7", 0}, {"-1", 0}, {" 1", 0}, {"", 0}};
  for (const auto& [entry, position] : cases) {
    SCOPED_TRACE(entry);
    std::set<std::string> taken;
    auto composed = EB::composeGroup(groupOf({"A", "B", "C"}), {{"Auto", entry}}, taken);
    EXPECT_EQ(composed.group.selected, position);
    EXPECT_EQ(composed.primary.host, "A.example.com");
    EXPECT_EQ(composed.group.type, PolicyGroup::GroupType::urlTest);
    EXPECT_EQ(composed.group.members, (std::vector<std::string>{"m0", "m1", "m2"}));
    EXPECT_EQ(composed.group.testURL, "http://www.gstatic.com/generate_204");
  }
  std::set<std::string> taken;
  auto named = EB::composeGroup(groupOf({"A", "2", "C"}), {{"Auto", "2"}}, taken);
  EXPECT_EQ(named.group.selected, 1);  // the member named "2" wins over position 2
}

TEST(EngineConfigBuilder, GeneratedTagsNeverCollideWithProfileNames) {
  FakeEnvironment env;
  EngineInput profile;
  profile.outbounds = {{"m0", ServerConfig(testing::hysteria2())}, {"group", ServerConfig(testing::hysteria2())}};
  AppConfiguration config;
  config.general.skipProxy.clear();
  auto built = EB::build(config, groupOf({"A", "B"}), "Proxy", profile, env);
  std::vector<std::string> tags;
  for (const auto& o : built.outbounds) tags.push_back(o.tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"m0", "group", "m0-1", "m1"}));
  ASSERT_EQ(built.policyGroups.size(), 1u);
  EXPECT_EQ(built.policyGroups[0].tag, "group-1");
  EXPECT_EQ(built.policyGroups[0].members, (std::vector<std::string>{"m0-1", "m1"}));
  EXPECT_EQ(built.rules, (std::vector<RouteRule>{{M::final, std::nullopt, A::proxy, "group-1"}}));
}

TEST(EngineConfigBuilder, ProfileRelayGroupsBecomeRelayOutbounds) {
  FakeEnvironment env;
  EngineInput profile;
  auto hop1 = ServerConfig(testing::hysteria2());
  auto hop2 = ServerConfig(testing::shadowsocksWithPlugin());
  profile.outbounds = {{"HK", hop1}, {"JP", hop2}};
  PolicyGroup relay;
  relay.tag = "Chain";
  relay.type = PolicyGroup::GroupType::relay;
  relay.members = {"HK", "JP"};
  PolicyGroup select;
  select.tag = "Pick";
  select.members = {"Chain", "JP"};
  profile.policyGroups = {relay, select};
  auto built = EB::build({}, std::nullopt, "Config", profile, env);
  ASSERT_EQ(built.policyGroups.size(), 1u);
  EXPECT_EQ(built.policyGroups[0].tag, "Pick");
  ASSERT_EQ(built.outbounds.size(), 3u);
  EXPECT_EQ(built.outbounds[2].tag, "Chain");
  Json doc = engineObject(built.outbounds[2].server);
  EXPECT_EQ(doc["type"], "relay");
  EXPECT_EQ(doc["relayHops"], Json({"HK", "JP"}));
}

// A server that names a dialer is never dialled directly: its tag becomes a
// relay through the dialer, and the server itself the relay's last hop.
TEST(EngineConfigBuilder, DialerProxyBecomesATwoHopChainWithTheDialerFirst) {
  FakeEnvironment env;
  auto front = ServerConfig(testing::shadowsocksWithPlugin());
  auto exit = ServerConfig(testing::hysteria2());
  exit.pluginParams = std::map<std::string, std::string>{{"dialer-proxy", "Front"}, {"udp", "true"}};
  EngineInput profile;
  profile.outbounds = {{"Front", front}, {"Exit", exit}};
  PolicyGroup pick;
  pick.tag = "Pick";
  pick.members = {"Exit"};
  profile.policyGroups = {pick};
  auto built = EB::build({}, std::nullopt, "Config", profile, env);
  ASSERT_EQ(built.outbounds.size(), 3u);
  EXPECT_EQ(built.outbounds[1].tag, "Exit");
  Json relay = engineObject(built.outbounds[1].server);
  EXPECT_EQ(relay["type"], "relay");
  EXPECT_EQ(relay["server"], "");
  EXPECT_EQ(relay["relayHops"], Json({"Front", "Exit (exit)"}));
  EXPECT_EQ(built.outbounds[2].tag, "Exit (exit)");
  Json last = engineObject(built.outbounds[2].server);
  EXPECT_EQ(last["type"], "hysteria2");
  EXPECT_EQ(last["server"], exit.host);
  EXPECT_FALSE(last.contains("relayHops"));
  ASSERT_TRUE(last.contains("pluginParam"));
  EXPECT_FALSE(last["pluginParam"].contains("dialer-proxy"));

  // Selected on its own, the server is reached through its dialer too.
  ProxyServer alone = testing::hysteria2();
  alone.name = "Exit";
  alone.pluginOptions = std::map<std::string, std::string>{{"dialer-proxy", "Front"}};
  auto selected = EB::build({}, alone, "Proxy", profile, env);
  ASSERT_TRUE(selected.server);
  Json primary = engineObject(*selected.server);
  EXPECT_EQ(primary["type"], "relay");
  ASSERT_EQ(primary["relayHops"].size(), 2u);
  EXPECT_EQ(primary["relayHops"][0], "Front");
  std::string exitTag = primary["relayHops"][1].get<std::string>();
  auto named = std::find_if(selected.outbounds.begin(), selected.outbounds.end(),
                            [&](const TaggedOutbound& o) { return o.tag == exitTag; });
  ASSERT_NE(named, selected.outbounds.end());
  EXPECT_EQ(engineObject(named->server)["type"], "hysteria2");
}

// Rule sets end with MATCH,PROXY and ask for a group of that name: a group
// named like the keyword, in any letter case, takes the keyword's rules.
TEST(EngineConfigBuilder, AGroupNamedLikeTheProxyKeywordTakesItsRules) {
  struct Case {
    const char* name;
    std::vector<std::string> groups;
    std::optional<std::string> target;
  } cases[] = {
      {"upper case", {"Auto", "PROXY"}, "PROXY"},
      {"quick-start spelling", {"Proxy"}, "Proxy"},
      {"exact spelling first", {"proxy", "PROXY"}, "PROXY"},
      {"no such group", {"Auto"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment env;
    EngineInput profile;
    profile.outbounds = {{"a", ServerConfig(testing::hysteria2())}};
    for (const auto& tag : c.groups) {
      PolicyGroup g;
      g.tag = tag;
      g.members = {"a"};
      profile.policyGroups.push_back(g);
    }
    AppConfiguration config;
    config.general.skipProxy.clear();
    config.rules = {{RuleType::domain, "a.example", RulePolicy::Kind::proxy, false},
                    {RuleType::domain, "b.example", RulePolicy::custom("Auto"), false},
                    {RuleType::domain, "c.example", RulePolicy::Kind::direct, false},
                    {RuleType::final, std::nullopt, RulePolicy::Kind::proxy, false}};
    auto built = EB::build(config, std::nullopt, "Config", profile, env);
    std::optional<std::string> autoTag = "Auto";
    EXPECT_EQ(built.rules, (std::vector<RouteRule>{{M::domain, "a.example", A::proxy, c.target},
                                                   {M::domain, "b.example", A::proxy, autoTag},
                                                   {M::domain, "c.example", A::direct, std::nullopt},
                                                   {M::final, std::nullopt, A::proxy, c.target}}));
  }
}

// A stored Lua server runs: its outbound names the script, and the document
// carries the data directory's scripts folder for the engine to read it from.
TEST(EngineConfigBuilder, LuaServersNameTheirScriptAndTheScriptsFolder) {
  auto lua = testing::server(ProxyProtocol::lua, "L", "lua.example.com", 8443);
  lua.pluginOptions = std::map<std::string, std::string>{{"script", "shape.lua"}};
  EngineInput luaHop;
  luaHop.outbounds = {{"Shaped", ServerConfig(lua)}};
  struct Case {
    const char* name;
    std::optional<ProxyServer> server;
    std::optional<EngineInput> profile;
    std::optional<std::filesystem::path> store;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"selected Lua server", lua, std::nullopt, "/data/store", "/data/store/Scripts"},
      {"Lua outbound of a profile", std::nullopt, luaHop, "/data/store", "/data/store/Scripts"},
      {"no Lua outbound", testing::hysteria2(), std::nullopt, "/data/store", std::nullopt},
      {"no data directory", lua, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment env;
    env.store = c.store;
    auto built = EB::build({}, c.server, "Proxy", c.profile, env);
    EXPECT_EQ(built.scriptsFolder, c.folder);
    Json doc = engineDocument(built);
    EXPECT_EQ(doc.contains("scriptsFolder"), c.folder.has_value());
    if (c.folder) {
      EXPECT_EQ(doc["scriptsFolder"], *c.folder);
    }
  }
  auto built = EB::build({}, lua, "Proxy", std::nullopt, FakeEnvironment{});
  Json outbound = engineObject(*built.server);
  EXPECT_EQ(outbound["type"], "lua");
  EXPECT_EQ(outbound["plugin"], "shape.lua");
}

TEST(EngineConfigBuilder, SettingsDefaultsAndOverrides) {
  FakeEnvironment env;
  env.stored.localProxyEnabled = true;
  env.stored.localProxyPort = 0;
  env.stored.dnsDirectSystem = true;
  env.stored.tunnelIPv6Enabled = true;
  AppConfiguration config;
  config.general.dnsServer.clear();
  config.general.dnsDirectSystem = false;
  config.general.alwaysIpAddress = true;
  config.general.alwaysRealIP = {"a.example"};
  config.general.nameserverPolicy = {{" *.Corp.example, +.lan ", {"10.0.0.1"}}};
  auto built = EB::build(config, std::nullopt, "Config", std::nullopt, env);
  EXPECT_EQ(built.dnsServers, (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(built.localProxy.port, 7890);
  EXPECT_TRUE(env.logged("INFO", "Engine config: local proxy port=7890 allowLAN=false"));
  EXPECT_FALSE(built.tunnelOptions.dnsDirectSystem);
  EXPECT_TRUE(built.tunnelOptions.skipHttpHostPort);
  EXPECT_TRUE(built.ipv6);
  EXPECT_EQ(built.alwaysRealIP, (std::vector<std::string>{"*", "a.example"}));
  EXPECT_EQ(built.nameserverPolicy.size(), 2u);
  EXPECT_EQ(built.nameserverPolicy.count("*.corp.example"), 1u);

  env.stored.localProxyPort = 70000;
  env.lines.clear();
  built = EB::build(config, std::nullopt, "Config", std::nullopt, env);
  EXPECT_EQ(built.localProxy.port, 70000);
  EXPECT_FALSE(env.logged("INFO", "local proxy port="));
  EXPECT_EQ(engineDocument(built).count("localProxy"), 0u);
}

TEST(EngineConfigBuilder, LocalProxyLANCredentials) {
  struct Case {
    const char* name;
    bool allowLAN;
    std::string username;
    std::optional<std::string> password;
    bool wantLAN;
    bool wantCredentials;
  };
  const Case cases[] = {
      {"LAN with username and password", true, "u", "secret-pw", true, true},
      {"LAN with username, password not stored", true, "u", std::nullopt, false, false},
      {"LAN without username", true, "", std::nullopt, true, false},
      {"LAN with a password too long for SOCKS5", true, "u", std::string(256, 'p'), false, false},
      {"LAN with a username too long for SOCKS5", true, std::string(256, 'u'), "secret-pw", false, false},
      {"no LAN access", false, "u", "secret-pw", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment env;
    env.stored.localProxyEnabled = true;
    env.stored.localProxyPort = 7890;
    env.stored.localProxyAllowLAN = c.allowLAN;
    env.stored.localProxyUsername = c.username;
    env.stored.localProxyPassword = c.password;
    auto built = EB::build({}, std::nullopt, "Config", std::nullopt, env);
    EXPECT_EQ(built.localProxy.allowLAN, c.wantLAN);
    Json doc = engineDocument(built);
    const Json& proxy = doc["localProxy"];
    EXPECT_EQ(proxy.value("allowLAN", false), c.wantLAN);
    EXPECT_EQ(proxy.contains("password"), c.wantCredentials);
    if (c.wantCredentials) {
      EXPECT_EQ(proxy["username"], "u");
      EXPECT_EQ(proxy["password"], "secret-pw");
    }
    for (const auto& [level, line] : env.lines) EXPECT_EQ(line.find("secret-pw"), std::string::npos) << line;
  }
}

TEST(EngineConfigBuilder, AdBlockFileReplacesTheInlineList) {
  FakeEnvironment env;
  env.adblockPath = "/var/lib/vindleproxy/adblock_domains.txt";
  env.adblockDomains = {"ads.example"};
  auto built = EB::build({}, std::nullopt, "Config", std::nullopt, env);
  Json doc = engineDocument(built);
  EXPECT_EQ(doc["blockDomainsPath"], "/var/lib/vindleproxy/adblock_domains.txt");
  EXPECT_EQ(doc.count("blockDomains"), 0u);
  EXPECT_TRUE(env.logged("INFO", "ad-block on/mmap)"));
}

TEST(EngineConfigBuilder, MapLocalNamesThatLeaveTheFolderAreDropped) {
  FakeEnvironment env;
  AppConfiguration config;
  config.mapLocal = {{"^https://a/", "ok.json", 200, "application/json"},
                     {"^https://b/", "../secret", 200, ""},
                     {"^https://c/", "sub/x.json", 200, ""},
                     {"^https://d/", "..", 200, ""}};
  auto built = EB::build(config, std::nullopt, "Config", std::nullopt, env);
  ASSERT_EQ(built.mapLocal.size(), 1u);
  EXPECT_EQ(built.mapLocal[0].file, "ok.json");
  EXPECT_TRUE(env.logged("WARNING", "../secret"));
}

// An SSH server's user and private key reach the engine's fields for them.
TEST(EngineDocument, SshUserAndPrivateKey) {
  ProxyServer ssh;
  ssh.type = ProxyProtocol::ssh;
  ssh.host = "h";
  ssh.port = 22;
  ssh.uuid = "carol";
  ssh.pluginOptions = std::map<std::string, std::string>{{"ssh-private-key", "KEY"},
                                                         {"ssh-private-key-passphrase", "PHRASE"}};
  Json o = engineObject(ServerConfig(ssh));
  EXPECT_EQ(o["uuid"], "carol");
  EXPECT_EQ(o["privateKey"], "KEY");
  EXPECT_EQ(o["privateKeyPassphrase"], "PHRASE");
  ssh.pluginOptions.reset();
  EXPECT_FALSE(engineObject(ServerConfig(ssh)).contains("privateKey"));
}

TEST(EngineDocument, NonFiniteTimeoutIsReportedNotWritten) {
  EngineConfig config;
  config.scripts = {{"http-request", "^https://a/", "/s.js", "", std::nan(""), false, false, 1}};
  std::string error;
  EXPECT_FALSE(toJSONText(config, &error));
  EXPECT_FALSE(error.empty());
  config.scripts[0].timeout = INFINITY;
  EXPECT_THROW(toJSON(config), JSONEncodingError);
  config.scripts[0].timeout = 5;
  EXPECT_TRUE(toJSONText(config));
}

}  // namespace
}  // namespace vindle::enginehost
