// The ShadowTLS layer: against the in-test server (with its TLS cover), and
// on scripted server bytes for the record rules.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include <string>

#include "stream/socket_layers.h"
#include "testing/memory_layer.h"
#include "transport/shadowtls.h"
#include "transport/tests/exchange.h"
#include "transport/tests/shadowtls_server.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::exchange;
using vc::testing::MemoryLayer;
using vc::testing::ShadowTlsServer;

vc_stream_t* connect_stls(uint16_t port, const char* password, int version, int* fd_out) {
  int fd = vc::testing::connect_loopback(port);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  *fd_out = fd;
  vc_stream_t* sock = vc_tcp_sock_stream_new(fd);
  return vc_shadowtls_new(sock, "cover.example", password, version);
}

TEST(ShadowTls, OneMebibyteEachWayThroughTheServerForEachVersion) {
  const std::string payload = vc::testing::random_bytes(1 << 20);
  for (int version : {3, 2, 1}) {
    ShadowTlsServer server("s3cret pass", version);
    int fd = -1;
    vc_stream_t* s = connect_stls(server.port(), "s3cret pass", version, &fd);
    ASSERT_NE(s, nullptr);
    std::string back = exchange(s, fd, payload, payload.size());
    EXPECT_EQ(back.size(), payload.size()) << "version " << version;
    EXPECT_EQ(vc::testing::sha256(back), vc::testing::sha256(payload)) << "version " << version;
    EXPECT_EQ(server.authenticated(), 1) << "version " << version;
    s->close(s);
  }
}

// The client ends its sending side after its records: the server sees the
// end (the socket's FIN) and passes it to a backend that answers only then.
TEST(ShadowTls, ClientEndReachesTheBackendForEachVersion) {
  vc::testing::AfterEndEchoServer after_end;
  const std::string payload = vc::testing::random_bytes(100000);
  for (int version : {3, 2, 1}) {
    ShadowTlsServer server("s3cret pass", version, static_cast<uint16_t>(after_end.port()));
    int fd = -1;
    vc_stream_t* s = connect_stls(server.port(), "s3cret pass", version, &fd);
    ASSERT_NE(s, nullptr);
    ssize_t end = 0;
    std::string back = exchange(s, fd, payload, payload.size() + 1, &end, true);
    EXPECT_EQ(back.size(), payload.size()) << "version " << version;
    EXPECT_EQ(vc::testing::sha256(back), vc::testing::sha256(payload)) << "version " << version;
    EXPECT_EQ(end, -1) << "version " << version;
    s->close(s);
  }
}

TEST(ShadowTls, WrongPasswordIsRelayedToTheCoverAndTheFirstReadFails) {
  CapturedLog log;
  ShadowTlsServer server("right", 3);
  int fd = -1;
  vc_stream_t* s = connect_stls(server.port(), "wrong", 3, &fd);
  ssize_t end = 0;
  std::string back = exchange(s, fd, "hello", 1, &end);
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(end, -1);
  EXPECT_EQ(server.relayed(), 1);
  EXPECT_TRUE(log.contains("[STLS] data HMAC mismatch"));
  EXPECT_FALSE(log.contains("wrong"));
  s->close(s);
}

// Server bytes written from the scheme: a ServerHello, then records tagged
// with the running HMAC of the random (the cover's) or of random + "S".
// Each record advances a running HMAC: build them one statement at a time.
struct ScriptedServer {
  explicit ScriptedServer(const std::string& password) : key(password) {
    random.assign(32, '\x5a');
    hs = start(nullptr);
    down = start("S");
  }
  ~ScriptedServer() {
    HMAC_CTX_cleanup(&hs);
    HMAC_CTX_cleanup(&down);
  }
  HMAC_CTX start(const char* label) {
    HMAC_CTX c;
    HMAC_CTX_init(&c);
    HMAC_Init_ex(&c, key.data(), key.size(), EVP_sha1(), nullptr);
    HMAC_Update(&c, reinterpret_cast<const uint8_t*>(random.data()), 32);
    if (label != nullptr) HMAC_Update(&c, reinterpret_cast<const uint8_t*>(label), 1);
    return c;
  }
  static std::string tag(HMAC_CTX* c) {
    HMAC_CTX copy;
    HMAC_CTX_init(&copy);
    HMAC_CTX_copy_ex(&copy, c);
    uint8_t d[EVP_MAX_MD_SIZE];
    HMAC_Final(&copy, d, nullptr);
    HMAC_CTX_cleanup(&copy);
    return std::string(reinterpret_cast<char*>(d), 4);
  }
  static std::string record(uint8_t type, const std::string& body) {
    return std::string{static_cast<char>(type), 3, 3, static_cast<char>(body.size() >> 8),
                       static_cast<char>(body.size() & 0xff)} +
           body;
  }
  std::string server_hello() {
    std::string hs_msg = std::string("\x02\x00\x00\x46\x03\x03", 6) + random + std::string(40, '\0');
    return record(22, hs_msg);
  }
  std::string cover(const std::string& data) {
    HMAC_Update(&hs, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return record(23, tag(&hs) + data);
  }
  std::string data(const std::string& d) {
    HMAC_Update(&down, reinterpret_cast<const uint8_t*>(d.data()), d.size());
    std::string t = tag(&down);
    HMAC_Update(&down, reinterpret_cast<const uint8_t*>(t.data()), 4);
    return record(23, t + d);
  }
  std::string key, random;
  HMAC_CTX hs, down;
};

TEST(ShadowTls, RecordRulesOnScriptedServerBytes) {
  struct Case {
    const char* name;
    std::function<std::string(ScriptedServer&)> bytes;
    std::string delivered;
    ssize_t last;      // the result of the read after the delivered bytes
    const char* line;  // a log line that must appear, or null
  };
  const std::string big(16439, 'b');  // a record body of 16,443 bytes with its tag
  Case cases[] = {
      {"cover records skipped, data delivered",
       [](ScriptedServer& s) {
         std::string b = s.server_hello();
         b += s.cover("enc-ext");
         b += s.cover("finished");
         return b + s.data("hi");
       },
       "hi", 0, nullptr},
      {"record of 16,443 bytes accepted", [&](ScriptedServer& s) { return s.server_hello() + s.data(big); }, big, 0,
       nullptr},
      {"header announcing 16,444 bytes ends the read",
       [](ScriptedServer& s) {
         return s.server_hello() + s.data("ok") + std::string("\x17\x03\x03\x40\x3c", 5) + std::string(100, 'x');
       },
       "ok", -1, "[STLS] record too long"},
      {"bad tag after the switch fails the flow",
       [](ScriptedServer& s) {
         std::string b = s.server_hello() + s.data("ok") + ScriptedServer::record(23, "XXXXdata");
         return b + s.data("lost");
       },
       "ok", -1, "[STLS] data HMAC mismatch"},
      {"alert ends the stream once drained",
       [](ScriptedServer& s) { return s.server_hello() + s.data("bye") + ScriptedServer::record(21, "\x01\x00"); },
       "bye", -1, nullptr},
  };
  for (auto& c : cases) {
    CapturedLog log;
    ScriptedServer server("pw");
    auto* inner = new MemoryLayer();
    inner->incoming = c.bytes(server);
    vc_stream_t* s = vc_shadowtls_new(inner->record(), "cover.example", "pw", 3);
    std::string got;
    uint8_t buf[4096];
    ssize_t n = 0;
    for (int i = 0; i < 100; ++i) {
      n = s->read(s, buf, sizeof buf);
      if (n <= 0) break;
      got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, c.delivered) << c.name;
    EXPECT_EQ(n, c.last) << c.name;
    if (c.last < 0) {
      EXPECT_EQ(s->read(s, buf, sizeof buf), -1) << c.name << ": the failure sticks";
    }
    if (c.line != nullptr) {
      EXPECT_TRUE(log.contains(c.line)) << c.name;
    }
    s->close(s);
  }
}

TEST(ShadowTls, ClientHelloShapeVersionsAndWrites) {
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_shadowtls_new(inner->record(), std::string(250, 'n').c_str(), "pw", 0);
  s->write(s, nullptr, 0);
  ASSERT_GT(inner->sent.size(), 5u + 4 + 2 + 32 + 1 + 32);
  std::string msg = inner->sent.substr(5);
  EXPECT_EQ(msg.find(std::string(250, 'n')), std::string::npos) << "a 250-character name is not sent";
  // Version 0 behaves as 3: the session id ends with the hello's tag.
  std::string tag = msg.substr(4 + 2 + 32 + 1 + 28, 4);
  msg.replace(4 + 2 + 32 + 1 + 28, 4, std::string(4, '\0'));
  uint8_t d[EVP_MAX_MD_SIZE];
  HMAC(EVP_sha1(), "pw", 2, reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), d, nullptr);
  EXPECT_EQ(tag, std::string(reinterpret_cast<char*>(d), 4));
  // A write of 20,000 bytes takes 16,384 once connected.
  ScriptedServer server("pw");
  inner->incoming = server.server_hello();
  uint8_t buf[16];
  EXPECT_EQ(s->read(s, buf, sizeof buf), 0);
  std::string big(20000, 'w');
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(big.data()), big.size()), 16384);
  s->close(s);

  auto* named = new MemoryLayer();
  vc_stream_t* t = vc_shadowtls_new(named->record(), "cover.example", "pw", 4);
  t->write(t, nullptr, 0);
  EXPECT_NE(named->sent.find("cover.example"), std::string::npos);
  t->close(t);
}

}  // namespace
