// The Shield screens' models over the real stores, probe and downloads:
// nginx serves streaming pages and regional lists over https on loopback
// with a throw-away CA, trusted through the same settings the terminal
// program takes. What the screens show must equal what `vindleproxy` says
// about the same store. Each case runs twice: with the test's own shared
// directory, and re-run in private mount and network namespaces with the
// product's real default paths (a fresh HOME, /var/lib/vindleproxy on a
// private tmpfs).
#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/shield/shield_store.h"
#include "app_models/testing/fakes.h"
#include "core_services/core_services.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"
#include "storage_fixture.h"
#include "support/json.h"
#include "testing/child_process.h"
#include "testing/local_nginx.h"

namespace vindle::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultsFlag = "VINDLE_SHIELD_E2E_DEFAULTS";

bool inDefaultsRun() { return std::getenv(kDefaultsFlag) != nullptr; }

std::string cli(const std::string& arguments) {
  int status = 0;
  std::string out = vindle::testing::shell("(" + std::string(VINDLE_CLI) + " " + arguments + " 2>/dev/null)", &status);
  EXPECT_EQ(status, 0) << arguments << ": " << out;
  return out;
}

// The pages and lists the probe and the regional fetch read.
bool startNginx(vindle::testing::LocalNginx& nginx, const fs::path& www, std::string* why) {
  fs::create_directories(www);
  std::ofstream(www / "openai.list") << "DOMAIN-SUFFIX,openai.com\nDOMAIN,chat.openai.com\n# a comment\n"
                                        "DOMAIN-KEYWORD,openai\n";
  fs::permissions(www, fs::perms(0755));
  fs::permissions(www / "openai.list", fs::perms(0644));
  nginx.serveFiles(www);
  nginx.addServerConfig(
      "  location = /premium { add_header X-Country-Code DE; return 200 \"YouTube Premium\"; }\n"
      "  location = /iplayer { return 403; }\n"
      "  location = /title/70143836 { return 200 \"Sorry, you seem to be using an unblocker or PROXY.\"; }\n"
      "  location = /forbidden { return 403; }\n");
  return nginx.start(why);
}

void trustNginx(const vindle::testing::LocalNginx& nginx) {
  ::setenv("VINDLE_STREAMING_TEST_BASE_URL", nginx.https("").c_str(), 1);
  ::setenv("VINDLE_STREAMING_TEST_CA_FILE", nginx.caFile().c_str(), 1);
  ::setenv("VINDLE_RULES_TEST_CA_FILE", nginx.caFile().c_str(), 1);
}

// -- the cases ---------------------------------------------------------------

void streamingCheckEqualsTheTerminalProgram() {
  ProbeStreamingChecker checker;
  testing::FakeConnection connection;
  connection.publish(ConnectionStatus::connected);
  StreamingCheckModel model(checker, connection);
  model.run();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.hasRun(); }, 120000));
  Json expected = Json::parse(cli("streaming-check --json"));
  ASSERT_EQ(model.results().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& r = model.results()[i];
    const auto& e = expected[i];
    EXPECT_EQ(r.serviceID.toStdString(), e["service"].get<std::string>());
    const char* names[] = {"available", "unavailable", "blocked", "inconclusive"};
    EXPECT_EQ(names[int(r.status)], e["status"].get<std::string>()) << e.dump();
    EXPECT_EQ(r.region ? r.region->toStdString() : std::string(), e.value("region", std::string())) << e.dump();
  }
  // The pages nginx serves give more than one answer.
  EXPECT_EQ(StreamingCheckModel::row(model.results()[2]).statusLabel, "Works");
  EXPECT_EQ(model.results()[2].region, QStringLiteral("DE"));
  EXPECT_EQ(model.results()[3].status, StreamingStatus::blocked);
}

void regionalFetchStoresPoliciesAndCounts(const vindle::testing::LocalNginx& nginx) {
  auto& store = CoreServiceAccess::process().settings();
  StoreShieldServices services(store, CoreServiceAccess::process().configs());
  ASSERT_TRUE(
      store.setRegionalURLs({{"openai", nginx.https("/files/openai.list")}, {"telegram", nginx.https("/forbidden")}}));
  RegionalRulesModel model(services);
  model.reload();
  ASSERT_GE(model.services().size(), 2u);
  for (int i = 2; i < int(model.services().size()); ++i) model.setServiceEnabled(i, false);
  model.setServiceEnabled(0, true);
  model.setServiceEnabled(1, true);
  model.setPolicy(0, QStringLiteral("Direct"));
  model.updateNow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isUpdating(); }, 120000));
  EXPECT_EQ(model.updateResult(), QStringLiteral("Failed to fetch rules for Telegram."));
  EXPECT_EQ(store.regionalRuleCount(), 3);
  EXPECT_EQ(model.ruleCount(), 3);
  EXPECT_TRUE(model.lastUpdated());
  EXPECT_EQ(store.regionalPolicies().at("openai"), "Direct");
  EXPECT_EQ(store.regionalServices(), (std::vector<std::string>{"openai", "telegram"}));
  // The terminal program's update reads the same choices and keeps the count.
  int status = 0;
  std::string out = vindle::testing::shell(std::string(VINDLE_CLI) + " rules update 2>&1", &status);
  EXPECT_NE(out.find("Failed to fetch rules for Telegram."), std::string::npos) << out;
  EXPECT_EQ(store.regionalRuleCount(), 3);
  // A refused download keeps the stored copy.
  ASSERT_TRUE(store.setRegionalURLs({{"openai", nginx.https("/forbidden")}, {"telegram", nginx.https("/forbidden")}}));
  model.updateNow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isUpdating(); }, 120000));
  EXPECT_EQ(model.updateResult(),
            QStringLiteral("Failed to fetch rules for OpenAI. Failed to fetch rules for Telegram."));
  EXPECT_EQ(store.regionalRuleCount(), 3);
}

void screensAndRulesListAgree() {
  auto& store = CoreServiceAccess::process().settings();
  StoreShieldServices services(store, CoreServiceAccess::process().configs());
  RuleStoreModel packs(services, std::nullopt);
  EXPECT_TRUE(packs.togglePack(QStringLiteral("block-ads")));
  EXPECT_TRUE(packs.togglePack(QStringLiteral("unblock-whatsapp")));
  EXPECT_FALSE(packs.togglePack(QStringLiteral("block-ads")));
  testing::FakeServerStore servers;
  testing::FakeScheduler clock;
  StreamingModeModel presets(services, servers, clock);
  presets.toggle(QStringLiteral("netflix"));
  // Added by the terminal program: the screens show it when they come back.
  cli("rules add pack region-ir-direct");
  packs.reload();
  Json listed = Json::parse(cli("rules list --json"));
  int installed = 0;
  for (const auto& p : listed["packs"]) {
    const bool on = p["installed"].get<bool>();
    installed += on ? 1 : 0;
    EXPECT_EQ(packs.isInstalled(QString::fromStdString(p["id"].get<std::string>())), on) << p.dump();
  }
  EXPECT_EQ(installed, 2);
  for (const auto& p : listed["streaming"])
    EXPECT_EQ(presets.isApplied(QString::fromStdString(p["id"].get<std::string>())), p["installed"].get<bool>())
        << p.dump();
  ShieldHubModel hub(services, [](const QString&) { return true; });
  EXPECT_EQ(hub.status().installedPacks, 2);
  // The rules went into the configuration entry in use.
  auto entries = CoreServiceAccess::process().configs().entries();
  ASSERT_FALSE(entries.empty());
}

// -- with the test's shared directory ------------------------------------------

class ShieldEndToEnd : public storage::testing::StorageTest {
 protected:
  void SetUp() override {
    if (inDefaultsRun()) GTEST_SKIP() << "the defaults run has its own cases";
    if (!vindle::testing::LocalNginx::available()) GTEST_SKIP() << "nginx is needed";
    StorageTest::SetUp();
    std::string why;
    ASSERT_TRUE(startNginx(nginx_, root() / "www", &why)) << why;
    trustNginx(nginx_);
  }
  vindle::testing::LocalNginx nginx_;
};

TEST_F(ShieldEndToEnd, StreamingCheckOnTheScreenEqualsTheTerminalProgram) { streamingCheckEqualsTheTerminalProgram(); }
TEST_F(ShieldEndToEnd, RegionalFetchStoresPoliciesAndCountsAndNamesARefusal) {
  regionalFetchStoresPoliciesAndCounts(nginx_);
}
TEST_F(ShieldEndToEnd, ScreensAndRulesListAgree) { screensAndRulesListAgree(); }

// -- with the product's real defaults --------------------------------------------

// Run by RealDefaults.AllCasesInPrivateNamespaces only.
TEST(ShieldRealDefaults, AllCases) {
  if (!inDefaultsRun()) GTEST_SKIP() << "run inside the private namespaces";
  vindle::testing::LocalNginx nginx;
  std::string why;
  ASSERT_TRUE(startNginx(nginx, fs::path(std::getenv("HOME")) / "www", &why)) << why;
  trustNginx(nginx);
  EXPECT_EQ(storage::SystemExtensionContainer::directoryURL(), fs::path("/var/lib/vindleproxy"));
  streamingCheckEqualsTheTerminalProgram();
  regionalFetchStoresPoliciesAndCounts(nginx);
  screensAndRulesListAgree();
}

TEST(RealDefaults, AllCasesInPrivateNamespaces) {
  if (inDefaultsRun()) GTEST_SKIP();
  if (!vindle::testing::LocalNginx::available()) GTEST_SKIP() << "nginx is needed";
  if (::geteuid() != 0) GTEST_SKIP() << "private mount namespaces need root";
  char pattern[] = "/tmp/vindle-shield-defaults-XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  fs::permissions(home, fs::perms(0755));
  // /var/lib on a tmpfs of its own (a mount over a machine's
  // /var/lib/vindleproxy alone goes when the folder is removed there), loopback up,
  // a fresh HOME and none of the path switches.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string script =
      "ip link set lo up && "
      "mount -t tmpfs tmpfs /var/lib && "
      "exec env -u VINDLE_PROXY_INSTALL_DIRECTORY -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR "
      "HOME=" + home.string() + " " + kDefaultsFlag + "=1 QT_QPA_PLATFORM=offscreen " + self +
      " --gtest_filter=ShieldRealDefaults.AllCases";
  int status = 0;
  const std::string out =
      vindle::testing::shell("unshare -m -n --propagation private sh -c '" + script + "' 2>&1", &status);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
}  // namespace vindle::app
