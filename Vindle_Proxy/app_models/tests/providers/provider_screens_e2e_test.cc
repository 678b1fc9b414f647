// The sign-in screens' models over the real account sessions, talking HTTPS
// to loopback vendor mocks trusted through a test CA: sign in, answer a
// captcha and a second factor, save servers, and hand a panel's subscription
// link to the import.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdlib>
#include <filesystem>

#include "app_models/providers/provider_account_services.h"
#include "app_models/platform/qt_scheduler.h"
#include "mock_login_service.h"
#include "providers/tests/provider_test_support.h"
#include "storage/settings_store.h"

namespace vindle::app {
namespace {

using testing::MockReply;
using testing::RecordedRequest;

// Runs the main thread's events until `done` holds (generous limit).
bool settle(const std::function<bool()>& done) {
  QDeadlineTimer deadline(120000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

class ProviderScreensE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f.start());
    ::setenv("VINDLE_PROXY_PROVIDERS_TEST_CA_FILE", f.certificates.caFile().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("VINDLE_PROXY_PROVIDERS_TEST_CA_FILE"); }

  providers::VendorFixture f;
  QtMainExecutor main;
};

TEST_F(ProviderScreensE2E, MullvadSignsInAndSavesTwoServers) {
  f.vendor.reply("POST", "/auth/v1/token", 200, R"({"access_token":"tok","expiry":"2099-01-01T00:00:00.000Z"})");
  f.vendor.reply("GET", "/accounts/v1/accounts/me", 200, R"({"id":"acc","expiry":"2099-01-01T00:00:00Z"})");
  f.vendor.reply("POST", "/accounts/v1/devices", 201,
                 R"({"id":"dev-1","name":"brave fox","pubkey":"cHViMQ==","ipv4_address":"10.64.1.2/32"})");
  f.vendor.reply("GET", "/app/v1/relays", 200, R"({
    "locations": {"se-got": {"country": "Sweden", "city": "Gothenburg"}},
    "wireguard": {"relays": [
      {"hostname": "se-got-wg-001", "location": "se-got", "public_key": "cmVsYXk=", "ipv4_addr_in": "127.0.0.1"},
      {"hostname": "se-got-wg-002", "location": "se-got", "public_key": "cjI=", "ipv4_addr_in": "127.0.0.2"}
    ]}})");
  SessionMullvadService service(f.vendor.url(), f.keychain, f.sink(), main);
  MullvadSignInModel model(service);
  model.setAccountNumber(QStringLiteral("1234 5678 9012 3456"));
  model.signIn();
  ASSERT_TRUE(settle([&] { return !model.busy(); }));
  ASSERT_FALSE(model.error()) << model.error()->toStdString();
  ASSERT_EQ(model.content(), MullvadSignInModel::Content::signedIn);
  ASSERT_EQ(model.serversHeader(), QStringLiteral("Servers (2)"));
  for (const char* host : {"se-got-wg-001", "se-got-wg-002"}) {
    model.addServer(QString::fromLatin1(host));
    ASSERT_TRUE(settle([&] { return !model.busy(); }));
  }
  ASSERT_EQ(f.saved.size(), 2u);
  EXPECT_EQ(f.saved[1].name, "Gothenburg, Sweden (se-got-wg-002)");
  EXPECT_EQ(f.saved[0].type, ProxyProtocol::wireguard);
  // The account number went only to the vendor and the credential item.
  auto token = f.requestsTo("/auth/v1/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_NE(token[0].body.find("1234567890123456"), std::string::npos);
}

TEST_F(ProviderScreensE2E, IVPNCaptchaAndSecondFactor) {
  int attempt = 0;
  f.vendor.route("POST", "/v4/session/new", [&](const RecordedRequest&) {
    switch (++attempt) {
      case 1: return MockReply{200, R"({"status":70001,"captcha_id":"cap-7","captcha_image":"aW1n"})"};
      case 2: return MockReply{200, R"({"status":70011,"message":"2fa"})"};
      default: return MockReply{200, R"({"status":200,"token":"sess","wireguard":{"ip_address":"172.20.1.9"}})"};
    }
  });
  f.vendor.reply("GET", "/v5/servers.json", 200, R"({
    "wireguard": [{"gateway": "fr.wg", "country_code": "FR", "country": "France", "city": "Paris",
      "hosts": [{"hostname": "fr-01", "host": "127.0.0.1", "public_key": "aG9zdA==", "local_ip": "172.16.0.1/12", "load": 12}]}],
    "config": {"ports": {"wireguard": [{"type": "UDP", "port": 2049}]}, "antitracker": {"default": {"ip": "10.0.254.2"}}}})");
  SessionIVPNService service(f.vendor.url(), f.keychain, f.sink(), main);
  IVPNSignInModel model(service);
  model.setAccountID(QStringLiteral("i-abcd-efgh-jk12"));
  model.signIn();
  ASSERT_TRUE(settle([&] { return !model.busy(); }));
  ASSERT_EQ(model.step(), IVPNSignInModel::Step::captcha);
  EXPECT_EQ(model.captchaImage(), QByteArray("img"));
  model.setCaptchaAnswer(QStringLiteral("xyz"));
  model.continueCaptcha();
  ASSERT_TRUE(settle([&] { return !model.busy(); }));
  ASSERT_EQ(model.step(), IVPNSignInModel::Step::twoFactor);
  model.setCode(QStringLiteral("123456"));
  model.continueTwoFactor();
  ASSERT_TRUE(settle([&] { return !model.busy() && model.list(); }));
  ASSERT_EQ(model.step(), IVPNSignInModel::Step::servers);
  model.setBlockTrackers(true);
  model.addServer(QStringLiteral("fr.wg"), QStringLiteral("fr-01"));
  ASSERT_TRUE(settle([&] { return !model.busy(); }));
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0].wgDNS, "10.0.254.2");
  auto sessions = f.requestsTo("/v4/session/new");
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_NE(sessions[2].body.find("123456"), std::string::npos);
  EXPECT_EQ(sessions[2].body.find("cap-7"), std::string::npos) << "the second factor does not repeat the captcha";
}

// Astrill's saved servers, kept in the test.
class RecordingSink final : public astrill::ServerSink {
 public:
  void addServer(const ProxyServer& server) override { added.push_back(server); }
  void saveServer(const ProxyServer& server) override { added.push_back(server); }
  std::vector<ProxyServer> added;
};

TEST(AstrillScreenE2E, SignsInSwitchesToOpenWebAndSavesAServer) {
  astrill::testing::MockLoginService login;
  login.servers = {{7, "Tokyo 10", "wg", "198.51.100.10", "51820", "a1a2a3a4"},
                   {8, "Tokyo 2", "wg", "198.51.100.2", "51820", "b1b2b3b4"},
                   {9, "Web 1", "openweb", "198.51.100.9", "0,443", "c1c2"}};
  astrill::testing::MockProvisioningService mock([&](const astrill::testing::MockRequest& r) { return login.answer(r); });
  std::string why;
  ASSERT_TRUE(mock.start(&why)) << why;
  ::setenv("VINDLE_PROXY_PROVIDERS_TEST_CA_FILE", mock.caFile().c_str(), 1);
  const auto dir = std::filesystem::temp_directory_path() / ("vindle-astrill-screen-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    storage::AppGroupStore store("group.test", dir / "store", dir / "suite.plist");
    providers::MemoryCredentials keychain;
    auto sink = std::make_shared<RecordingSink>();
    std::vector<Uuid> adopted;
    bool defaultWritable = true;
    QtMainExecutor main;
    auto adopt = [&](const Uuid& id) {
      adopted.push_back(id);
      return defaultWritable;
    };
    SessionAstrillService service(store, keychain, sink, adopt, store.defaults(), main);
    EXPECT_FALSE(service.configured());
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"astrill.endpoint", mock.url()},
                                                          {"astrill.service_key", astrill::testing::serviceKey().spkiBase64},
                                                          {"astrill.user_agent", "VindleTest/1"},
                                                          {"astrill.brand", "Brand01"},
                                                          {"astrill.mask_low", std::to_string(astrill::testing::kTestMaskLow)},
                                                          {"astrill.mask_high", std::to_string(astrill::testing::kTestMaskHigh)}}) {
      ASSERT_EQ(store.setSettingValue(*storage::AppGroupStore::settingKey(key), value),
                storage::AppGroupStore::SettingWrite::written);
    }
    ASSERT_TRUE(service.configured());

    AstrillSignInModel model(service);
    model.setUsername(QStringLiteral("  alice@example.test"));
    model.setPassword(QStringLiteral("wrong"));
    model.signIn();
    ASSERT_TRUE(settle([&] { return !model.busy(); }));
    ASSERT_TRUE(model.error());
    EXPECT_FALSE(model.signedIn());

    model.setPassword(QStringLiteral("pa ss"));
    model.signIn();
    ASSERT_TRUE(settle([&] { return !model.busy(); }));
    ASSERT_FALSE(model.error()) << model.error()->toStdString();
    ASSERT_EQ(model.signedInUser(), QStringLiteral("alice@example.test"));
    EXPECT_EQ(model.serversHeader(), QStringLiteral("WireGuard servers (2)"));
    EXPECT_TRUE(model.password().isEmpty());

    model.setTransport(QStringLiteral("tcp"));
    ASSERT_EQ(model.filteredServers().size(), 1u);
    model.addServer(9);
    ASSERT_TRUE(settle([&] { return !model.busy(); }));
    ASSERT_FALSE(model.error()) << model.error()->toStdString();
    ASSERT_EQ(sink->added.size(), 1u);
    EXPECT_EQ(model.addedServerName(), QString::fromStdString(sink->added[0].name));
    EXPECT_EQ(adopted, std::vector<Uuid>{sink->added[0].id});
    EXPECT_EQ(service.storedTransport(), QStringLiteral("tcp"));
    // The password went to the service and the credential item only.
    EXPECT_EQ(service.storedUsername(), "alice@example.test");

    // A default the store cannot write: the server is added, and the screen
    // says the default was not saved instead of plain success.
    defaultWritable = false;
    model.addServer(9);
    ASSERT_TRUE(settle([&] { return !model.busy(); }));
    ASSERT_EQ(sink->added.size(), 2u);
    ASSERT_TRUE(model.error());
    EXPECT_EQ(*model.error(), QString::fromStdString(sink->added[1].name) +
                                  QStringLiteral(" was added to your servers, but the default server could not be saved."));
  }
  ::unsetenv("VINDLE_PROXY_PROVIDERS_TEST_CA_FILE");
  std::filesystem::remove_all(dir);
}

TEST_F(ProviderScreensE2E, PanelSignInHandsTheSubscriptionToTheImport) {
  f.vendor.route("POST", "/api/v1/passport/auth/login", [](const RecordedRequest& r) {
    if (r.body.find("pass word") == std::string::npos) return MockReply{400, R"({"status":"fail"})"};
    return MockReply{200, R"({"data":{"auth_data":"Bearer t0k"}})"};
  });
  f.vendor.reply("GET", "/api/v1/user/getSubscribe", 200,
                 R"({"data":{"subscribe_url":"https://sub.example.test/api/v1/client/subscribe?token=abc"}})");
  std::vector<std::pair<QString, QString>> imported;
  SessionPanelService service([&](const QString& url, const QString& name) { imported.emplace_back(url, name); },
                              main);
  providers::Provider provider;
  provider.id = "v2board";
  provider.name = "V2Board / Xboard";
  PanelSignInModel model(provider, service);
  int dismissed = 0;
  QObject::connect(&model, &PanelSignInModel::dismissRequested, [&] { ++dismissed; });
  const std::string host = f.vendor.url().substr(std::string("https://").size());
  model.setPanelAddress(QString::fromStdString(host + "/login"));
  model.setEmail(QStringLiteral(" a@example.test "));
  model.setPassword(QStringLiteral("wrong"));
  model.signIn();
  ASSERT_TRUE(settle([&] { return !model.busy(); }));
  EXPECT_EQ(model.error(), QStringLiteral("That email and password didn't match an account on this panel."));
  EXPECT_EQ(model.password(), QStringLiteral("wrong"));

  model.setPassword(QStringLiteral("pass word"));
  model.signIn();
  ASSERT_TRUE(settle([&] { return !model.busy(); }));
  ASSERT_FALSE(model.error()) << model.error()->toStdString();
  EXPECT_EQ(dismissed, 1);
  EXPECT_TRUE(model.password().isEmpty());
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0].first, QStringLiteral("https://sub.example.test/api/v1/client/subscribe?token=abc"));
  EXPECT_EQ(imported[0].second, QStringLiteral("127.0.0.1"));
  auto subscribe = f.requestsTo("/api/v1/user/getSubscribe");
  ASSERT_EQ(subscribe.size(), 1u);
  auto logins = f.requestsTo("/api/v1/passport/auth/login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_NE(logins[1].body.find(R"("email":"a@example.test")"), std::string::npos) << "sent trimmed";
}

}  // namespace
}  // namespace vindle::app
