// The REALITY layer against the in-test REALITY server, with VLESS on top.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <string>

#include "protocol/vless.h"
#include "testing/memory_layer.h"
#include "transport/reality.h"
#include "transport/tests/reality_server.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::RealityServer;

constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
const uint8_t kShortId[8] = {0x6b, 0xa8, 0x51, 0x79, 0xe3, 0x0d, 0x4f, 0xc2};
constexpr char kShortIdHex[] = "6ba85179e30d4fc2";

// Reads exactly n bytes from the TLS session; false at its end.
bool read_exact(SSL* ssl, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    int r = SSL_read(ssl, out + got, static_cast<int>(n - got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// A VLESS server: checks the request header, answers, then echoes.
void vless_echo(SSL* ssl, int) {
  uint8_t head[18];
  if (!read_exact(ssl, head, 18) || head[0] != 0) return;
  std::vector<uint8_t> addon(head[17]);
  uint8_t cmd_port_type[4];
  if (!read_exact(ssl, addon.data(), addon.size()) || !read_exact(ssl, cmd_port_type, 4)) return;
  uint8_t addr[256];
  size_t addr_len = cmd_port_type[3] == 1 ? 4 : cmd_port_type[3] == 4 ? 16 : 0;
  if (cmd_port_type[3] == 2) {
    if (!read_exact(ssl, addr, 1)) return;
    addr_len = addr[0];
  }
  if (!read_exact(ssl, addr, addr_len)) return;
  static const uint8_t kResponse[2] = {0, 0};
  SSL_write(ssl, kResponse, 2);
  uint8_t buf[32768];
  while (true) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return;
    if (SSL_write(ssl, buf, n) != n) return;
  }
}

struct Options {
  const uint8_t* public_key;
  const uint8_t* short_id = kShortId;
  uint32_t fingerprint = 0;
};

vc_stream_t* connect_reality(uint16_t port, const Options& o) {
  int fd = vc::testing::connect_loopback(port);
  if (fd < 0) return nullptr;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  vc_sock_io_t* io = vc_sock_io_new(fd);
  vc_reality_tls_options_t tls{"www.example.com", nullptr, 0};
  vc_reality_options_t r{};
  r.server_name = "www.example.com";
  memcpy(r.public_key, o.public_key, 32);
  r.short_id = o.short_id;
  r.short_id_len = 8;
  r.fingerprint = o.fingerprint;
  vc_stream_t* s = vc_reality_new(io, &tls, &r);
  if (s == nullptr) io->close(io);
  return s;
}

vc_stream_t* vless_over(vc_stream_t* inner, const char* flow = nullptr) {
  vc_stream_t* v = vc_vless_new(inner, kUuid, flow);
  vc_target_t t{};
  vc::make_target("example.com", 443, false, t);
  vc_vless_set_target(v, &t);
  return v;
}

// Sends `out` and collects what comes back until `expect` bytes or the end;
// the stream's socket is polled between steps. *end: the last read result,
// or the error that ended the exchange.
std::string exchange(vc_stream_t* s, int fd, const std::string& out, size_t expect, ssize_t* end = nullptr) {
  std::string in;
  size_t sent = 0;
  uint8_t buf[65536];
  ssize_t last = 0;
  for (int idle = 0; idle < 500 && in.size() < expect;) {
    bool progress = false;
    if (sent < out.size()) {
      ssize_t n = s->write(s, reinterpret_cast<const uint8_t*>(out.data()) + sent,
                           std::min<size_t>(out.size() - sent, 65536));
      if (n < 0) {
        last = n;
        break;
      }
      sent += static_cast<size_t>(n);
      progress |= n > 0;
    } else if (out.empty()) {
      s->write(s, nullptr, 0);
    }
    if (s->flush != nullptr && s->flush(s) < 0) {
      last = -1;
      break;
    }
    last = s->read(s, buf, sizeof buf);
    if (last < 0) break;
    if (last > 0) {
      in.append(reinterpret_cast<char*>(buf), static_cast<size_t>(last));
      progress = true;
    }
    if (!progress) {
      // Room in the socket alone is no reason to wake: the layers hold what they cannot send yet.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 20);
      ++idle;
    } else {
      idle = 0;
    }
  }
  if (end != nullptr) *end = last;
  return in;
}

std::string random_bytes(size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<uint8_t*>(s.data()), n);
  return s;
}

std::string sha256(const std::string& s) {
  uint8_t d[32];
  SHA256(reinterpret_cast<const uint8_t*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<char*>(d), 32);
}

TEST(Reality, VlessCarriesOneMebibyteEachWayForEachBrowserRow) {
  RealityServer server(kShortId, &vless_echo);
  const std::string payload = random_bytes(1 << 20);
  for (uint32_t fp : {0u, 1u, 2u, 3u, 4u, 5u}) {
    vc_stream_t* r = connect_reality(server.port(), {server.public_key(), kShortId, fp});
    ASSERT_NE(r, nullptr);
    int fd = vc_reality_get_fd(r);
    vc_stream_t* s = vless_over(r);
    std::string back = exchange(s, fd, payload, payload.size());
    EXPECT_EQ(back.size(), payload.size()) << "fingerprint " << fp;
    EXPECT_EQ(sha256(back), sha256(payload)) << "fingerprint " << fp;
    s->close(s);
  }
  EXPECT_EQ(server.accepted(), 6);
  EXPECT_EQ(server.refused(), 0);
}

TEST(Reality, ServerThatCannotProveTheKeyIsRefused) {
  RealityServer server(kShortId, &vless_echo);
  uint8_t wrong_key[32];
  RAND_bytes(wrong_key, sizeof wrong_key);
  const uint8_t wrong_short_id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    Options options;
  } cases[] = {
      {"wrong public key", {wrong_key, kShortId, 0}},
      {"wrong short id", {server.public_key(), wrong_short_id, 0}},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    vc_stream_t* r = connect_reality(server.port(), c.options);
    ASSERT_NE(r, nullptr);
    int fd = vc_reality_get_fd(r);
    vc_stream_t* s = vless_over(r);
    ssize_t end = 0;
    std::string back = exchange(s, fd, "hello", 5, &end);
    EXPECT_TRUE(back.empty()) << c.name;
    EXPECT_EQ(end, -1) << c.name;
    EXPECT_TRUE(log.contains("[REALITY] error: server verification failed")) << c.name;
    s->close(s);
  }
  EXPECT_EQ(server.refused(), 2);
  EXPECT_EQ(server.accepted(), 0);
}

TEST(Reality, SealedSessionIdDiffersPerConnectionAndShortIdIsNeverLogged) {
  CapturedLog log;
  RealityServer server(kShortId, &vless_echo);
  for (int i = 0; i < 2; ++i) {
    vc_stream_t* r = connect_reality(server.port(), {server.public_key(), kShortId, 0});
    ASSERT_NE(r, nullptr);
    int fd = vc_reality_get_fd(r);
    vc_stream_t* s = vless_over(r);
    EXPECT_EQ(exchange(s, fd, "ping", 4), "ping");
    s->close(s);
  }
  std::vector<std::string> ids = server.session_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_TRUE(log.contains("[REALITY] handshake complete"));
  EXPECT_FALSE(log.contains(kShortIdHex));
}

TEST(Reality, FingerprintNamesMapToRows) {
  struct Case {
    const char* name;
    uint32_t index;
  } cases[] = {{"firefox", 1}, {"Safari", 2}, {"SAFARI_ios", 3}, {"ios", 3},   {"edge", 4},
               {"random", 5},  {"Randomized", 5}, {"chrome", 0}, {"opera", 0}, {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(vc_reality_fingerprint_index(c.name), c.index) << (c.name ? c.name : "null");
}

}  // namespace
