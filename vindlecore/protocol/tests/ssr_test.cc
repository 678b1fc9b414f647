// The ShadowsocksR layer over the scripted fake stream: the first-write and
// chunk limits, refused names, a reply through the HTTP disguise, and the
// auth_aes128 protocols and the tls1.2_ticket_auth disguise against the
// in-test server.
#include <gtest/gtest.h>

#include <string>

#include "protocol/ssr.h"
#include "protocol/ssr_auth.h"
#include "protocol/ssr_cipher.h"
#include "protocol/tests/aimed_layer.h"
#include "protocol/tests/ssr_test_server.h"
#include "testing/memory_layer.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::MemoryLayer;

using vc::testing::aimed;
using vc::testing::tcp_target;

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
      {"", "auth_chain_f", "tls1.2_ticket_auth", "protocol 'auth_chain_f' is not supported"},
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
  vc_target_t t = tcp_target("10.0.0.1", 80);  // 7 header bytes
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
  vc_stream_t* s =
      aimed(vc_ssr_new(inner->record(), "pw", "", "", "", nullptr, nullptr), &vc_ssr_set_target, "10.0.0.1", 80);
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("abc"), 3), 3);
  EXPECT_GT(s->flush(s), 0);
  inner->refuse_writes = false;
  EXPECT_EQ(s->flush(s), 0);
  EXPECT_EQ(inner->sent.size(), 16u + 7 + 3);
  s->close(s);
}

TEST(Ssr, HttpDisguiseRequestAndReply) {
  auto* inner = new MemoryLayer;
  vc_stream_t* s = aimed(vc_ssr_new(inner->record(), "pw", "aes-128-ctr", "origin", "http_post", nullptr, nullptr),
                         &vc_ssr_set_target, "example.com", 443);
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

// A disguise head that two readers could split differently ends the stream.
TEST(Ssr, MalformedHttpDisguiseReplyFails) {
  const std::string answers[] = {
      "HTTP/1.1 200 OK\nContent-Type: text/html\n\n",
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n gzip\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Type\r\n\r\n",
  };
  for (const auto& answer : answers) {
    vc::testing::CapturedLog log;
    auto* inner = new MemoryLayer;
    vc_stream_t* s = aimed(vc_ssr_new(inner->record(), "pw", "aes-128-ctr", "origin", "http_post", nullptr, nullptr),
                           &vc_ssr_set_target, "example.com", 443);
    ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("hi"), 2), 2);
    inner->incoming = answer + std::string(20, 'x');
    uint8_t buf[64];
    ssize_t n = 0;
    for (int i = 0; i < 50 && n == 0; ++i) n = s->read(s, buf, sizeof buf);
    EXPECT_LT(n, 0) << answer;
    EXPECT_TRUE(log.contains("[SSR] error: obfs unwrap failed")) << answer;
    s->close(s);
  }
}

using vc::testing::SsrTestServer;

std::string take_sent(MemoryLayer* inner) {
  std::string out;
  out.swap(inner->sent);
  return out;
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + (i >> 9)) & 0xff);
  return s;
}

// Runs bulk each way between the layer and the server: the client's writes
// go to the server, the server's answers (handshake, then data once it has
// heard the client) go back, until both sides have everything.
void exchange(vc_stream_t* s, MemoryLayer* inner, SsrTestServer& srv, const std::string& up, const std::string& down,
              std::string& got) {
  size_t off = 0, down_sent = 0;
  uint8_t buf[16384];
  for (int i = 0; i < 200000 && (off < up.size() || got.size() < down.size()); ++i) {
    if (off < up.size()) {
      ssize_t n = s->write(s, reinterpret_cast<const uint8_t*>(up.data() + off), std::min<size_t>(up.size() - off, 30000));
      ASSERT_GE(n, 0);
      off += static_cast<size_t>(n);
    }
    ASSERT_GE(s->flush(s), 0);
    inner->incoming += srv.feed(take_sent(inner));
    ASSERT_TRUE(srv.ok);
    if (srv.verified() && !srv.received.empty() && down_sent < down.size()) {
      size_t n = std::min<size_t>(down.size() - down_sent, 20000);
      inner->incoming += srv.send(down.substr(down_sent, n));
      down_sent += n;
    }
    ssize_t n = s->read(s, buf, sizeof buf);
    ASSERT_GE(n, 0);
    got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
}

// A mebibyte each way through every stage, the server checking each tag.
TEST(Ssr, MebibyteEachWayThroughAuthAndTlsDisguise) {
  struct Case {
    const char* method;
    const char* protocol;
    const char* obfs;
    const char* param;
  } cases[] = {
      {"aes-256-cfb", "auth_aes128_md5", "plain", nullptr},
      {"chacha20", "auth_aes128_sha1", "tls1.2_ticket_auth", nullptr},
      {"aes-128-ctr", "origin", "tls1.2_ticket_auth", "cover.example"},
      {"rc4-md5", "auth_aes128_sha1", "tls1.2_ticket_auth", "7:user-secret"},
      {"aes-128-cfb", "auth_aes128_md5", "plain", "7:user-secret"},
  };
  const std::string up = pattern(1 << 20, 1), down = pattern(1 << 20, 2);
  for (const Case& c : cases) {
    std::string name = std::string(c.method) + " " + c.protocol + " " + c.obfs;
    bool user = c.param != nullptr && strchr(c.param, ':') != nullptr;
    auto* inner = new MemoryLayer;
    inner->read_step = 4093;
    vc_stream_t* s = vc_ssr_new(inner->record(), "ssr-pw", c.method, c.protocol, c.obfs, user ? c.param : nullptr,
                                user ? nullptr : c.param);
    ASSERT_NE(s, nullptr) << name;
    vc_target_t t = tcp_target("example.com", 443);
    vc_ssr_set_target(s, &t);
    SsrTestServer srv("ssr-pw", c.method, c.protocol, strcmp(c.obfs, "plain") != 0);
    if (user) srv.users[7] = "user-secret";
    std::string got;
    exchange(s, inner, srv, up, down, got);
    EXPECT_TRUE(srv.ok) << name;
    const std::string header("\x03\x0b" "example.com\x01\xbb", 15);
    ASSERT_EQ(srv.received.size(), header.size() + up.size()) << name;
    EXPECT_EQ(srv.received.compare(0, header.size(), header), 0) << name;
    EXPECT_TRUE(srv.received.compare(header.size(), up.size(), up) == 0) << name;
    EXPECT_TRUE(got == down) << name << " got " << got.size();
    if (user) {
      EXPECT_EQ(srv.user_id, 7u) << name;
    }
    s->close(s);
  }
}

// The ClientHello's server name: the obfs parameter up to a comma, else the
// target's domain, else the cover host; none for a name ending in a digit.
TEST(Ssr, TlsDisguiseServerName) {
  struct Case {
    const char* obfs_param;
    const char* target;
    bool present;
    const char* sni;
  } cases[] = {
      {"10.0.0.1", "example.com", false, ""},
      {"", "10.0.0.2", true, "www.bing.com"},
      {"", "example.com", true, "example.com"},
      {"cover.example,other.example", "example.com", true, "cover.example"},
  };
  for (const Case& c : cases) {
    auto* inner = new MemoryLayer;
    vc_stream_t* s = aimed(vc_ssr_new(inner->record(), "pw", "aes-256-cfb", "auth_aes128_md5", "tls1.2_ticket_auth",
                                      nullptr, c.obfs_param),
                           &vc_ssr_set_target, c.target, 443);
    ASSERT_EQ(s->start(s), 0);
    SsrTestServer srv("pw", "aes-256-cfb", "auth_aes128_md5", true);
    EXPECT_FALSE(srv.feed(take_sent(inner)).empty()) << c.obfs_param;
    EXPECT_TRUE(srv.ok) << c.obfs_param;
    EXPECT_EQ(srv.sni_present, c.present) << c.obfs_param;
    EXPECT_EQ(srv.sni, c.sni) << c.obfs_param;
    s->close(s);
  }
}

// Layers made one after another with the same key continue one connection
// counter under one client id; the server reads both from the auth block.
TEST(Ssr, ConsecutiveConnectionIdsUnderOneClientId) {
  uint32_t client = 0, conn = 0;
  vc::ssr::ClientIds ids;
  for (int i = 0; i < 3; ++i) {
    auto* inner = new MemoryLayer;
    vc_stream_t* s = aimed(
        vc::ssr::open(inner->record(), "same-key", "aes-256-ctr", "auth_aes128_sha1", "plain", nullptr, nullptr, &ids),
        &vc_ssr_set_target, "example.com", 80);
    ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("GET /"), 5), 5);
    SsrTestServer srv("same-key", "aes-256-ctr", "auth_aes128_sha1", false);
    srv.feed(take_sent(inner));
    ASSERT_TRUE(srv.ok);
    EXPECT_EQ(srv.received.substr(srv.received.size() - 5), "GET /");
    if (i > 0) {
      EXPECT_EQ(srv.client_id, client);
      EXPECT_EQ(srv.connection_id, conn + 1);
    }
    client = srv.client_id;
    conn = srv.connection_id;
    s->close(s);
  }
}

// A server with another password: its packets or its handshake fail their
// tags, each edge split, and the read ends with the named error.
TEST(Ssr, WrongPasswordIsRefusedByTheTags) {
  struct Case {
    const char* protocol;
    const char* obfs;
    const char* log;
  } cases[] = {
      {"auth_aes128_md5", "plain", "[SSR] error: protocol unwrap failed"},
      {"auth_aes128_sha1", "plain", "[SSR] error: protocol unwrap failed"},
      {"origin", "tls1.2_ticket_auth", "[SSR] error: obfs unwrap failed"},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    auto* inner = new MemoryLayer;
    inner->read_step = 1;
    vc_stream_t* s = aimed(vc_ssr_new(inner->record(), "right", "aes-256-cfb", c.protocol, c.obfs, nullptr, nullptr),
                           &vc_ssr_set_target, "example.com", 80);
    ASSERT_GT(s->write(s, reinterpret_cast<const uint8_t*>("hello"), 5), 0);
    bool tls = strcmp(c.obfs, "plain") != 0;
    SsrTestServer wrong("wrong", "aes-256-cfb", c.protocol, tls);
    wrong.answer_unverified = true;
    inner->incoming = wrong.feed(take_sent(inner));
    if (!tls) inner->incoming = wrong.send(std::string(100, 'r'));
    ssize_t n = 0;
    uint8_t buf[256];
    for (int i = 0; i < 5000 && n >= 0; ++i) n = s->read(s, buf, sizeof buf);
    EXPECT_LT(n, 0) << c.protocol << " " << c.obfs;
    EXPECT_TRUE(log.contains(c.log)) << c.protocol << " " << c.obfs;
    EXPECT_FALSE(log.contains("right"));
    s->close(s);
  }
}

// The server's handshake and records arriving one byte at a time.
TEST(Ssr, TlsDisguiseHandshakeInSingleBytes) {
  auto* inner = new MemoryLayer;
  inner->read_step = 1;
  vc_stream_t* s = aimed(vc_ssr_new(inner->record(), "pw", "aes-128-cfb", "auth_aes128_md5", "tls1.2_ticket_auth",
                                    nullptr, "cover.example"),
                         &vc_ssr_set_target, "example.com", 80);
  SsrTestServer srv("pw", "aes-128-cfb", "auth_aes128_md5", true);
  std::string got;
  exchange(s, inner, srv, "ping", "pong and more", got);
  EXPECT_EQ(got, "pong and more");
  EXPECT_EQ(srv.received.substr(srv.received.size() - 4), "ping");
  s->close(s);
}

}  // namespace
