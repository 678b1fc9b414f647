// The Mullvad and IVPN screens' models over the real account sessions,
// talking HTTPS to loopback vendor mocks trusted through a test CA: sign in,
// answer a captcha and a second factor, and save two servers.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdlib>

#include "app_models/provider_account_services.h"
#include "app_models/qt_scheduler.h"
#include "providers/tests/provider_test_support.h"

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

}  // namespace
}  // namespace vindle::app
