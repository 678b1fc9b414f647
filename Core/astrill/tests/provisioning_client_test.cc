// The sealed sign-in exchange against the mock service over https.

#include <gtest/gtest.h>
#include <openssl/mem.h>
#include <openssl/rsa.h>
#include <openssl/bytestring.h>

#include <cstdlib>
#include <fstream>

#include "astrill/provisioning_client.h"
#include "astrill/server_records.h"
#include "astrill/tests/test_records.h"
#include "mock_login_service.h"
#include "support/base64.h"

namespace vindle::astrill {
namespace {

using K = ProvisioningError::Kind;
using Mode = testing::MockLoginService::Mode;

const UnmaskingMasks kMasks{testing::kTestMaskLow, testing::kTestMaskHigh};

DeviceInfo device() { return testing::testDevice("https://127.0.0.1/api"); }

class ProvisioningExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    login_.servers = {{7, "Tokyo 10", "wg", "198.51.100.10", "51820", "a1a2a3a4a5a6a7a8"},
                      {8, "Tokyo 2", "wg", "198.51.100.2", "51820", "b1b2b3b4"},
                      {9, "Web 1", "openweb", "198.51.100.9", "0,443", "c1c2"}};
    std::string why;
    ASSERT_TRUE(service_.start(&why)) << why;
    networking_ = std::make_unique<net::HttpSubscriptionNetworking>(
        net::HttpNetworkingOptions{.caFile = service_.caFile(), .socketMark = {}, .cacheDirectory = {}});
  }

  ProvisioningClient client(ProvisioningClient::Headers extra = {}) {
    return ProvisioningClient(service_.url(), RecipientKey::fromDER(testing::serviceKey().spkiDER), *networking_,
                              std::chrono::seconds(20), "TestAgent/1", std::move(extra));
  }

  K failure(Mode mode, int status = 200) {
    login_.mode = mode;
    login_.status = status;
    try {
      client().signIn({login_.username, login_.password, std::nullopt}, device(), kMasks);
    } catch (const ProvisioningError& e) {
      return e.kind();
    }
    return K::notConfigured;
  }

  testing::MockLoginService login_;
  testing::MockProvisioningService service_{[this](const testing::MockRequest& r) { return login_.answer(r); }};
  std::unique_ptr<net::HttpSubscriptionNetworking> networking_;
};

TEST_F(ProvisioningExchange, SignInListsServersByTransport) {
  auto reply = client().signIn({login_.username, login_.password, std::nullopt}, device(), kMasks);
  std::vector<std::string> udp;
  for (const auto& s : listedServers(reply, Transport::udp)) udp.push_back(s.name + "@" + s.ip.value_or("?"));
  EXPECT_EQ(udp, (std::vector<std::string>{"Tokyo 2@198.51.100.2", "Tokyo 10@198.51.100.10"}));
  auto tcp = listedServers(reply, Transport::tcp);
  ASSERT_EQ(tcp.size(), 1u);
  EXPECT_EQ(tcp[0].psk, "c1c2");
  EXPECT_EQ(reply.rsaKeys.at(1), testing::serviceKey().spkiBase64);

  // What the service saw.
  ASSERT_TRUE(login_.lastOpened);
  EXPECT_EQ(login_.lastOpened->secret.substr(48, 4), std::string("\xC0\x01\xC0\xDC"));
  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body.size(), 256 + 16 + login_.lastOpened->compressed.size());
  EXPECT_EQ(login_.lastFields["needprofile"], "1");
  EXPECT_EQ(login_.lastFields["computername"], "box");
}

TEST_F(ProvisioningExchange, WrongPasswordIsTheServiceMessage) {
  login_.password = "other";
  try {
    client().signIn({login_.username, "pa ss", std::nullopt}, device(), kMasks);
    FAIL();
  } catch (const ProvisioningError& e) {
    EXPECT_EQ(e, ProvisioningError::server("3", "Wrong password"));
  }
}

TEST_F(ProvisioningExchange, RepliesAndStatuses) {
  struct Case {
    const char* name;
    Mode mode;
    int status;
    K expected;
  };
  const Case cases[] = {
      {"short_body", Mode::shortBody, 200, K::invalidResponse},
      {"flipped_token", Mode::flippedToken, 200, K::invalidResponse},
      {"flipped_digest", Mode::flippedDigest, 200, K::invalidResponse},
      {"inflate_over_limit", Mode::inflateOverLimit, 200, K::invalidResponse},
      {"body_over_cap", Mode::hugeBody, 200, K::responseTooLarge},
      {"created", Mode::good, 201, K::http},
      {"no_content", Mode::good, 204, K::http},
      {"found_not_followed", Mode::good, 302, K::http},
      {"unauthorized", Mode::good, 401, K::unauthorized},
      {"forbidden", Mode::good, 403, K::unauthorized},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.mode, c.status), c.expected) << c.name;
  // The 302 was the final answer: one request per case, no second hop.
  EXPECT_EQ(service_.requests().size(), std::size(cases));
}

TEST_F(ProvisioningExchange, ReplyInflatingToTheLimitOpens) {
  login_.mode = Mode::inflateAtLimit;
  std::string plain = client().send({login_.username, login_.password, std::nullopt}, device());
  EXPECT_EQ(plain.size(), 4194304u);
}

TEST_F(ProvisioningExchange, FixedHeadersWinOverExtraOnes) {
  client({{"User-Agent", "mine"}, {"content-type", "text/plain"}, {"X-Extra", "1"}})
      .send({login_.username, login_.password, std::nullopt}, device());
  auto headers = service_.requests().at(0).headers;
  auto value = [&](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      if (strcasecmp(n.c_str(), std::string(name).c_str()) == 0) out.push_back(v);
    }
    return out;
  };
  EXPECT_EQ(value("User-Agent"), std::vector<std::string>{"TestAgent/1"});
  EXPECT_EQ(value("Content-Type"), std::vector<std::string>{"application/octet-stream"});
  EXPECT_EQ(value("X-Extra"), std::vector<std::string>{"1"});
}

TEST(ProvisioningClientEndpoint, OnlyHttpsWithAHost) {
  net::HttpSubscriptionNetworking networking;
  auto key = RecipientKey::fromDER(testing::serviceKey().spkiDER);
  EXPECT_NO_THROW(ProvisioningClient("HTTPS://svc.test/api", key, networking, std::chrono::seconds(1), "a"));
  for (const char* bad : {"http://svc.test/api", "https:///api", "svc.test"}) {
    try {
      ProvisioningClient(bad, key, networking, std::chrono::seconds(1), "a");
      ADD_FAILURE() << bad;
    } catch (const ProvisioningError& e) {
      EXPECT_EQ(e.kind(), K::insecureEndpoint) << bad;
    }
  }
}

// One recorded exchange opened by an independent implementation.
TEST_F(ProvisioningExchange, CrossCheckedByPython) {
  const char* script = ASTRILL_CROSS_CHECK_DEFAULT;
  if (std::system("python3 -c 'import cryptography' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-cryptography is needed";
  }
  client().signIn({login_.username, login_.password, std::nullopt}, device(), kMasks);
  char pattern[] = "/tmp/vindle-astrill-xcheck-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::filesystem::path dir(pattern);
  CBB cbb;
  CBB_init(&cbb, 0);
  ASSERT_TRUE(RSA_marshal_private_key(&cbb, testing::serviceKey().rsa.get()));
  std::uint8_t* der = nullptr;
  size_t length = 0;
  CBB_finish(&cbb, &der, &length);
  std::ofstream(dir / "key.der", std::ios::binary).write(reinterpret_cast<char*>(der), static_cast<long>(length));
  OPENSSL_free(der);
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
  };
  write("request.bin", service_.requests().at(0).body);
  write("reply.bin", login_.lastReplyBody);
  write("message.txt", login_.lastOpened->message);
  write("reply.txt", login_.lastReplyPlain);
  std::string command = std::string("python3 ") + script + " " + dir.string();
  int rc = std::system(command.c_str());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace vindle::astrill
