#include <gtest/gtest.h>

#include "providers/ivpn_session.h"
#include "providers/mullvad_session.h"
#include "providers/tests/provider_test_support.h"

namespace vindle::providers {
namespace {

using testing::MockReply;
using testing::RecordedRequest;

class IVPNTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(f.start()); }
  IVPNSession session() { return IVPNSession(IVPNClient(f.network, f.vendor.url()), f.keychain, f.sink()); }
  VendorFixture f;
};

TEST_F(IVPNTest, CaptchaAndSecondFactorAreStepsAndEachAttemptSendsANewKey) {
  int attempt = 0;
  f.vendor.route("POST", "/v4/session/new", [&](const RecordedRequest&) {
    switch (++attempt) {
      case 1: return MockReply{200, R"({"status":70001,"captcha_id":"cap-7","captcha_image":"aW1n"})"};
      case 2: return MockReply{200, R"({"status":70011,"message":"2fa"})"};
      default:
        return MockReply{200, R"({"status":200,"token":"sess-tok","vpn_username":"u","wireguard":{"ip_address":"172.20.1.9"}})"};
    }
  });
  auto s = session();
  auto first = s.signIn({" I-ABCD EFGH\n"});
  ASSERT_TRUE(first) << failureOf(first);
  const auto* captcha = std::get_if<IVPNCaptcha>(&first.value());
  ASSERT_NE(captcha, nullptr);
  EXPECT_EQ(captcha->captchaID, "cap-7");
  EXPECT_EQ(captcha->captchaImage, "aW1n");
  EXPECT_FALSE(s.isSignedIn());

  auto second = s.signIn({"i-abcdefgh", "cap-7", "xyz"});
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<IVPNTwoFactor>(second.value()));
  EXPECT_FALSE(s.isSignedIn());

  auto third = s.signIn({"i-abcdefgh", std::nullopt, "xyz", "123456"});
  ASSERT_TRUE(third);
  const auto* signedIn = std::get_if<IVPNSignedIn>(&third.value());
  ASSERT_NE(signedIn, nullptr);
  EXPECT_EQ(signedIn->credentials.interfaceAddress, "172.20.1.9/32");
  EXPECT_EQ(s.storedCredentials(), signedIn->credentials);

  auto sent = f.requestsTo("/v4/session/new");
  ASSERT_EQ(sent.size(), 3u);
  auto b1 = *parseJSON(sent[0].body), b2 = *parseJSON(sent[1].body), b3 = *parseJSON(sent[2].body);
  EXPECT_EQ(b1["username"], "i-abcdefgh");
  EXPECT_FALSE(b1.contains("captcha_id"));
  EXPECT_EQ(b2["captcha_id"], "cap-7");
  EXPECT_EQ(b2["captcha"], "xyz");
  EXPECT_FALSE(b3.contains("captcha"));  // an answer without its id sends neither
  EXPECT_EQ(b3["confirmation"], "123456");
  EXPECT_NE(b1["wg_public_key"], b2["wg_public_key"]);
  EXPECT_NE(b2["wg_public_key"], b3["wg_public_key"]);
  EXPECT_EQ(b3["wg_public_key"], signedIn->credentials.publicKey);
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
}

TEST_F(IVPNTest, MapsStatusValuesWhateverTheHTTPStatus) {
  struct Case {
    const char* name;
    int http;
    const char* body;
    IVPNError expected;
  };
  using C = IVPNError::Code;
  for (const auto& c : std::vector<Case>{
           {"expired", 200, R"({"status":702})", {C::accountExpired}},
           {"200 carrying 401", 200, R"({"status":401})", {C::invalidAccount}},
           {"12012 second factor", 200, R"({"status":70012})", {C::twoFactorRequired}},
           {"device limit", 200, R"({"status":602})", {C::deviceLimitReached}},
           {"unknown status", 200, R"({"status":12345,"message":"nope"})", {C::http, {}, {}, 12345, "nope"}},
           {"500 with message", 500, R"({"message":"down"})", {C::http, {}, {}, 500, "down"}},
           {"502 not JSON", 502, "<html>", {C::http, {}, {}, 502, std::nullopt}},
           {"no token", 200, R"({"status":200,"wireguard":{"ip_address":"1.2.3.4"}})", {C::malformedResponse}},
           {"empty address", 200, R"({"token":"t","wireguard":{"ip_address":""}})", {C::malformedResponse}},
       }) {
    f.vendor.reply("POST", "/v4/session/new", c.http, c.body);
    auto result = IVPNClient(f.network, f.vendor.url()).newSession("i-1", "a2V5");
    ASSERT_TRUE(result.error()) << c.name;
    EXPECT_EQ(*result.error(), c.expected) << c.name;
  }
  EXPECT_FALSE(session().isSignedIn());
  auto blank = session().signIn({" \n "});
  ASSERT_TRUE(blank.error());
  EXPECT_EQ(blank.error()->code, C::invalidAccount);
}

TEST_F(IVPNTest, ServerListPortsAndServersFromHosts) {
  f.vendor.reply("GET", "/v5/servers.json", 200, R"({
    "wireguard": [
      {"gateway": "fr.wg.ivpn.net", "country_code": "FR", "country": "France", "city": "Paris",
       "hosts": [{"hostname": "fr-01", "host": "185.0.0.1", "public_key": "aG9zdA==", "local_ip": "172.16.0.1/12", "load": 12}]},
      {"gateway": "nokeys", "hosts": [{"hostname": "x", "host": "1.1.1.1"}]}
    ],
    "config": {"ports": {"wireguard": [{"type": "UDP", "port": 2049}, {"type": "tcp", "port": 80}, {"port": 53}]},
               "antitracker": {"default": {"ip": "10.0.254.2"}, "plain": "x"}}})");
  auto s = session();
  auto list = s.serverList();
  ASSERT_TRUE(list) << failureOf(list);
  ASSERT_EQ(list->gateways.size(), 1u);
  EXPECT_EQ(list->wireguardPorts, (std::vector<std::int64_t>{2049, 53}));
  EXPECT_EQ(list->antiTrackerDNS, (std::map<std::string, std::string>{{"default", "10.0.254.2"}}));
  const auto& gateway = list->gateways[0];
  const auto& host = gateway.hosts[0];
  EXPECT_EQ(host.load, 12.0);

  auto refused = s.makeServer(host, gateway, list.value(), std::nullopt, std::nullopt);
  ASSERT_TRUE(refused.error());
  EXPECT_EQ(refused.error()->code, IVPNError::Code::invalidAccount);

  f.vendor.reply("POST", "/v4/session/new", 200, R"({"token":"t","wireguard":{"ip_address":"172.20.1.9/24"}})");
  ASSERT_TRUE(s.signIn({"i-1"}));
  auto server = s.makeServer(host, gateway, list.value(), std::nullopt, std::nullopt);
  ASSERT_TRUE(server) << failureOf(server);
  EXPECT_EQ(server->port, 2049);
  EXPECT_EQ(server->name, "Paris, France (fr-01)");
  EXPECT_EQ(server->wgDNS, "172.16.0.1");
  EXPECT_EQ(server->wgClientIP, "172.20.1.9/24");
  EXPECT_EQ(server->wgKeepalive, 25);
  EXPECT_EQ(server->uuid, s.storedCredentials()->privateKey);

  IVPNServerList other = list.value();
  other.wireguardPorts = {53, 80};
  auto blocking = s.makeServer(host, gateway, other, std::nullopt, "default");
  ASSERT_TRUE(blocking);
  EXPECT_EQ(blocking->port, 53);
  EXPECT_EQ(blocking->wgDNS, "10.0.254.2");
  ASSERT_EQ(f.saved.size(), 2u);
  EXPECT_NE(f.saved[0].id, f.saved[1].id);
}

TEST_F(IVPNTest, SignOutRemovesCredentialsWhenIVPNFails) {
  f.vendor.reply("POST", "/v4/session/new", 200, R"({"token":"t-1","wireguard":{"ip_address":"1.2.3.4"}})");
  f.vendor.reply("POST", "/v4/session/delete", 500, "");
  auto s = session();
  ASSERT_TRUE(s.signIn({"i-1"}));
  s.signOut();
  EXPECT_FALSE(s.isSignedIn());
  auto deletes = f.requestsTo("/v4/session/delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(parseJSON(deletes[0].body)->at("session_token"), "t-1");
}


// The stored credentials of both vendors: written in field order, read back
// whole, and nothing read when any key is missing or not a string.
template <class Credentials>
void expectStoredForm(const Credentials& c, const std::vector<std::string>& keys) {
  Json json = c.toJSON();
  std::vector<std::string> written;
  for (auto it = json.begin(); it != json.end(); ++it) written.push_back(it.key());
  EXPECT_EQ(written, keys);
  EXPECT_EQ(Credentials::fromJSON(json), c);
  for (const auto& key : keys) {
    Json missing = json;
    missing.erase(key);
    EXPECT_FALSE(Credentials::fromJSON(missing)) << key << " missing";
    Json number = json;
    number[key] = 7;
    EXPECT_FALSE(Credentials::fromJSON(number)) << key << " a number";
  }
}

TEST(StoredCredentials, WrittenInOrderAndReadOnlyWhole) {
  expectStoredForm(IVPNCredentials{"i-abcd", "token", "priv", "pub", "172.16.0.2/32"},
                   {"accountID", "sessionToken", "privateKey", "publicKey", "interfaceAddress"});
  expectStoredForm(MullvadCredentials{"1234567890123456", "dev-1", "priv", "pub", "10.64.1.2/32"},
                   {"accountNumber", "deviceID", "privateKey", "publicKey", "interfaceAddress"});
}

}  // namespace
}  // namespace vindle::providers
