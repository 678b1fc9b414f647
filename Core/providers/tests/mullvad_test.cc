#include <gtest/gtest.h>

#include "providers/mullvad_session.h"
#include "providers/tests/provider_test_support.h"
#include "testing/fake_clock.h"

namespace vindle::providers {
namespace {

using testing::MockReply;
using testing::RecordedRequest;

constexpr const char* kDevice =
    R"({"id":"dev-1","name":"brave fox","pubkey":"cHViMQ==","ipv4_address":"10.64.1.2/32","ipv6_address":"fc00::2/128"})";

class MullvadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f.start());
    f.vendor.route("POST", "/auth/v1/token", [this](const RecordedRequest&) {
      ++tokensIssued;
      return MockReply{200, R"({"access_token":"tok-)" + std::to_string(tokensIssued) +
                                R"(","expiry":"2099-01-01T00:00:00.000Z"})"};
    });
    f.vendor.reply("GET", "/accounts/v1/accounts/me", 200, R"({"id":"acc","expiry":"2099-01-01T00:00:00Z"})");
    f.vendor.reply("POST", "/accounts/v1/devices", 201, kDevice);
  }
  MullvadSession session(const Clock& clock = systemClock()) {
    return MullvadSession(MullvadClient(f.network, f.vendor.url()), f.keychain, f.sink(), clock);
  }

  VendorFixture f;
  int tokensIssued = 0;
};

TEST(MullvadAccountNumber, KeepsDecimalDigitsOfAnyScriptAndDropsOtherNumerics) {
  struct Case {
    const char* name;
    const char* typed;
    const char* sent;
  };
  for (const auto& c : std::vector<Case>{
           {"spaces and dashes", "1234 5678-9012 3456", "1234567890123456"},
           {"Arabic-Indic digits", "\u0661\u0662\u0663", "123"},
           {"fullwidth digits", "\uFF17\uFF18", "78"},
           {"vulgar fraction dropped", "12\u00BD3", "123"},
           {"circled digit dropped", "\u24604", "4"},
           {"Roman numeral dropped", "\u21625", "5"},
           {"no digits", "abc-", ""},
       }) {
    EXPECT_EQ(normalizedMullvadAccountNumber(c.typed), c.sent) << c.name;
  }
  EXPECT_EQ(maskedMullvadAccountNumber("1234567890123456"), "************3456");
}

TEST_F(MullvadTest, SignsInWithDigitsOnlyAndBearerTokenAndStoresTheDevice) {
  auto s = session();
  auto result = s.signIn("1234 5678-9012 3456");
  ASSERT_TRUE(result) << failureOf(result);
  EXPECT_TRUE(std::holds_alternative<MullvadSignedIn>(result.value()));
  auto auth = f.requestsTo("/auth/v1/token");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(parseJSON(auth[0].body)->at("account_number"), "1234567890123456");
  EXPECT_EQ(auth[0].header("Authorization"), std::nullopt);
  auto add = f.requestsTo("/accounts/v1/devices");
  ASSERT_EQ(add.size(), 1u);
  EXPECT_EQ(add[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(add[0].header("Content-Type"), "application/json");
  auto stored = s.storedCredentials();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->accountNumber, "1234567890123456");
  EXPECT_EQ(stored->deviceID, "dev-1");
  EXPECT_EQ(stored->interfaceAddress, "10.64.1.2/32,fc00::2/128");
  EXPECT_EQ(parseJSON(add[0].body)->at("pubkey"), stored->publicKey);
  EXPECT_EQ(stored->privateKey.size(), 44u);
}

TEST_F(MullvadTest, MapsRefusalsByCodeBeforeStatus) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    MullvadError expected;
  };
  using C = MullvadError::Code;
  for (const auto& c : std::vector<Case>{
           {"invalid account", 403, R"({"code":"INVALID_ACCOUNT"})", {C::invalidAccount}},
           {"device limit", 400, R"({"code":"MAX_DEVICES_REACHED"})", {C::deviceLimitReached}},
           {"404 without body", 404, "", {C::deviceNotFound}},
           {"401 with unknown code", 401, R"({"code":"WHATEVER"})", {C::unauthorized}},
           {"500 with code", 500, R"({"code":"OOPS"})", {C::http, 500, "OOPS"}},
           {"503 without body", 503, "", {C::http, 503, std::nullopt}},
       }) {
    f.vendor.reply("GET", "/accounts/v1/accounts/me", c.status, c.body);
    MullvadClient client(f.network, f.vendor.url());
    auto result = client.account(MullvadToken{"t", std::nullopt});
    ASSERT_TRUE(result.error()) << c.name;
    EXPECT_EQ(*result.error(), c.expected) << c.name;
  }
}

TEST_F(MullvadTest, DeviceLimitStoresNothingAndTheAttemptsTokenRemovesADevice) {
  f.vendor.reply("POST", "/accounts/v1/devices", 400, R"({"code":"MAX_DEVICES_REACHED"})");
  f.vendor.reply("GET", "/accounts/v1/devices", 200, std::string("[") + kDevice + "]");
  f.vendor.reply("DELETE", "/accounts/v1/devices/dev%201%2F..", 204, "");
  auto s = session();
  auto result = s.signIn("1234567890123456");
  ASSERT_TRUE(result) << failureOf(result);
  const auto* limit = std::get_if<MullvadDeviceLimit>(&result.value());
  ASSERT_NE(limit, nullptr);
  ASSERT_EQ(limit->devices.size(), 1u);
  EXPECT_EQ(limit->devices[0].name, "brave fox");
  EXPECT_FALSE(s.isSignedIn());

  auto removed = s.removeDevice("dev 1/..");
  EXPECT_TRUE(removed) << failureOf(removed);
  auto deletes = f.requestsTo("/accounts/v1/devices/dev%201%2F..");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(tokensIssued, 1);

  for (const char* bad : {"", ".", ".."}) {
    auto refused = s.removeDevice(bad);
    ASSERT_TRUE(refused.error()) << bad;
    EXPECT_EQ(refused.error()->code, MullvadError::Code::invalidDeviceID);
  }
  EXPECT_EQ(f.vendor.requests().size(), 5u);  // token, account, add, list, delete
}

TEST_F(MullvadTest, ReusesATokenUntilFiveMinutesBeforeExpiryAndKeysItByAccount) {
  testing::FakeClock clock;
  auto s = session(clock);
  MullvadCredentials stored{"1111222233334444", "dev-1", "cHJpdg==", "cHViMQ==", "10.64.1.2/32"};
  f.keychain.store(writeJSON(stored.toJSON()), MullvadSession::kCredentialItem);
  Date now = Date::fromTimePoint(clock.now());

  s.setCachedToken("1111222233334444", MullvadToken{"cached", now.addingSeconds(301)});
  ASSERT_TRUE(s.account());
  EXPECT_EQ(tokensIssued, 0);
  EXPECT_EQ(f.requestsTo("/accounts/v1/accounts/me").back().header("Authorization"), "Bearer cached");

  s.setCachedToken("1111222233334444", MullvadToken{"cached", now.addingSeconds(300)});
  ASSERT_TRUE(s.account());
  EXPECT_EQ(tokensIssued, 1);
  EXPECT_EQ(f.requestsTo("/accounts/v1/accounts/me").back().header("Authorization"), "Bearer tok-1");

  // Another account's valid token is never used for this one.
  s.setCachedToken("1111222233334444", MullvadToken{"stale", now.addingSeconds(10)});
  s.setCachedToken("9999888877776666", MullvadToken{"other-account", std::nullopt});
  ASSERT_TRUE(s.account());
  EXPECT_EQ(f.requestsTo("/accounts/v1/accounts/me").back().header("Authorization"), "Bearer tok-2");
}

TEST_F(MullvadTest, AddsARelayAsAWireGuardServer) {
  f.vendor.reply("GET", "/app/v1/relays", 200, R"({
    "locations": {"se-got": {"country": "Sweden", "city": "Gothenburg"}},
    "wireguard": {"relays": [
      {"hostname": "se-got-wg-001", "location": "se-got", "public_key": "cmVsYXk=", "ipv4_addr_in": "185.213.154.66"},
      {"hostname": "no-address", "public_key": "eA=="},
      {"hostname": "xx-wg-9", "location": "nowhere", "public_key": "cjI=", "ipv4_addr_in": "192.0.2.9", "active": false}
    ]}})");
  auto s = session();
  auto list = s.relayList();
  ASSERT_TRUE(list) << failureOf(list);
  ASSERT_EQ(list->relays.size(), 2u);
  EXPECT_EQ(list->activeRelays().size(), 1u);
  EXPECT_EQ(list->displayName(list->relays[1]), "xx-wg-9");

  auto unsigned_ = s.makeServer(list->relays[0], list.value());
  ASSERT_TRUE(unsigned_.error());
  EXPECT_EQ(unsigned_.error()->code, MullvadError::Code::unauthorized);
  EXPECT_TRUE(f.saved.empty());

  ASSERT_TRUE(s.signIn("1234567890123456"));
  auto server = s.makeServer(list->relays[0], list.value());
  ASSERT_TRUE(server) << failureOf(server);
  ASSERT_EQ(f.saved.size(), 1u);
  const ProxyServer& saved = f.saved[0];
  EXPECT_EQ(saved.type, ProxyProtocol::wireguard);
  EXPECT_EQ(saved.name, "Gothenburg, Sweden (se-got-wg-001)");
  EXPECT_EQ(saved.remark, saved.name);
  EXPECT_EQ(saved.host, "185.213.154.66");
  EXPECT_EQ(saved.port, 51820);
  EXPECT_EQ(saved.wgKeepalive, 25);
  EXPECT_EQ(saved.wgDNS, "10.64.0.1");
  EXPECT_EQ(saved.password, "cmVsYXk=");
  EXPECT_EQ(saved.publicKey, "cmVsYXk=");
  EXPECT_EQ(saved.uuid, s.storedCredentials()->privateKey);
  EXPECT_EQ(saved.wgClientIP, "10.64.1.2/32,fc00::2/128");
  EXPECT_EQ(saved.wgMTU, std::nullopt);
}

TEST_F(MullvadTest, CredentialedRequestsDoNotFollowRedirectsAndUnsetBaseURLSendsNothing) {
  f.vendor.route("GET", "/accounts/v1/accounts/me", [this](const RecordedRequest&) {
    return MockReply{302, "", {{"Location", f.elsewhere.urlAs("localhost", "/accounts/v1/accounts/me")}}};
  });
  MullvadClient client(f.network, f.vendor.url());
  auto result = client.account(MullvadToken{"secret-token", std::nullopt});
  ASSERT_TRUE(result.error());
  EXPECT_EQ(*result.error(), (MullvadError{MullvadError::Code::http, 302, std::nullopt}));
  EXPECT_TRUE(f.elsewhere.requests().empty());

  for (std::optional<std::string> base : {std::optional<std::string>(), std::optional<std::string>("http://127.0.0.1:1")}) {
    MullvadClient unconfigured(f.network, base);
    auto r = unconfigured.authenticate("1234");
    ASSERT_TRUE(r.error());
    EXPECT_EQ(r.error()->code, MullvadError::Code::notConfigured);
  }
}

TEST_F(MullvadTest, SignOutForgetsCredentialsEvenWhenTheServiceFails) {
  auto s = session();
  ASSERT_TRUE(s.signIn("1234567890123456"));
  f.vendor.reply("DELETE", "/accounts/v1/devices/dev-1", 503, "");
  s.signOut();
  EXPECT_FALSE(s.isSignedIn());
  EXPECT_EQ(f.requestsTo("/accounts/v1/devices/dev-1").size(), 1u);
  EXPECT_EQ(s.cachedToken("1234567890123456"), std::nullopt);
}

}  // namespace
}  // namespace vindle::providers
