// The OpenWeb client over an in-memory inner layer, against the server side
// of tests/openweb_server.h: the request the server decodes, the answer's
// skipped prefix across reads, refusals and the answers that fail.
#include <gtest/gtest.h>

#include <string>

#include "protocol/openweb.h"
#include "protocol/openweb_codec.h"
#include "protocol/tests/openweb_server.h"
#include "testing/memory_layer.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::MemoryLayer;
using vc::testing::OpenWebKey;
using vc::testing::OpenWebPeer;

const OpenWebKey& key() {
  static OpenWebKey k;
  return k;
}

using vc::testing::tcp_target;

struct Client {
  MemoryLayer* inner = new MemoryLayer();
  bool closed = false;
  vc_stream_t* s = nullptr;
  OpenWebPeer peer{key().rsa};  // the server end
  explicit Client(const char* host = "example.com", const char* user = "alice:secret") {
    inner->closed_flag = &closed;
    vc_target_t t = tcp_target(host, 443);
    s = vc_openweb_new(inner->record(), &t, "10.1.2.3", user, key().public_base64.c_str());
  }
  ~Client() {
    if (s != nullptr) s->close(s);
    else delete inner;
  }
  // Runs the request out; the peer has read it.
  void request() {
    uint8_t buf[64];
    ASSERT_EQ(s->read(s, buf, sizeof buf), 0);
    ASSERT_TRUE(peer.feed(inner->sent));
    inner->sent.clear();
  }
  // Runs the request out and queues the peer's answer to it.
  void answer(const std::string& reply) {
    request();
    inner->incoming = peer.encrypt(reply);
  }
};

TEST(OpenWeb, RequestCarriesTheDestinationTheUserAndTheServerAddress) {
  struct Row {
    const char* name;
    const char* host;
    const char* line;
  } rows[] = {{"name", "example.com", "CONNECT example.com:443 HTTP/1.1\r\n"},
              {"IPv4", "192.0.2.9", "CONNECT 192.0.2.9:443 HTTP/1.1\r\n"}};
  for (const Row& r : rows) {
    Client c(r.host);
    ASSERT_NE(c.s, nullptr) << r.name;
    c.request();
    const std::string& h = c.peer.header();
    EXPECT_EQ(h.substr(0, strlen(r.line)), r.line) << r.name;
    EXPECT_NE(h.find("\r\nProxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n"), std::string::npos) << r.name;
    EXPECT_EQ(h.substr(h.size() - 4), "\r\n\r\n") << r.name;
    EXPECT_EQ(c.peer.server_address(), "10.1.2.3") << r.name;
  }
}

// The server's first S decrypted bytes are dropped however the reads split
// them; bytes after the answer's header come first, then the tunnel's.
TEST(OpenWeb, SkippedPrefixSpansReadsAndTunnelBytesFollowTheAnswer) {
  // The client draws S; try until it draws 200.
  for (int attempt = 0; attempt < 4000; ++attempt) {
    Client c;
    c.request();
    if (c.peer.skip() != 200) continue;
    c.inner->incoming = c.peer.encrypt("HTTP/1.1 200 Connection established\r\nX-Seen: 1\r\n\r\nearly");
    c.inner->incoming += c.peer.encrypt("-and-later");
    c.inner->read_step = 37;
    std::string got;
    uint8_t buf[8];
    for (int i = 0; i < 200 && got.size() < 15; ++i) {
      ssize_t n = c.s->read(c.s, buf, sizeof buf);
      ASSERT_GE(n, 0);
      got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "early-and-later");
    const uint8_t up[] = "upload";
    EXPECT_EQ(c.s->write(c.s, up, 6), 6);
    EXPECT_EQ(c.peer.decrypt(c.inner->sent), "upload");
    return;
  }
  FAIL() << "S = 200 was never drawn";
}

TEST(OpenWeb, AnswersThatFail) {
  struct Row {
    const char* name;
    std::string answer;
    ssize_t code;
    const char* logged;
  } rows[] = {
      {"not HTTP", "SSH-2.0-x\r\n\r\n", VC_IO_FAILED, "[OPENWEB] error: bad reply (-1)"},
      {"no space before the blank line", "HTTP/1.1\r\n\r\n 200", VC_IO_FAILED, "[OPENWEB] error: bad reply (-1)"},
      {"403", "HTTP/1.1 403 Forbidden\r\n\r\n", VC_IO_WRITE_CLOSED, "[OPENWEB] error: bad reply (-2)"},
      {"403 access denied", "HTTP/1.1 403 Forbidden\r\nX-Message: account expired\r\n\r\nERR_CACHE_ACCESS_DENIED",
       VC_IO_WRITE_CLOSED, "[OPENWEB] access denied: account expired"},
      {"header too large", "HTTP/1.1 200 OK\r\n" + std::string(5000, 'h'), VC_IO_FAILED,
       "[OPENWEB] error: reply header too large"},
  };
  for (const Row& r : rows) {
    CapturedLog log;
    Client c;
    c.answer(r.answer);
    uint8_t buf[64];
    ssize_t got = 0;
    for (int i = 0; i < 10 && got == 0; ++i) got = c.s->read(c.s, buf, sizeof buf);
    EXPECT_EQ(got, r.code) << r.name;
    EXPECT_TRUE(log.contains(r.logged)) << r.name;
    EXPECT_EQ(c.s->read(c.s, buf, sizeof buf), VC_IO_FAILED) << r.name << ": failures stay";
    EXPECT_EQ(c.s->write(c.s, buf, 1), VC_IO_FAILED) << r.name;
  }
}

TEST(OpenWeb, StatusOtherThan403Connects) {
  Client c;
  c.answer("HTTP/1.1 500 Odd\r\n\r\nx");
  uint8_t buf[4];
  EXPECT_EQ(c.s->read(c.s, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 'x');
}

TEST(OpenWeb, RefusedAtConstructionAndTheInnerLayerLeftToTheCaller) {
  CapturedLog log;
  struct Row {
    const char* name;
    const char* host;
    const char* server;
    const char* logged;
  } rows[] = {{"IPv6 destination", "2001:db8::1", "10.1.2.3", "[OPENWEB] error: IPv6 destination 2001:db8::1 not supported"},
              {"server name", "example.com", "openweb.example", "[OPENWEB] error: server must be an IPv4 address (openweb.example)"}};
  for (const Row& r : rows) {
    MemoryLayer inner;
    vc_target_t t = tcp_target(r.host, 443);
    EXPECT_EQ(vc_openweb_new(inner.record(), &t, r.server, "u", key().public_base64.c_str()), nullptr) << r.name;
    EXPECT_TRUE(log.contains(r.logged)) << r.name;
  }
}

TEST(OpenWeb, KeysThatCannotWrapTheBlockFail) {
  static OpenWebKey big(4096);
  struct Row {
    const char* name;
    std::string key;
    const char* logged;  // null: fails without a message
  } rows[] = {{"4096-bit key", big.public_base64, nullptr},
              {"not Base64", "not base64 at all!", "[OPENWEB] error: rsa key is not base64"},
              {"not a key", "aGVsbG8gd29ybGQ=", "[OPENWEB] error: rsa key parse failed"}};
  for (const Row& r : rows) {
    CapturedLog log;
    auto* inner = new MemoryLayer();
    vc_target_t t = tcp_target("example.com", 443);
    vc_stream_t* s = vc_openweb_new(inner->record(), &t, "10.1.2.3", "u", r.key.c_str());
    ASSERT_NE(s, nullptr) << r.name;
    uint8_t buf[8];
    EXPECT_EQ(s->read(s, buf, sizeof buf), VC_IO_FAILED) << r.name;
    EXPECT_TRUE(inner->sent.empty()) << r.name;
    if (r.logged != nullptr) EXPECT_TRUE(log.contains(r.logged)) << r.name;
    else EXPECT_FALSE(log.contains("[OPENWEB] error")) << r.name;
    s->close(s);
  }
}

// A write the layer below cannot take at once waits in the output queue
// instead of failing the connection.
TEST(OpenWeb, WritesWaitWhileTheInnerLayerIsFull) {
  Client c;
  c.answer("HTTP/1.1 200 OK\r\n\r\n");
  uint8_t buf[4];
  EXPECT_EQ(c.s->read(c.s, buf, sizeof buf), 0);
  c.inner->refuse_writes = true;
  std::string data(200000, 'd');
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  ssize_t first = c.s->write(c.s, bytes, data.size());
  EXPECT_GT(first, 0);
  EXPECT_EQ(c.s->write(c.s, bytes + first, data.size() - static_cast<size_t>(first)), 0);
  c.inner->refuse_writes = false;
  EXPECT_EQ(c.s->flush(c.s), 0);
  size_t sent = static_cast<size_t>(first);
  while (sent < data.size()) {
    ssize_t n = c.s->write(c.s, bytes + sent, data.size() - sent);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
  EXPECT_EQ(c.peer.decrypt(c.inner->sent), data);
}

TEST(OpenWebAnswer, ParseTable) {
  struct Row {
    const char* name;
    std::string text;
    vc::openweb::Answer::Kind kind;
    size_t header_length;
    bool extra_ips;
  } rows[] = {
      {"short", "HTT", vc::openweb::Answer::need_more, 0, false},
      {"no blank line yet", "HTTP/1.1 200 OK\r\n", vc::openweb::Answer::need_more, 0, false},
      {"connected", "HTTP/1.1 200 OK\r\n\r\nrest", vc::openweb::Answer::connected, 19, false},
      {"extra ips", "HTTP/1.1 200 OK\r\nX-OpenWeb-Extra-Ips: 1.2.3.4\r\n\r\n", vc::openweb::Answer::connected, 49,
       true},
      {"403", "HTTP/1.0 403 No\r\n\r\n", vc::openweb::Answer::denied, 0, false},
      {"garbage", "GET / HTTP/1.1\r\n\r\n", vc::openweb::Answer::bad_reply, 0, false},
      {"field names in any case", "HTTP/1.1 200 OK\r\nx-openweb-extra-IPS: 1.2.3.4\r\n\r\n",
       vc::openweb::Answer::connected, 49, true},
      {"bare LF lines", "HTTP/1.1 200 OK\nX-OpenWeb-Extra-Ips: 1\n\n", vc::openweb::Answer::bad_reply, 0, false},
      {"status not three digits", "HTTP/1.1 20 OK\r\n\r\n", vc::openweb::Answer::bad_reply, 0, false},
      {"folded field", "HTTP/1.1 200 OK\r\nVia: a\r\n b\r\n\r\n", vc::openweb::Answer::bad_reply, 0, false},
  };
  for (const Row& r : rows) {
    auto a = vc::openweb::parse_answer(reinterpret_cast<const uint8_t*>(r.text.data()), r.text.size());
    EXPECT_EQ(a.kind, r.kind) << r.name;
    EXPECT_EQ(a.header_length, r.header_length) << r.name;
    EXPECT_EQ(a.extra_ips, r.extra_ips) << r.name;
  }
}

}  // namespace
