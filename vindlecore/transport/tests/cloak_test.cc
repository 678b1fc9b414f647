// The Cloak layer against the in-test Cloak server, and its option rules.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <openssl/base64.h>

#include <string>

#include "stream/socket_layers.h"
#include "testing/memory_layer.h"
#include "transport/cloak.h"
#include "transport/tests/cloak_server.h"
#include "transport/tests/exchange.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::CloakServer;
using vc::testing::exchange;
using vc::testing::MemoryLayer;

const uint8_t kUid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::string base64(const uint8_t* b, size_t n) {
  std::string out(((n + 2) / 3) * 4 + 1, '\0');
  size_t len = EVP_EncodeBlock(reinterpret_cast<uint8_t*>(out.data()), b, n);
  out.resize(len);
  return out;
}

vc_stream_t* connect_cloak(uint16_t port, const std::string& key, const char* method, int* fd_out,
                           const char* uid = nullptr) {
  int fd = vc::testing::connect_loopback(port);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  *fd_out = fd;
  vc_stream_t* sock = vc_tcp_sock_stream_new(fd);
  std::string id = uid != nullptr ? uid : base64(kUid, 16);
  vc_stream_t* s = vc_cloak_new(sock, id.c_str(), key.c_str(), "cover.example", "shadowsocks", method, "chrome", "cdn");
  if (s == nullptr) sock->close(sock);
  return s;
}

TEST(Cloak, OneMebibyteEachWayForEachEncryptionMethod) {
  CloakServer server(kUid);
  const std::string key = base64(server.public_key(), 32);
  const std::string payload = vc::testing::random_bytes(1 << 20);
  for (const char* method : {"plain", "aes-gcm", "aes-128-gcm", "chacha20-poly1305"}) {
    int fd = -1;
    vc_stream_t* s = connect_cloak(server.port(), key, method, &fd);
    ASSERT_NE(s, nullptr) << method;
    std::string back = exchange(s, fd, payload, payload.size());
    EXPECT_EQ(back.size(), payload.size()) << method;
    EXPECT_EQ(vc::testing::sha256(back), vc::testing::sha256(payload)) << method;
    s->close(s);
  }
  EXPECT_EQ(server.rejected(), 0);
}

TEST(Cloak, WritesAreCutInto16000ByteFramesWithConsecutiveSequences) {
  CloakServer server(kUid);
  int fd = -1;
  vc_stream_t* s = connect_cloak(server.port(), base64(server.public_key(), 32), "aes-gcm", &fd);
  std::string back = exchange(s, fd, std::string(40000, 'f'), 40000);
  EXPECT_EQ(back, std::string(40000, 'f'));
  auto frames = server.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], std::make_pair(size_t{16000}, uint64_t{0}));
  EXPECT_EQ(frames[1], std::make_pair(size_t{16000}, uint64_t{1}));
  EXPECT_EQ(frames[2], std::make_pair(size_t{8000}, uint64_t{2}));
  s->close(s);
}

TEST(Cloak, ClosingFrameEndsTheStreamAndShortRecordsFail) {
  CloakServer server(kUid);
  struct Case {
    const char* name;
    const char* send;
    const char* delivered;
  } cases[] = {{"closing frame", "bye", "end"}, {"record of 21 bytes", "short", ""}};
  for (const auto& c : cases) {
    int fd = -1;
    vc_stream_t* s = connect_cloak(server.port(), base64(server.public_key(), 32), "chacha20-poly1305", &fd);
    ssize_t end = 0;
    std::string got = exchange(s, fd, c.send, 100, &end);
    EXPECT_EQ(got, c.delivered) << c.name;
    EXPECT_EQ(end, -1) << c.name;
    s->close(s);
  }
}

TEST(Cloak, ServerThatCannotOpenTheUserRecordIsRejected) {
  CloakServer server(kUid);
  uint8_t other[32];
  RAND_bytes(other, sizeof other);
  const uint8_t zero[32] = {};
  struct Case {
    const char* name;
    std::string key;
    int handshake;
    const char* line;
  } cases[] = {
      {"another server's key", base64(other, 32), -2, "[Cloak] ServerHello auth failed (rejected)"},
      {"a key with no shared secret", base64(zero, 32), -6, "[Cloak] error: bad server public key"},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    int fd = -1;
    vc_stream_t* s = connect_cloak(server.port(), c.key, "aes-gcm", &fd);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->handshake(s), c.handshake) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name;
    uint8_t buf[8];
    EXPECT_EQ(s->read(s, buf, sizeof buf), -1) << c.name;
    s->close(s);
  }
}

TEST(Cloak, OptionTextsDecodeOrAreRefused) {
  uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(0xe0 + i);
  const std::string key = base64(bytes, 32);
  struct Case {
    const char* name;
    std::string uid, key;
    bool made;
    const char* proxy_method = nullptr;
  } cases[] = {
      {"16-byte id, 32-byte key", base64(bytes, 16), key, true},
      {"id of 15 bytes", base64(bytes, 15), key, false},
      {"id of 17 bytes", base64(bytes, 17), key, false},
      {"key of 31 bytes", base64(bytes, 16), base64(bytes, 31), false},
      {"character outside both alphabets", "*" + base64(bytes, 16), key, false},
      // The handshake's field holds 12 bytes: a longer method is refused, not cut.
      {"proxy method of 12 bytes", base64(bytes, 16), key, true, "shadowsocks1"},
      {"proxy method of 13 bytes", base64(bytes, 16), key, false, "shadowsocks12"},
  };
  for (const auto& c : cases) {
    auto* inner = new MemoryLayer();
    vc_stream_t* s = vc_cloak_new(inner->record(), c.uid.c_str(), c.key.c_str(), nullptr, c.proxy_method, nullptr,
                                  nullptr, nullptr);
    EXPECT_EQ(s != nullptr, c.made) << c.name;
    if (s != nullptr)
      s->close(s);
    else
      inner->record()->close(inner->record());
  }
  // URL-safe text decodes like the standard alphabet, spaces skipped.
  uint8_t a[32], b[32];
  std::string standard = base64(bytes, 16);
  std::string url = standard;
  for (char& ch : url) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  url.insert(4, " \n");
  ASSERT_EQ(vc::cloak::decode_base64(standard.c_str(), a, sizeof a), 16);
  ASSERT_EQ(vc::cloak::decode_base64(url.c_str(), b, sizeof b), 16);
  EXPECT_EQ(memcmp(a, b, 16), 0);
  // Text that is no whole Base64 of a key is refused rather than cut short.
  const std::pair<const char*, std::string> refused[] = {
      {"bytes after the padding", standard + "AAAA"},
      {"a lone trailing symbol", standard.substr(0, 21)},
      {"a byte outside both alphabets", "*" + standard},
      {"more than the capacity", base64(bytes, 32)},
  };
  for (const auto& [name, text] : refused) EXPECT_EQ(vc::cloak::decode_base64(text.c_str(), a, 16), -1) << name;
}

TEST(Cloak, EmptyServerNameSendsTheDefaultCoverHost) {
  CloakServer server(kUid);
  int fd = vc::testing::connect_loopback(server.port());
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  vc_stream_t* sock = vc_tcp_sock_stream_new(fd);
  vc_stream_t* s = vc_cloak_new(sock, base64(kUid, 16).c_str(), base64(server.public_key(), 32).c_str(), "", nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(exchange(s, fd, "hi", 2), "hi");
  EXPECT_EQ(server.server_names(), vc::cloak::kDefaultCoverHost);
  s->close(s);
}

}  // namespace
