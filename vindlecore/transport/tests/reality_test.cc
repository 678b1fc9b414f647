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
#include "testing/net_helpers.h"
#include "testing/vision_frames.h"
#include "transport/tests/exchange.h"
#include "transport/tests/reality_server.h"
#include "transport/tls.h"

namespace {

using namespace vc::testing;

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

// Reads the VLESS request header; the flow addon's text in *flow.
bool read_vless_request(SSL* ssl, std::string* flow) {
  uint8_t head[18];
  if (!read_exact(ssl, head, 18) || head[0] != 0) return false;
  std::vector<uint8_t> addon(head[17]);
  uint8_t tail[4];
  if (!read_exact(ssl, addon.data(), addon.size()) || !read_exact(ssl, tail, 4)) return false;
  if (addon.size() > 2) flow->assign(addon.begin() + 2, addon.end());
  uint8_t addr[256];
  size_t addr_len = tail[3] == 1 ? 4 : tail[3] == 4 ? 16 : 0;
  if (tail[3] == 2) {
    if (!read_exact(ssl, addr, 1)) return false;
    addr_len = addr[0];
  }
  return read_exact(ssl, addr, addr_len);
}

// The server's side of a Vision exchange: the application's TLS handshake
// records framed both ways, then a direct-copy frame each way and the rest
// of the bytes raw on the socket.
struct VisionPeer {
  std::string server_hello;  // what the "application server" answers first
  std::string first_app_record;
  std::string raw_down;    // sent raw after the direct-copy frame
  size_t up_expected = 0;  // all uplink bytes the application sends
  std::string flow;
  std::string up;  // content of the uplink frames, then the raw bytes
  std::vector<int> up_commands;
  std::atomic<bool> finished{false};

  static std::string frame(int cmd, const std::string& content, size_t padding, bool id) {
    return vision_frame(id ? kIdBytes() : "", cmd, content, padding, '\0');
  }
  static std::string kIdBytes() {
    return std::string("\xb8\x31\x38\x1d\x63\x24\x4d\x53\xad\x4f\x8c\xda\x48\xb3\x08\x11", 16);
  }

  // One uplink frame; its command, or -1.
  int read_frame(SSL* ssl, bool first) {
    uint8_t id[16], h[5];
    if (first && (!read_exact(ssl, id, 16) || memcmp(id, kIdBytes().data(), 16) != 0)) return -1;
    if (!read_exact(ssl, h, 5)) return -1;
    size_t clen = (h[1] << 8) | h[2], plen = (h[3] << 8) | h[4];
    std::vector<uint8_t> body(clen + plen);
    if (!read_exact(ssl, body.data(), body.size())) return -1;
    up.append(reinterpret_cast<char*>(body.data()), clen);
    up_commands.push_back(h[0]);
    return h[0];
  }

  void serve(SSL* ssl, int fd) {
    static const uint8_t kResponse[2] = {0, 0};
    if (!read_vless_request(ssl, &flow) || SSL_write(ssl, kResponse, 2) != 2) return;
    if (read_frame(ssl, true) != 0) return;  // the application's ClientHello
    std::string down = frame(0, server_hello, 37, true);
    std::string direct = frame(2, first_app_record, 5, false);
    if (SSL_write(ssl, down.data(), static_cast<int>(down.size())) <= 0 ||
        SSL_write(ssl, direct.data(), static_cast<int>(direct.size())) <= 0)
      return;
    for (size_t sent = 0; sent < raw_down.size();) {
      ssize_t n = ::send(fd, raw_down.data() + sent, raw_down.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    int cmd = 0;
    while (cmd == 0) cmd = read_frame(ssl, false);
    if (cmd != 2 || SSL_pending(ssl) != 0) return;
    char buf[65536];
    while (up.size() < up_expected) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      up.append(buf, static_cast<size_t>(n));
    }
    finished = true;
  }
};

struct Options {
  const uint8_t* public_key;
  const uint8_t* short_id = kShortId;
  uint32_t fingerprint = 0;
  int32_t* diagnostics_left = nullptr;
};

vc_stream_t* connect_reality(uint16_t port, const Options& o) {
  int fd = connect_loopback(port);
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
  r.diagnostics_left = o.diagnostics_left;
  vc_stream_t* s = vc_reality_new(io, &tls, &r);
  if (s == nullptr) io->close(io);
  return s;
}

// REALITY to the server, or (reality false) plain TLS to it for the same name
// and ALPN, as a client without REALITY would come; *fd the socket under it.
vc_stream_t* connect_tls_or_reality(const RealityServer& server, bool reality, int* fd) {
  if (reality) {
    vc_stream_t* s = connect_reality(server.port(), {server.public_key(), kShortId, 0});
    *fd = s != nullptr ? vc_reality_get_fd(s) : -1;
    return s;
  }
  *fd = connect_loopback(server.port());
  fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) | O_NONBLOCK);
  vc_stream_t* s = vc_tls_new(*fd, "www.example.com", "h2,http/1.1", 1, 0, nullptr, nullptr, nullptr, 0);
  vc_tls_own_fd(s);
  return s;
}

vc_stream_t* vless_over(vc_stream_t* inner, const char* flow = nullptr) {
  vc_stream_t* v = vc_vless_new(inner, kUuid, flow);
  vc_target_t t{};
  vc::make_target("example.com", 443, false, t);
  vc_vless_set_target(v, &t);
  return v;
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
  int32_t diagnostics = 4;
  RealityServer server(kShortId, &vless_echo);
  for (int i = 0; i < 2; ++i) {
    vc_stream_t* r = connect_reality(server.port(), {server.public_key(), kShortId, 0, &diagnostics});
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
  for (const char* line : {"[REALITY-DIAG] cfg: sni='www.example.com'", "[REALITY-DIAG] OUT ClientHello len=",
                           "[REALITY-DIAG] IN  ServerHello len=", "[REALITY-DIAG] IN  Certificate(type=11)",
                           "[REALITY-DIAG] OUT Finished(type=20)"})
    EXPECT_TRUE(log.contains(line)) << line;
  EXPECT_FALSE(log.contains(kShortIdHex));
}

// A TLS 1.3 ServerHello record choosing AES-128-GCM.
std::string tls13_server_hello() {
  std::string body = std::string("\x03\x03", 2) + std::string(32, 'r') + '\x20' + std::string(32, 's');
  body += std::string("\x13\x01\x00", 3);
  std::string ext = std::string("\x00\x2b\x00\x02\x03\x04", 6) + std::string("\x00\x33\x00\x24\x00\x1d\x00\x20", 8) +
                    std::string(32, 'k');
  body += static_cast<char>(ext.size() >> 8);
  body += static_cast<char>(ext.size());
  body += ext;
  std::string hs =
      std::string("\x02\x00", 2) + static_cast<char>(body.size() >> 8) + static_cast<char>(body.size()) + body;
  return std::string("\x16\x03\x03", 3) + static_cast<char>(hs.size() >> 8) + static_cast<char>(hs.size()) + hs +
         std::string("\x14\x03\x03\x00\x01\x01", 6);
}

TEST(Vision, DirectCopyOverRealityAndOverTls) {
  for (bool reality : {true, false}) {
    const char* name = reality ? "REALITY" : "TLS";
    VisionPeer peer;
    peer.server_hello = tls13_server_hello();
    peer.first_app_record = std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'e');
    peer.raw_down = random_bytes(1 << 20);
    const std::string raw_up = random_bytes(1 << 20);
    const std::string client_hello = std::string("\x16\x03\x01\x00\x20", 5) + std::string(32, 'c');
    const std::string app_record = std::string("\x17\x03\x03\x00\x10", 5) + std::string(16, 'a');
    peer.up_expected = client_hello.size() + app_record.size() + raw_up.size();
    RealityServer server(kShortId, [&peer](SSL* ssl, int fd) { peer.serve(ssl, fd); });
    int fd = -1;
    vc_stream_t* below = connect_tls_or_reality(server, reality, &fd);
    ASSERT_NE(below, nullptr) << name;
    vc_stream_t* s = vless_over(below, "xtls-rprx-vision");
    ASSERT_NE(s, nullptr) << name;
    std::string down_head = peer.server_hello + peer.first_app_record;
    std::string got = exchange(s, fd, client_hello, down_head.size());
    ASSERT_GE(got.size(), down_head.size()) << name;
    got += exchange(s, fd, app_record + raw_up, down_head.size() + peer.raw_down.size() - got.size());
    EXPECT_EQ(got.size(), down_head.size() + peer.raw_down.size()) << name;
    EXPECT_EQ(sha256(got), sha256(down_head + peer.raw_down)) << name;
    for (int i = 0; i < 500 && !peer.finished; ++i) exchange(s, fd, "", 1);
    EXPECT_TRUE(peer.finished) << name;
    EXPECT_EQ(peer.flow, "xtls-rprx-vision") << name;
    EXPECT_EQ(peer.up_commands.front(), 0) << name;
    EXPECT_EQ(peer.up_commands.back(), 2) << name;
    EXPECT_EQ(sha256(peer.up), sha256(client_hello + app_record + raw_up)) << name;
    s->close(s);
  }
}

// Echo, but the server asks for a key update after the first bytes: the
// client must answer it and keep both directions going.
void echo_with_key_update(SSL* ssl, int) {
  uint8_t buf[4096];
  int n = SSL_read(ssl, buf, sizeof buf);
  if (n <= 0 || SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) != 1 || SSL_write(ssl, buf, n) != n) return;
  while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
    if (SSL_write(ssl, buf, n) != n) return;
}

TEST(Reality, KeyUpdateFromTheServerIsAnswered) {
  CapturedLog log;
  RealityServer server(kShortId, &echo_with_key_update);
  vc_stream_t* r = connect_reality(server.port(), {server.public_key(), kShortId, 0});
  ASSERT_NE(r, nullptr);
  int fd = vc_reality_get_fd(r);
  EXPECT_EQ(exchange(r, fd, "first", 5), "first");
  const std::string more = random_bytes(100000);
  EXPECT_EQ(sha256(exchange(r, fd, more, more.size())), sha256(more));
  EXPECT_TRUE(log.contains("[REALITY] key update answered"));
  r->close(r);
}

void goodbye_without_close_notify(SSL* ssl, int fd) {
  SSL_write(ssl, "bye", 3);
  ::shutdown(fd, SHUT_RDWR);  // the TCP connection ends, no close_notify
}

TEST(Reality, TcpCloseWithoutCloseNotifyEndsTheStreamAfterTheData) {
  RealityServer server(kShortId, &goodbye_without_close_notify);
  vc_stream_t* r = connect_reality(server.port(), {server.public_key(), kShortId, 0});
  ASSERT_NE(r, nullptr);
  ssize_t end = 0;
  EXPECT_EQ(exchange(r, vc_reality_get_fd(r), "", 4, &end), "bye");
  EXPECT_EQ(end, -1);
  r->close(r);
}

// Reads until the client's end; then answers with how it ended ("notify"
// for a close_notify, "fin" for the bare end of the connection) and the
// byte count, and ends its own side.
void answer_after_the_end(SSL* ssl, int) {
  uint8_t buf[16384];
  size_t got = 0;
  int n;
  while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) got += static_cast<size_t>(n);
  std::string answer = (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN ? "notify " : "fin ") + std::to_string(got);
  SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
  SSL_shutdown(ssl);
}

// The client ends its sending side after its bytes: REALITY and TLS send a
// close_notify, and VLESS (with or without Vision) carries the end through
// them to a destination that answers only once it has seen it.
TEST(EndOfSending, ReachesTheServerThroughRealityTlsAndVless) {
  const std::string payload = random_bytes(256 << 10);
  AfterEndEchoServer destination;
  RealityServer plain(kShortId, &answer_after_the_end);
  RealityServer relay(kShortId, [](SSL* ssl, int fd) { vless_relay(ssl, fd, kUuid); });
  struct Case {
    const char* name;
    bool reality;
    bool vless;
    const char* flow;
  } cases[] = {{"REALITY", true, false, nullptr},
               {"TLS", false, false, nullptr},
               {"VLESS over REALITY", true, true, nullptr},
               {"VLESS with Vision over REALITY", true, true, "xtls-rprx-vision"},
               {"VLESS over TLS", false, true, nullptr},
               {"VLESS with Vision over TLS", false, true, "xtls-rprx-vision"}};
  for (const Case& c : cases) {
    RealityServer& server = c.vless ? relay : plain;
    int fd = -1;
    vc_stream_t* s = connect_tls_or_reality(server, c.reality, &fd);
    ASSERT_NE(s, nullptr) << c.name;
    if (c.vless) {
      s = vc_vless_new(s, kUuid, c.flow);
      vc_target_t t{};
      vc::make_target("127.0.0.1", static_cast<uint16_t>(destination.port()), false, t);
      vc_vless_set_target(s, &t);
    }
    ssize_t end = 0;
    std::string got = exchange(s, fd, payload, payload.size() + 1, &end, true);
    if (c.vless) {
      EXPECT_EQ(got.size(), payload.size()) << c.name;
      EXPECT_EQ(sha256(got), sha256(payload)) << c.name;
    } else {
      EXPECT_EQ(got, "notify " + std::to_string(payload.size())) << c.name;
    }
    EXPECT_EQ(end, -1) << c.name << ": the server's own end follows";
    s->close(s);
  }
}

TEST(Reality, OnlyTheFirstFourLayersOfAnOwnersCountLogDiagnostics) {
  CapturedLog log;
  int32_t diagnostics = 4;
  std::vector<bool> logged;
  for (int i = 0; i < 6; ++i) {
    log.clear();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    vc_reality_tls_options_t tls{nullptr, nullptr, 0};
    vc_reality_options_t r{};
    r.short_id = kShortId;
    r.short_id_len = 8;
    r.diagnostics_left = i < 5 ? &diagnostics : nullptr;
    vc_stream_t* s = vc_reality_new(vc_sock_io_new(pair[0]), &tls, &r);
    ASSERT_NE(s, nullptr);
    s->close(s);
    logged.push_back(log.contains("[REALITY-DIAG] cfg: sni='(none)'"));
  }
  EXPECT_EQ(logged, (std::vector<bool>{true, true, true, true, false, false}));
  EXPECT_EQ(diagnostics, 0) << "the count stops at zero";
}

TEST(Reality, FingerprintNamesMapToRows) {
  struct Case {
    const char* name;
    uint32_t index;
  } cases[] = {{"firefox", 1}, {"Safari", 2},     {"SAFARI_ios", 3}, {"ios", 3},   {"edge", 4},
               {"random", 5},  {"Randomized", 5}, {"chrome", 0},     {"opera", 0}, {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(vc_reality_fingerprint_index(c.name), c.index) << (c.name ? c.name : "null");
}

}  // namespace
