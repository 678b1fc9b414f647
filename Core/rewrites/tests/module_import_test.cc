#include "rewrites/module_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "rewrites/tests/fake_pages.h"
#include "rewrites/tests/script_power_cases.h"
#include "model/rule_line.h"
#include "rewrites/remote_script_store.h"
#include "rewrites/script_powers.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"
#include "support/text.h"
#include "testing/test_directory.h"

namespace vindle::rewrites {
namespace {

// Why a module was refused, for a failure message.
std::string refusalOf(const std::variant<ModulePreview, ModuleRefusal>& prepared) {
  auto* refusal = std::get_if<ModuleRefusal>(&prepared);
  if (!refusal) return "not refused";
  if (!refusal->unreadable) return "nothing usable";
  return "unreadable, kind " + std::to_string(int(refusal->unreadable->kind)) + ": " + refusal->unreadable->message;
}

namespace fs = std::filesystem;

// A store folder of its own per test, with the configuration entries in it.
class ModuleImport : public ::testing::Test {
 protected:
  vindle::testing::TempDirectory temp{"vindle-module-import"};
  const fs::path dir = temp.path();
  storage::AppGroupStore store{"group.test", dir, dir / "suite.plist"};
  storage::ConfigRepository configs{store};
  FakePages web;
};

TEST_F(ModuleImport, PreviewThenApprovedInstall) {
  web.pages["https://cdn.test/fix.js"] = "$done({});";
  const std::string module = R"(name: Fix
http:
  mitm: [api.test]
script:
  - {name: fix, match: ^https://api, type: response, require-body: true}
  - {name: plain, match: ^https://b, type: request}
  - {name: orphan, match: ^https://c, type: request}
script-providers:
  fix: {url: https://cdn.test/fix.js}
  plain: {url: http://cdn.test/plain.js}
)";
  auto prepared = prepareModule(module, "fix.stoverride", web, configs);
  ASSERT_TRUE(std::holds_alternative<ModulePreview>(prepared)) << refusalOf(prepared);
  const auto& preview = std::get<ModulePreview>(prepared);
  ASSERT_EQ(preview.scripts.size(), 1u);
  EXPECT_EQ(preview.scripts[0].sha256, sha256Hex("$done({});"));
  EXPECT_EQ(preview.failedScripts,
            (std::vector<FailedScript>{{"plain", FailedScript::Reason::notDownloaded, "only https addresses are accepted"},
                                       {"orphan", FailedScript::Reason::noProvider, {}}}));
  EXPECT_EQ(preview.hostsAdded, (std::vector<std::string>{"api.test"}));
  EXPECT_TRUE(configs.entries().empty() || configs.entries()[0].configuration.filters.empty());
  EXPECT_FALSE(fs::exists(remoteScriptPath(dir, "https://cdn.test/fix.js")));

  auto installed = installModule(preview, configs, dir);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->scripts, 1u);  // the plain and the orphan hook are not counted
  EXPECT_EQ(installed->hosts, preview.module.mitmHostnames.size());
  EXPECT_EQ(installed->name, preview.module.name);
  auto config = targetConfigEntry(configs).configuration;
  ASSERT_EQ(config.filters.size(), 1u);
  EXPECT_EQ(config.filters[0].type, "http-response");
  EXPECT_TRUE(config.filters[0].requiresBody);
  EXPECT_EQ(config.filters[0].scriptPath, remoteScriptPath(dir, "https://cdn.test/fix.js").string());
  EXPECT_TRUE(config.httpsDecryption.enabled);
  EXPECT_TRUE(fs::exists(config.filters[0].scriptPath));

  auto empty = prepareModule("script-providers:\n  a: {url: https://x/a.js}\n", "m", web, configs);
  EXPECT_EQ(std::get<ModuleRefusal>(empty), ModuleRefusal{});
}

// A copy replaces the one before it whole, private to the store's owner and
// group, with no temporary file left beside it; one that cannot take its
// place (a folder there) leaves nothing either.
TEST_F(ModuleImport, RemoteScriptCopiesReplaceWholeAndLeaveNoTemporaries) {
  const std::string url = "https://cdn.test/copy.js";
  ASSERT_EQ(writeRemoteScript(dir, url, "first();"), remoteScriptPath(dir, url));
  ASSERT_EQ(writeRemoteScript(dir, url, "second();"), remoteScriptPath(dir, url));
  std::ifstream in(remoteScriptPath(dir, url));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second();");
  EXPECT_EQ(fs::status(remoteScriptPath(dir, url)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string blocked = "https://cdn.test/blocked.js";
  fs::create_directories(remoteScriptPath(dir, blocked));
  EXPECT_EQ(writeRemoteScript(dir, blocked, "x"), std::nullopt);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(remoteScriptPath(dir, url).parent_path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{remoteScriptFileName(blocked), remoteScriptFileName(url)}));
}

// A module's consent names each power over the tunnel its hooks' code asks
// for, as a rewrite list's does, and the install grants exactly those; a
// later install of other code from the same address replaces the grant.
TEST_F(ModuleImport, ConsentNamesEachPowerAndGrantsOnlyThose) {
  const std::string url = "https://cdn.test/hook.js";
  const std::string module = "name: Hook\nscript:\n  - {name: hook, match: ^https://api, type: request}\n"
                             "script-providers:\n  hook: {url: " + url + "}\n";
  const PowerCase cases[] = {kStopAndSwitches, kEvaluate, kNoPowers};
  const std::string local = remoteScriptPath(dir, url).string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web.pages[url] = c.code;
    auto prepared = prepareModule(module, "hook.stoverride", web, configs);
    ASSERT_TRUE(std::holds_alternative<ModulePreview>(prepared)) << refusalOf(prepared);
    const auto& preview = std::get<ModulePreview>(prepared);
    ASSERT_EQ(preview.scripts.size(), 1u);
    EXPECT_EQ(preview.scripts[0].powers, c.powers);
    if (&c == &cases[0]) {  // the preview alone grants nothing
      for (const char* power : kEveryPower) EXPECT_FALSE(mayUsePower(store, dir, local, power));
    }
    installModule(preview, configs, dir);
    for (const char* power : kEveryPower) {
      EXPECT_EQ(mayUsePower(store, dir, local, power), asks(c, power)) << power;
      EXPECT_FALSE(mayUsePower(store, dir, remoteScriptPath(dir, "https://cdn.test/other.js").string(), power));
    }
  }
}

// What a module does to all traffic is found before anything is listed:
// the consent says it first.
TEST_F(ModuleImport, PreviewFindsWhatTouchesAllTraffic) {
  struct Row {
    const char* name;
    const char* module;
    ModuleSweep sweep;
  };
  const Row rows[] = {
      {"every host intercepted", "http:\n  mitm:\n    - \"*\"\n    - api.test\n", {true, false, false}},
      {"all IPv4 direct", "rules:\n  - IP-CIDR,0.0.0.0/0,DIRECT\n", {false, true, false}},
      {"all IPv6 direct", "rules:\n  - IP-CIDR6,::/0,DIRECT\n", {false, false, true}},
      {"both, and every host", "http:\n  mitm: \"*\"\nrules:\n  - IP-CIDR,0.0.0.0/0,DIRECT\n  - IP-CIDR6,::/0,DIRECT\n",
       {true, true, true}},
      {"the final rule direct", "rules:\n  - MATCH,DIRECT\n  - FINAL,DIRECT\n", {false, true, true}},
      {"a range is no sweep", "http:\n  mitm: \"*.api.test\"\nrules:\n  - IP-CIDR,0.0.0.0/1,DIRECT\n"
                              "  - IP-CIDR,0.0.0.0/0,REJECT\n",
       {false, false, false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto prepared = prepareModule(r.module, "sweep.stoverride", web, configs);
    ASSERT_TRUE(std::holds_alternative<ModulePreview>(prepared)) << refusalOf(prepared);
    EXPECT_EQ(std::get<ModulePreview>(prepared).sweep, r.sweep);
  }
}

TEST(OverrideModule, BroadDirectOrRejectRules) {
  struct Case {
    RuleType type;
    const char* value;
    RulePolicy policy;
    bool broad;
  };
  const Case cases[] = {
      {RuleType::ipCIDR, "0.0.0.0/0", RulePolicy::Kind::direct, true},
      {RuleType::ipCIDR, "0.0.0.0/1", RulePolicy::Kind::direct, true},
      {RuleType::ipCIDR, "10.0.0.0/8", RulePolicy::Kind::reject, true},
      {RuleType::ipCIDR, "10.0.0.0/9", RulePolicy::Kind::direct, false},
      {RuleType::ipCIDR, "0.0.0.0/abc", RulePolicy::Kind::direct, true},
      {RuleType::ipCIDR, "0.0.0.0/0", RulePolicy::Kind::proxy, false},
      {RuleType::ipCIDR, "0.0.0.0/0", RulePolicy::custom("Streaming"), false},
      {RuleType::ipCIDR6, "2000::/3", RulePolicy::Kind::direct, true},
      {RuleType::ipCIDR6, "2001:db8::/32", RulePolicy::Kind::direct, false},
      {RuleType::final, nullptr, RulePolicy::Kind::direct, true},
      {RuleType::destPort, "443", RulePolicy::Kind::rejectDrop, true},
      {RuleType::network, "udp", RulePolicy::Kind::reject, true},
      {RuleType::domainSuffix, "com", RulePolicy::Kind::direct, true},
      {RuleType::domainSuffix, "bank.com", RulePolicy::Kind::direct, false},
      {RuleType::domainKeyword, "a", RulePolicy::Kind::direct, true},
      {RuleType::domainKeyword, "tracker", RulePolicy::Kind::reject, false},
      {RuleType::domainWildcard, "*", RulePolicy::Kind::direct, true},
      {RuleType::domainWildcard, "*.com", RulePolicy::Kind::direct, true},
      {RuleType::domainWildcard, "*.bank.com", RulePolicy::Kind::direct, false},
  };
  for (const auto& c : cases) {
    RoutingRule rule;
    rule.type = c.type;
    if (c.value) rule.value = c.value;
    rule.policy = c.policy;
    EXPECT_EQ(isBroadDirectOrReject(rule), c.broad) << profileLine(rule);
  }
}

}  // namespace
}  // namespace vindle::rewrites
