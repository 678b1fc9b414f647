// Per-server authentication datagrams and the configuration text.

#include <gtest/gtest.h>

#include "astrill/provisioning_error.h"
#include "astrill/server_auth_message.h"
#include "links/uri_parser.h"
#include "mock_service_crypto.h"

namespace vindle::astrill {
namespace {

ServerAuthRequest request() {
  ServerAuthRequest r;
  r.sid = 0x01020304;
  r.flags = 5;
  r.port = 51820;
  r.authData = std::string(40, 'a');
  r.sessionID = std::string(16, 's');
  r.clientPublicKey = std::string(32, 'p');
  r.ipKey = std::string(16, 'k');
  r.sharedFlags = 6;
  r.userID = std::string(40, 'u');
  r.cipher = 1;
  r.clientVersion = "2.3.8.0";
  return r;
}

const std::string kNonce = "NNNNNNNN";
const std::string kReplyKey(16, 'R');

TEST(AuthRequest, PlaintextLayout) {
  std::string p = request().plaintext(kNonce, kReplyKey);
  ASSERT_EQ(p.size(), 200u);
  EXPECT_EQ(p.substr(0, 2), std::string("\x00\xC8", 2));
  EXPECT_EQ(p.substr(2, 16), md5(p.substr(18)));
  EXPECT_EQ(p.substr(18, 6), std::string("\xC0\x01\xC0\xD3\x01\x03"));
  EXPECT_EQ(p.substr(24, 8), kNonce);
  EXPECT_EQ(p.substr(32, 16), kReplyKey);
  EXPECT_EQ(p.substr(49, 8), std::string("\x00\x02\x00\x03\x00\x08\x00\x00", 8));
  EXPECT_EQ(p.substr(57, 8), std::string("\x00\x01\x00\x05\x00\x00\x00\x00", 8));
  EXPECT_EQ(p.substr(65, 4), std::string("\x01\x02\x03\x04"));
  EXPECT_EQ(p.substr(73, 2), std::string("\xCA\x6C"));
  EXPECT_EQ(p.substr(75, 32), std::string(32, 'a'));
  EXPECT_EQ(p.substr(155, 6), std::string(6, 'k'));
  EXPECT_EQ(p.substr(167, 32), std::string(32, 'u'));
  EXPECT_EQ(p[199], '\x01');
  auto empty = request();
  empty.userID.clear();
  EXPECT_EQ(empty.plaintext(kNonce, kReplyKey).substr(167, 32), std::string(32, '\0'));
}

TEST(AuthRequest, VersionForms) {
  EXPECT_EQ(versionBytes("2..3"), std::string("\x00\x02\x00\x03\x00\x00\x00\x00", 8));
  EXPECT_EQ(versionBytes("1.2.3.4.5"), std::string("\x00\x01\x00\x02\x00\x03\x00\x04", 8));
  EXPECT_EQ(versionBytes("a.70000"), std::string(8, '\0'));
  EXPECT_EQ(versionBytes("+7"), std::string("\x00\x07\x00\x00\x00\x00\x00\x00", 8));
}

TEST(AuthRequest, ParameterChecks) {
  auto r = request();
  r.clientPublicKey = "short";
  try {
    r.plaintext("7bytes!", kReplyKey);
    FAIL();
  } catch (const ServerAuthError& e) {
    EXPECT_EQ(e, ServerAuthError::invalidParameters("nonce/key length"));
  }
  try {
    r.plaintext(kNonce, kReplyKey);
    FAIL();
  } catch (const ServerAuthError& e) {
    EXPECT_EQ(e, ServerAuthError::invalidParameters("client public key must be 32 bytes"));
    EXPECT_STREQ(e.what(), "WireGuard auth: client public key must be 32 bytes");
  }
}

TEST(AuthRequest, SealedDatagramOpensAtTheMock) {
  auto key = RecipientKey::fromDER(testing::serviceKey().spkiDER);
  std::string bare = request().seal(key, kNonce, kReplyKey, 0);
  EXPECT_EQ(bare.size(), 256u);
  EXPECT_EQ(testing::openAuthRequest(bare, testing::serviceKey()), request().plaintext(kNonce, kReplyKey));
  std::string padded = request().seal(key, kNonce, kReplyKey);
  EXPECT_GE(padded.size(), 356u);
  EXPECT_LE(padded.size(), 1331u);
  EXPECT_EQ(paddingLength(0, 2000), 100u);
}

std::string payload(std::initializer_list<std::pair<size_t, std::string>> parts, size_t size = 161) {
  std::string p(size, '\0');
  for (const auto& [at, bytes] : parts) p.replace(at, bytes.size(), bytes);
  return p;
}

TEST(AuthReply, OpensAndDecodes) {
  std::string req = request().plaintext(kNonce, kReplyKey);
  std::string body = payload({{0, std::string(32, '\x11')},
                              {32, std::string(32, '\x22')},
                              {80, std::string("\x04\x0a\x08\x00\x02", 5)},
                              {99, std::string("\x0a\x07\x00\x05", 4)},
                              {107, "\x18"},
                              {112, std::string("\xfd\x00", 2) + std::string(13, '\0') + "\x05"},
                              {144, "\x40"}});
  auto result = ServerAuthResult::open(testing::makeAuthReply(req, body, 7), kReplyKey, kNonce);
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(result.serverPublicKey, std::string(32, '\x22'));
  EXPECT_EQ(result.endpoint, "10.8.0.2");
  EXPECT_EQ(result.addresses, (std::vector<std::string>{"10.7.0.5/24", "fd00::5/64"}));
  EXPECT_EQ(result.allowedIPs, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));

  auto bare = ServerAuthResult::open(testing::makeAuthReply(req, "", 0, false, 8), kReplyKey, kNonce);
  EXPECT_EQ(bare.serverPublicKey, std::string(32, '\0'));
  EXPECT_FALSE(bare.endpoint);
  EXPECT_TRUE(bare.addresses.empty());

  auto noPrefix = ServerAuthResult::fromPayload(payload({{80, "\x05\x01\x02\x03\x04"}, {99, std::string("\x0a\x00\x00\x01", 4)}}));
  EXPECT_FALSE(noPrefix.endpoint);
  EXPECT_TRUE(noPrefix.addresses.empty());
  EXPECT_EQ(noPrefix.allowedIPs, std::vector<std::string>{"0.0.0.0/0"});
}

TEST(AuthReply, CorruptionIsRefused) {
  std::string req = request().plaintext(kNonce, kReplyKey);
  std::string good = testing::makeAuthReply(req, payload({{32, std::string(32, '\x22')}}), 0);
  auto corrupt = [&](std::string_view reply, std::string_view nonce = kNonce) {
    try {
      ServerAuthResult::open(reply, kReplyKey, nonce);
    } catch (const ServerAuthError& e) {
      return e == ServerAuthError(ServerAuthError::Kind::corruptedReply);
    }
    return false;
  };
  EXPECT_FALSE(corrupt(good));
  EXPECT_TRUE(corrupt(good.substr(0, 50)));
  EXPECT_TRUE(corrupt(good, "nnnnnnnn"));
  EXPECT_TRUE(corrupt(testing::makeAuthReply(req, payload({}), 0, true)));
  // A used length of 33.
  std::string iv(16, 'v');
  std::string p = std::string("\x00\x21", 2) + std::string(48, '\0');
  EXPECT_TRUE(corrupt(iv + testing::cfb128(true, p, kReplyKey, iv)));
}

ServerAuthResult resultWith(std::optional<std::string> endpoint, std::vector<std::string> addresses,
                            std::vector<std::string> routes) {
  ServerAuthResult r;
  r.presharedKey = std::string(32, '\0');
  r.serverPublicKey = std::string(32, '\x22');
  r.headerObfuscation = std::string(16, '\0');
  r.endpoint = std::move(endpoint);
  r.addresses = std::move(addresses);
  r.allowedIPs = std::move(routes);
  return r;
}

TEST(ConfigurationText, Lines) {
  std::string key(32, '\x01');
  auto bare = configurationText(key, "1.2.3.4", 51820, 0, std::nullopt, 0, resultWith(std::nullopt, {}, {}));
  EXPECT_EQ(bare,
            "[Interface]\nPrivateKey = AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\n\n[Peer]\n"
            "PublicKey = IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI=\nEndpoint = 1.2.3.4:51820\n"
            "AllowedIPs = 0.0.0.0/0\n");
  auto full = resultWith("2001:db8::1", {"10.0.0.2/32", "fd00::2/128"}, {"0.0.0.0/0", "::/0"});
  full.headerObfuscation[15] = '\x01';
  full.presharedKey[0] = '\x01';
  std::string text = configurationText(key, "1.2.3.4", 51820, 0, std::nullopt, 1, full);
  EXPECT_NE(text.find("\nHeaderObfuscation = AAAAAAAAAAAAAAAAAAAAAQ==\n"), std::string::npos);
  EXPECT_NE(text.find("\nAddress = 10.0.0.2/32,fd00::2/128\n"), std::string::npos);
  EXPECT_NE(text.find("\nPresharedKey = "), std::string::npos);
  EXPECT_NE(text.find("\nCipher = aes128-gcm\nEndpoint = [2001:db8::1]:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n"),
            std::string::npos);
  EXPECT_EQ(configurationText(key, "h", 1, 0, std::nullopt, 2, full).find("Cipher"), std::string::npos);

  // The share-link parser reads it back with the obfuscation and cipher kept.
  ProxyServer server = URIParser::parse(text);
  EXPECT_EQ(server.type, ProxyProtocol::wireguard);
  EXPECT_EQ(server.host, "2001:db8::1");
  EXPECT_EQ(server.port, 51820);
  EXPECT_EQ(server.wgHeaderObfuscation, "AAAAAAAAAAAAAAAAAAAAAQ==");
  EXPECT_EQ(server.wgCipher, "aes128-gcm");
}

}  // namespace
}  // namespace vindle::astrill
