#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "enginehost/engine_config_builder.h"
#include "fake_environment.h"
#include "testing/test_directory.h"

namespace vindle::enginehost {
namespace {

using testing::FakeEnvironment;
namespace EB = EngineConfigBuilder;
namespace fs = std::filesystem;

class ScriptFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = vindle::testing::testDirectory("enginehost-scripts");
    fs::create_directories(root_ / "Scripts" / "remote");
    fs::create_directories(root_ / "outside");
    env_.store = root_;
  }
  void TearDown() override { fs::remove_all(root_); }

  Filter filter(std::string type, std::string pattern, std::string path) {
    Filter f;
    f.type = std::move(type);
    f.pattern = std::move(pattern);
    f.scriptPath = std::move(path);
    return f;
  }

  fs::path root_;
  FakeEnvironment env_;
};

TEST_F(ScriptFolder, SelectsConvertsAndResolvesScripts) {
  auto response = filter("HTTP-Response", "^https://api\\.example\\.com/", "tweak.js");
  response.requiresBody = false;
  auto disabled = filter("http-request", "^https://x/", "x.js");
  disabled.enabled = false;
  auto cron = filter("cron", "0 * * * *", "jobs/hourly.js");
  auto remote = filter("http-request", "^https://b\\.example\\.com/", "https://scripts.example/r/fix.js");
  auto selection =
      EB::selectScripts({response, disabled, filter("http-request", "", "a.js"), cron, remote}, env_);
  ASSERT_EQ(selection.scripts.size(), 2u);
  EXPECT_EQ(selection.scripts[0].type, "http-response");
  EXPECT_TRUE(selection.scripts[0].requiresBody);
  EXPECT_EQ(selection.scripts[0].scriptPath, (fs::weakly_canonical(root_ / "Scripts") / "tweak.js").string());
  EXPECT_EQ(fs::path(selection.scripts[1].scriptPath).parent_path(), fs::weakly_canonical(root_ / "Scripts/remote"));
  ASSERT_EQ(selection.cronScripts.size(), 1u);
  EXPECT_EQ(selection.cronScripts[0].name, "hourly.js");
  EXPECT_EQ(selection.cronScripts[0].schedule, "0 * * * *");
}

TEST_F(ScriptFolder, ScriptsOutsideTheFolderAreDropped) {
  std::ofstream(root_ / "outside" / "evil.js") << "x";
  fs::create_symlink(root_ / "outside" / "evil.js", root_ / "Scripts" / "link.js");
  std::ofstream(root_ / "Scripts" / "good.js") << "x";
  const std::vector<std::string> dropped = {"../outside/evil.js", (root_ / "outside/evil.js").string(), "link.js",
                                            "/etc/passwd"};
  for (const auto& path : dropped) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(EB::resolveScriptPath(path, env_));
  }
  EXPECT_TRUE(env_.logged("WARNING", "outside the script folder"));
  EXPECT_TRUE(EB::resolveScriptPath((root_ / "Scripts" / "good.js").string(), env_));
  FakeEnvironment noStore;
  EXPECT_FALSE(EB::resolveScriptPath("a.js", noStore));
}

TEST(Interception, HostsFromPatternsAndSafeDefaults) {
  EXPECT_EQ(EB::hostnamesInPattern("^https?:\\/\\/API\\.Example\\.com\\/v1"),
            std::vector<std::string>{"api.example.com"});
  ScriptConfig script{"http-request", "^https://api\\.example\\.com/", "/s.js", "", 5, false, false, 1};

  FakeEnvironment env;
  auto hosts = EB::interceptionHosts({true, {"api.example.com"}}, {script}, env);
  EXPECT_EQ(hosts.hostnames, std::vector<std::string>{"api.example.com"});
  EXPECT_TRUE(hosts.requested);
  EXPECT_TRUE(env.logged("INFO", "Engine config: 1 script(s); MitM hosts += 1"));

  // Decryption off: the scripts intercept only what they name.
  hosts = EB::interceptionHosts({false, {"*"}}, {script}, env);
  EXPECT_EQ(hosts.hostnames, std::vector<std::string>{"api.example.com"});

  hosts = EB::interceptionHosts({false, {"a.example"}}, {}, env);
  EXPECT_FALSE(hosts.requested);

  env.lines.clear();
  hosts = EB::interceptionHosts({true, {}}, {}, env);
  EXPECT_TRUE(hosts.requested);
  EXPECT_TRUE(hosts.hostnames.empty());
  EXPECT_TRUE(env.logged("WARNING", "nothing will be decrypted"));
  EXPECT_FALSE(interceptionHostMatches(hosts.hostnames, "any.example.com"));

  hosts = EB::interceptionHosts({true, {"rr1.googlevideo.com", "-r2.googlevideo.com", "a.example"}}, {}, env);
  EXPECT_EQ(hosts.hostnames, (std::vector<std::string>{"-r2.googlevideo.com", "a.example"}));
  EXPECT_TRUE(env.logged("INFO", "not decrypting bulk-media CDN host(s) rr1.googlevideo.com"));
}

TEST(Interception, HostMatching) {
  EXPECT_FALSE(interceptionHostMatches({}, "a.example"));
  EXPECT_TRUE(interceptionHostMatches({"*"}, "a.example"));
  EXPECT_TRUE(interceptionHostMatches({"*.example.com"}, "API.example.com"));
  EXPECT_FALSE(interceptionHostMatches({"*.example.com"}, "example.com"));
  EXPECT_FALSE(interceptionHostMatches({"-a.example.com", "*.example.com"}, "a.example.com"));
  EXPECT_TRUE(interceptionHostMatches({"a.example.com"}, "a.example.com."));
}

TEST(Interception, QuicBlockRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"*.example.com", "DOMAIN-SUFFIX,example.com"}, {"api.example.com", "DOMAIN,api.example.com"},
      {"192.0.2.1", "IP-CIDR,192.0.2.1/32"},         {"2001:db8::1", "IP-CIDR6,2001:db8::1/128"},
      {"google*", "DOMAIN-WILDCARD,google*"},        {"co.uk*", ""},
      {"app*", ""},                                  {"localhost", ""},
      {"-api.example.com", ""},
  };
  for (const auto& [entry, expected] : cases) {
    SCOPED_TRACE(entry);
    auto rules = EB::quicBlockRules({entry});
    if (expected.empty()) {
      EXPECT_TRUE(rules.empty());
    } else {
      ASSERT_EQ(rules.size(), 1u);
      EXPECT_EQ(rules[0].value, "AND,((NETWORK,udp),(DEST-PORT,443),(" + expected + "))");
      EXPECT_EQ(rules[0].action, RouteRule::Action::reject);
    }
  }
  EXPECT_EQ(EB::quicBlockRules({"a.example", "b.example", "a.example"}).size(), 2u);
}

TEST(Interception, IsIPAddress) {
  EXPECT_TRUE(EB::isIPAddress("255.0.10.1"));
  EXPECT_FALSE(EB::isIPAddress("256.0.0.1"));
  EXPECT_FALSE(EB::isIPAddress("1.2.3"));
  EXPECT_FALSE(EB::isIPAddress("1..2.3"));
  EXPECT_TRUE(EB::isIPAddress("fe80::1"));
  EXPECT_FALSE(EB::isIPAddress("fe80::g"));
}

TEST(ProfileRules, Conversion) {
  using M = RouteRule::MatchType;
  using A = RouteRule::Action;
  FakeEnvironment env;
  env.ruleSets["https://lists.example/set.txt"] = {"a.example", "b.example"};
  struct Case {
    RoutingRule rule;
    std::vector<RouteRule> expected;
  };
  const std::vector<Case> cases = {
      {{RuleType::domainSuffix, "example", RulePolicy::custom("Streaming"), false},
       {{M::domainSuffix, "example", A::proxy, "Streaming"}}},
      {{RuleType::geoip, "CN", RulePolicy(RulePolicy::Kind::direct), false}, {{M::geoip, "cn", A::direct, {}}}},
      {{RuleType::network, "UDP", RulePolicy(RulePolicy::Kind::rejectDrop), false},
       {{M::network, "udp", A::rejectDrop, {}}}},
      {{RuleType::srcIP, "10.0.0.0/8", RulePolicy(RulePolicy::Kind::proxy), false},
       {{M::srcIPCIDR, "10.0.0.0/8", A::proxy, {}}}},
      {{RuleType::processPath, "/bin/x", RulePolicy(RulePolicy::Kind::proxy), false}, {}},
      {{RuleType::geosite, "cn", RulePolicy(RulePolicy::Kind::proxy), false}, {}},
      {{RuleType::final, "ignored", RulePolicy(RulePolicy::Kind::proxy), false}, {{M::final, {}, A::proxy, {}}}},
      {{RuleType::domain, std::nullopt, RulePolicy(RulePolicy::Kind::proxy), false}, {}},
      {{RuleType::ruleSet, "https://lists.example/set.txt", RulePolicy::custom("X"), false},
       {{M::domainSuffix, "a.example", A::proxy, "X"}, {M::domainSuffix, "b.example", A::proxy, "X"}}},
      {{RuleType::ruleSet, "https://lists.example/none.txt", RulePolicy(RulePolicy::Kind::proxy), false}, {}},
      {{RuleType::domainSet, "HTTPS://lists.example/none.txt", RulePolicy(RulePolicy::Kind::proxy), false}, {}},
      {{RuleType::domainSet, "ads", RulePolicy(RulePolicy::Kind::reject), false}, {{M::domainSet, "ads", A::reject, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.rule.type)) + " " + c.rule.value.value_or(""));
    EXPECT_EQ(EB::convertRule(c.rule, env), c.expected);
  }
}

TEST(ProfileRules, SkipProxyEntries) {
  using M = RouteRule::MatchType;
  const std::vector<std::tuple<std::string, M, std::string>> cases = {
      {"192.168.0.0/16", M::ipCIDR, "192.168.0.0/16"}, {"fe80::/10", M::ipCIDR6, "fe80::/10"},
      {"10.1.2.3", M::ipCIDR, "10.1.2.3/32"},          {"::1", M::ipCIDR6, "::1/128"},
      {"999.1.1.1", M::ipCIDR, "999.1.1.1/32"},        {"localhost", M::domainSuffix, "localhost"},
      {"*.local", M::domainSuffix, "*.local"},         {"host:8080", M::domainSuffix, "host:8080"},
  };
  for (const auto& [entry, type, value] : cases) {
    SCOPED_TRACE(entry);
    auto r = EB::skipProxyRule(entry);
    EXPECT_EQ(r.matchType, type);
    EXPECT_EQ(r.value, value);
    EXPECT_EQ(r.action, RouteRule::Action::direct);
  }
}

}  // namespace
}  // namespace vindle::enginehost
