// The ShadowsocksR layer over the scripted fake stream: the first-write and
// chunk limits, refused names, and a reply through the HTTP disguise.
#include <gtest/gtest.h>

#include <string>

#include "protocol/ssr.h"
#include "protocol/ssr_cipher.h"
#include "testing/memory_layer.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::MemoryLayer;

vc_target_t target(const char* host, uint16_t port) {
  vc_target_t t{};
  vc::make_target(host, port, false, t);
  return t;
}

TEST(SsrCipher, BytesToKeyAndNames) {
  uint8_t key[32];
  vc::ssr::bytes_to_key("password", key, 32);
  // MD5("password") = 5f4dcc3b5aa765d61d8327deb882cf99
  EXPECT_EQ(key[0], 0x5f);
  EXPECT_EQ(key[15], 0x99);
  struct Case {
    const char* name;
    bool known;
    size_t key_len, iv_len;
  } cases[] = {{"aes-128-cfb", true, 16, 16}, {"aes-192-cfb", true, 24, 16}, {"aes-256-cfb", true, 32, 16},
               {"aes-128-ctr", true, 16, 16}, {"aes-256-ctr", true, 32, 16}, {"rc4-md5", true, 16, 16},
               {"chacha20", true, 32, 8},     {"camellia-256-cfb", false, 0, 0}, {"none", false, 0, 0}};
  for (const auto& c : cases) {
    const auto* spec = vc::ssr::find_cipher(c.name);
    EXPECT_EQ(spec != nullptr, c.known) << c.name;
    if (spec != nullptr) {
      EXPECT_EQ(spec->key_len, c.key_len) << c.name;
      EXPECT_EQ(spec->iv_len, c.iv_len) << c.name;
    }
  }
}

// Each cipher decrypts what it encrypted, in pieces of any size.
TEST(SsrCipher, RoundTripInOddPieces) {
  for (const char* name : {"aes-128-cfb", "aes-256-cfb", "aes-128-ctr", "aes-256-ctr", "rc4-md5", "chacha20"}) {
    const auto* spec = vc::ssr::find_cipher(name);
    uint8_t key[32], iv[16] = {9, 8, 7};
    vc::ssr::bytes_to_key("k", key, spec->key_len);
    vc::ssr::StreamCipher enc, dec;
    ASSERT_TRUE(enc.init(*spec, key, iv, true));
    ASSERT_TRUE(dec.init(*spec, key, iv, false));
    std::string plain(5000, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7);
    std::string data = plain;
    auto* p = reinterpret_cast<uint8_t*>(data.data());
    enc.apply(p, 1000);
    enc.apply(p + 1000, 4000);
    EXPECT_NE(data, plain) << name;
    for (size_t at = 0; at < data.size(); at += 77) dec.apply(p + at, std::min<size_t>(77, data.size() - at));
    EXPECT_EQ(data, plain) << name;
  }
}

TEST(Ssr, RefusedNamesAreNamed) {
  struct Case {
    const char* method;
    const char* protocol;
    const char* obfs;
    const char* log;
  } cases[] = {
      {"aes-256-gcm", "", "", "method 'aes-256-gcm' is not supported"},
      {"", "auth_chain_a", "", "protocol 'auth_chain_a' is not supported"},
      {"", "auth_sha1_v4", "", "protocol 'auth_sha1_v4' is not supported"},
      {"", "", "tls1.3_magic", "obfs 'tls1.3_magic' is not supported"},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    MemoryLayer inner;
    EXPECT_EQ(vc_ssr_new(inner.record(), "pw", c.method, c.protocol, c.obfs, nullptr, nullptr), nullptr) << c.log;
    EXPECT_TRUE(log.contains(c.log)) << c.log;
  }
}

TEST(Ssr, FirstWriteLimitAndLaterChunks) {
  auto* inner = new MemoryLayer;
  vc_stream_t* s = vc_ssr_new(inner->record(), "pw", "", "", "", nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  vc_target_t t = target("10.0.0.1", 80);  // 7 header bytes
  vc_ssr_set_target(s, &t);
  std::string big(20000, 'x');
  // A first write beyond the chunk takes what fits beside the header
  // (failing it would end every flow whose client speaks first in bulk).
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(big.data()), 16897 - 7), 16896 - 7);
  s->close(s);

  inner = new MemoryLayer;
  s = vc_ssr_new(inner->record(), "pw", "", "", "", nullptr, nullptr);
  vc_ssr_set_target(s, &t);
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(big.data()), 16896 - 7), 16896 - 7);
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(big.data()), 20000), 16896);
  EXPECT_EQ(inner->sent.size(), 16u + 16896 + 16896);  // IV, then ciphertext
  s->close(s);
}

// The inner layer refusing writes queues the bytes instead of failing.
TEST(Ssr, InnerWriteOfZeroQueues) {
  auto* inner = new MemoryLayer;
  inner->refuse_writes = true;
  vc_stream_t* s = vc_ssr_new(inner->record(), "pw", "", "", "", nullptr, nullptr);
  vc_target_t t = target("10.0.0.1", 80);
  vc_ssr_set_target(s, &t);
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("abc"), 3), 3);
  EXPECT_GT(s->flush(s), 0);
  inner->refuse_writes = false;
  EXPECT_EQ(s->flush(s), 0);
  EXPECT_EQ(inner->sent.size(), 16u + 7 + 3);
  s->close(s);
}

TEST(Ssr, HttpDisguiseRequestAndReply) {
  auto* inner = new MemoryLayer;
  vc_stream_t* s = vc_ssr_new(inner->record(), "pw", "aes-128-ctr", "origin", "http_post", nullptr, nullptr);
  vc_target_t t = target("example.com", 443);
  vc_ssr_set_target(s, &t);
  ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("hi"), 2), 2);
  EXPECT_EQ(inner->sent.rfind("POST / HTTP/1.1\r\nHost: www.bing.com\r\n", 0), 0u);
  size_t body = inner->sent.find("\r\n\r\n") + 4;
  std::string length = "Content-Length: " + std::to_string(inner->sent.size() - body) + "\r\n";
  EXPECT_NE(inner->sent.find(length), std::string::npos);

  // The server's answer: an HTTP header, its IV, the encrypted reply.
  const auto* spec = vc::ssr::find_cipher("aes-128-ctr");
  uint8_t key[16], iv[16] = {1, 2, 3, 4};
  vc::ssr::bytes_to_key("pw", key, 16);
  vc::ssr::StreamCipher enc;
  enc.init(*spec, key, iv, true);
  std::string reply = "pong";
  enc.apply(reinterpret_cast<uint8_t*>(reply.data()), reply.size());
  inner->incoming = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + std::string(reinterpret_cast<char*>(iv), 16) + reply;
  inner->read_step = 1;  // every edge split
  std::string got;
  uint8_t buf[64];
  for (int i = 0; i < 200 && got.size() < 4; ++i) {
    ssize_t n = s->read(s, buf, sizeof buf);
    if (n > 0) got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "pong");
  s->close(s);
}

}  // namespace
