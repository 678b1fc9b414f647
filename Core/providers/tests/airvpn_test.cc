#include <gtest/gtest.h>

#include "providers/airvpn_session.h"
#include "providers/tests/provider_test_support.h"

namespace vindle::providers {
namespace {

using testing::MockReply;
using testing::RecordedRequest;

constexpr const char* kKey = "S3CRET-K3Y-0123456789";
constexpr const char* kProfile =
    "[Interface]\nPrivateKey = cHJpdmF0ZQ==\nAddress = 10.128.0.2/32\nDNS = 10.128.0.1\n\n"
    "[Peer]\nPublicKey = cGVlcg==\nPresharedKey = cHNr\nEndpoint = 134.19.179.245:1637\nPersistentKeepalive = 15\n";

// The profile padded with comment lines to exactly `size` bytes.
std::string profileOfSize(std::size_t size) {
  std::string text = kProfile;
  while (text.size() + 80 < size) text += "# " + std::string(77, 'x') + "\n";
  text += "#" + std::string(size - text.size() - 2, 'y') + "\n";
  return text;
}

AirVPNServer alchiba() {
  AirVPNServer s;
  s.publicName = "Alchiba";
  s.countryName = "Netherlands";
  s.location = "Amsterdam";
  s.health = "ok";
  return s;
}

class AirVPNTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f.start());
    f.vendor.reply("GET", "/api/devices/", 200, R"({"result":"ok","devices":[{"name":"laptop","id":"d1"}]})");
  }
  AirVPNSession session() { return AirVPNSession(AirVPNClient(f.network, f.vendor.url()), f.keychain, f.sink()); }
  VendorFixture f;
};

TEST_F(AirVPNTest, StatusCarriesNoKeyAndKeepsUnhealthyServers) {
  f.vendor.reply("GET", "/api/status/", 200, R"({"result":"ok","servers":[
      {"public_name":"Alchiba","country_name":"Netherlands","health":"OK","currentload":"37","ip_v4_in1":"1.1.1.1","ip_v4_in2":"","ip_v4_in4":"4.4.4.4"},
      {"public_name":"Sick","health":"warning","currentload":"3x"},
      {"public_name":""}],
    "countries":[{"country_name":"Netherlands","country_code":"nl","server_best":"alchiba"},{"country_code":"xx"}]})");
  ASSERT_TRUE(session().signIn(kKey));
  auto status = session().status();
  ASSERT_TRUE(status) << failureOf(status);
  ASSERT_EQ(status->servers.size(), 2u);
  EXPECT_EQ(status->servers[0].load, 37);
  EXPECT_EQ(status->servers[1].load, 0);
  EXPECT_EQ(status->servers[0].ipv4Entries, (std::vector<std::string>{"1.1.1.1", "4.4.4.4"}));
  ASSERT_EQ(status->countries.size(), 1u);
  EXPECT_EQ(status->bestServer(status->countries[0])->publicName, "Alchiba");
  auto sent = f.requestsTo("/api/status/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("API-KEY"), std::nullopt);
  EXPECT_EQ(sent[0].query(), std::nullopt);
  auto keyed = f.requestsTo("/api/devices/");
  ASSERT_EQ(keyed.size(), 1u);
  EXPECT_EQ(keyed[0].header("API-KEY"), kKey);
  EXPECT_EQ(keyed[0].query(), "action=list");
}

TEST_F(AirVPNTest, ProfileCapIsExactAndRedirectsToAnotherHostAreRefused) {
  ASSERT_TRUE(session().signIn(kKey));
  struct Case {
    const char* name;
    std::size_t size;
    std::optional<AirVPNError::Code> error;
  };
  for (const auto& c : std::vector<Case>{{"exactly the cap", 65536, std::nullopt},
                                         {"one byte over", 65537, AirVPNError::Code::responseTooLarge}}) {
    std::string body = profileOfSize(c.size);
    ASSERT_EQ(body.size(), c.size);
    f.vendor.reply("GET", "/api/generator/", 200, body);
    auto added = session().addServer(alchiba(), "laptop", AirVPNPort::standard);
    if (c.error) {
      ASSERT_TRUE(added.error()) << c.name;
      EXPECT_EQ(added.error()->code, *c.error) << c.name;
    } else {
      ASSERT_TRUE(added) << c.name << ": " << failureOf(added);
      EXPECT_EQ(added->name, "AirVPN \u00b7 Alchiba (Netherlands)");
      EXPECT_EQ(added->remark, added->name);
      EXPECT_EQ(added->host, "134.19.179.245");
      EXPECT_EQ(added->port, 1637);
    }
  }
  auto generator = f.requestsTo("/api/generator/");
  ASSERT_FALSE(generator.empty());
  EXPECT_EQ(generator[0].query(),
            "system=other&protocols=wireguard_1_udp_51820&servers=Alchiba&device=laptop&resolve=on&iplayer_entry=ipv4&"
            "iplayer_exit=ipv4&wireguard_persistent_keepalive=15");
  EXPECT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(session().storedCredentials()->port, 51820);

  f.vendor.route("GET", "/api/generator/", [this](const RecordedRequest&) {
    return MockReply{302, "", {{"Location", f.elsewhere.urlAs("localhost", "/api/generator/")}}};
  });
  f.elsewhere.reply("GET", "/api/generator/", 200, kProfile);
  auto redirected = session().addServer(alchiba(), "laptop", AirVPNPort::defaultPort);
  ASSERT_TRUE(redirected.error());
  EXPECT_EQ(redirected.error()->code, AirVPNError::Code::redirected);
  EXPECT_TRUE(f.elsewhere.requests().empty());
}

TEST_F(AirVPNTest, DevicesAreFoundAnywhereAndErrorTextsHideTheKey) {
  f.vendor.reply("GET", "/api/devices/", 200,
                 R"({"result":"ok","a":{"b":{"c":{"d":{"e":[{"Device_Name":"deep","device_id":42}]}}}},
                     "list":[{"name":"laptop"},{"name":"laptop"}]})");
  AirVPNClient client(f.network, f.vendor.url());
  auto devices = client.devices(std::string("  ") + kKey + "\n");
  ASSERT_TRUE(devices) << failureOf(devices);
  EXPECT_EQ(devices.value(), (std::vector<AirVPNDevice>{{"42", "deep"}, {"laptop", "laptop"}}));
  EXPECT_EQ(f.requestsTo("/api/devices/").back().header("API-KEY"), kKey);

  struct Case {
    const char* name;
    std::string body;
    AirVPNError expected;
  };
  for (const auto& c : std::vector<Case>{
           {"key quoted", std::string(R"({"result":"error","error":"Unknown account )") + kKey + "\"}",
            {AirVPNError::Code::api, "Unknown account [redacted]"}},
           {"mentions the key", R"({"error":"API Key not valid"})", {AirVPNError::Code::invalidAPIKey}},
           {"mentions auth", R"({"result":"Not AUTHORIZED"})", {AirVPNError::Code::invalidAPIKey}},
       }) {
    f.vendor.reply("GET", "/api/devices/", 200, c.body);
    auto result = client.devices(kKey);
    ASSERT_TRUE(result.error()) << c.name;
    EXPECT_EQ(*result.error(), c.expected) << c.name;
    EXPECT_EQ(result.error()->message.find(kKey), std::string::npos) << c.name;
  }
  f.vendor.reply("GET", "/api/devices/", 200, R"({"result":"OK"})");
  EXPECT_EQ(client.devices(kKey).value(), (std::vector<AirVPNDevice>{{"Default", "Default"}}));
  f.vendor.clearRequests();
  auto blank = client.devices(" \n ");
  ASSERT_TRUE(blank.error());
  EXPECT_EQ(blank.error()->code, AirVPNError::Code::invalidAPIKey);
  EXPECT_TRUE(f.vendor.requests().empty());
}

TEST_F(AirVPNTest, SignOutDuringAPendingAddStaysSignedOut) {
  auto s = session();
  ASSERT_TRUE(s.signIn(kKey));
  EXPECT_EQ(s.storedCredentials(), (AirVPNCredentials{kKey, "laptop", 1637}));
  f.vendor.reply("GET", "/api/generator/", 200, kProfile);
  s.setProfileArrivedHook([&] { s.signOut(); });
  auto added = s.addServer(alchiba(), "phone", AirVPNPort::alternate);
  ASSERT_TRUE(added) << failureOf(added);
  EXPECT_FALSE(s.isSignedIn());
  EXPECT_EQ(f.saved.size(), 1u);

  // Without a sign-in nothing is sent.
  f.vendor.clearRequests();
  auto refused = s.addServer(alchiba(), "phone", AirVPNPort::alternate);
  ASSERT_TRUE(refused.error());
  EXPECT_EQ(refused.error()->code, AirVPNError::Code::invalidAPIKey);
  EXPECT_TRUE(f.vendor.requests().empty());
}

TEST_F(AirVPNTest, IntegerRuleAndProfilesOfOtherProtocols) {
  struct Case {
    const char* json;
    std::int64_t value;
  };
  for (const auto& c : std::vector<Case>{{"37", 37}, {"\"37\"", 37}, {"\"+5\"", 5}, {"\"-5\"", -5}, {"\"3x\"", 0},
                                         {"12.9", 12}, {"true", 0}, {"\"\"", 0}, {"\"99999999999999999999\"", 0}}) {
    auto json = parseJSON(c.json);
    EXPECT_EQ(airVPNInteger(&*json), c.value) << c.json;
  }
  ASSERT_TRUE(session().signIn(kKey));
  f.vendor.reply("GET", "/api/generator/", 200, "trojan://pw@example.com:443#x");
  auto other = session().addServer(alchiba(), "laptop", AirVPNPort::standard);
  ASSERT_TRUE(other.error());
  EXPECT_EQ(other.error()->code, AirVPNError::Code::invalidWireGuardProfile);
}

}  // namespace
}  // namespace vindle::providers
