// The protocol layers inside the engine against real servers started by the
// test on loopback: ss-server, danted, microsocks and tinyproxy. A client
// speaks SOCKS5 to the engine's local proxy and sends 1 MiB to an echo
// server through the outbound under test.
#include <fcntl.h>
#include <poll.h>
#include <openssl/sha.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chain/session_pools.h"
#include "common/log.h"
#include "engine/engine_state.h"
#include "loop/loop.h"
#include "testing/digest.h"
#include "testing/log_capture.h"
#include "protocol/shadowsocks.h"
#include "protocol/tests/peers.h"
#include "protocol/tests/proxied_engine.h"
#include "protocol/tests/openweb_server.h"
#include "protocol/tests/ssr_test_server.h"
#include "transport/mux.h"
#include "transport/tests/grpc_tun_server.h"
#include "transport/tests/xhttp_server.h"
#include "transport/xhttp.h"
#include "stream/socket_layers.h"
#include "testing/net_helpers.h"
#include "testing/engine_runner.h"
#include "testing/tun_client.h"
#include "vindlecore/vindlecore.h"

extern char** environ;

namespace {

using namespace vc::testing;

constexpr size_t kBulk = 1 << 20;

struct V2rayUser;

class ProtocolInterop : public ProxiedEngineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare("vc-proto", 20261216, kBulk));
    chmod(dir_.c_str(), 0755);
  }
  void TearDown() override { stop_engine(); }

  void stop_engine() { engine_.stop(); }

  // The bulk data each way through v2ray's inbound for user, once per row:
  // over TCP or TLS, with the outbound's further fields; the engine logs
  // connected each time.
  struct V2rayRow {
    const char* name;
    bool tls;
    const char* rest;
  };
  void bulk_through_v2ray(const V2rayUser& user, std::initializer_list<V2rayRow> rows, const char* connected);

  // The SHA-256 of what comes back for the bulk data; a short answer also
  // fails the test with the engine's log when the exchange should work.
  std::string echo_through(int port, bool expect_ok = true) {
    std::string back;
    if (!echo_bulk(port, expect_ok ? 20000 : 3000, back)) return "refused";
    if (expect_ok && back.size() != bulk_.size())
      ADD_FAILURE() << "got " << back.size() << " bytes back; engine log:\n" << engine_log();
    return sha256(back);
  }

  // The engine on `outbound` carries the bulk data each way to the echo
  // server at `echo_port` and logs `line`; then it stops. `row` names the
  // case in failures.
  void bulk_through_engine(const std::string& outbound, int echo_port, const std::string& line,
                           const std::string& row) {
    start_engine(outbound);
    EXPECT_EQ(echo_through(echo_port), sha256(bulk_)) << row;
    EXPECT_TRUE(log_.contains(line)) << row;
    stop_engine();
  }

  // Sends a few small datagrams and a 9,000-byte one from a tunnel client to
  // a loopback UDP echo server through the outbound; empty when every one
  // came back intact, else what went wrong. Some servers cannot answer with
  // large datagrams (v2ray cuts them into 2,048-byte ones and drops those
  // answers, trojan reads answers into 8,192 bytes): for them the large one
  // is only checked on its way to the destination.
  std::string udp_echo_through_tunnel(size_t server_answer_limit = 65507) {
    bool large_echoes = server_answer_limit >= 9000;
    if (!log_.wait_for("epoll event loop started")) return "engine loop did not start";
    UdpEchoServer echo;
    TunClient client(engine_.tun_fd());
    auto from = ipv4_endpoint("10.7.0.2", 41000);
    auto to = ipv4_endpoint("127.0.0.1", echo.port());
    std::string large = bulk_.substr(7, 9000);
    std::vector<std::string> datagrams = {"x", std::string(100, 'a'), bulk_.substr(0, 1400), bulk_.substr(3, 2000)};
    if (large_echoes) datagrams.push_back(large);
    datagrams.push_back("last");
    std::string sent;
    for (const auto& d : datagrams) {
      sent += d;
      auto got = client.exchange(from, to, d, 10000);
      if (!got || *got != d) {
        return "datagram of " + std::to_string(d.size()) + " bytes: " +
               (got ? "came back as " + std::to_string(got->size()) + " bytes" : "no answer") + "\n" + engine_log();
      }
    }
    if (!large_echoes) {
      if (!client.send_udp(from, to, large)) return "cannot write to the tunnel";
      sent += large;
      for (int i = 0; i < 100 && echo.received().size() < sent.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (echo.received() != sent) return "the server did not get every byte in order";
    }
    return "";
  }
};

TEST_F(ProtocolInterop, ShadowsocksServerCarriesOneMebibyteEachWay) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/ss-server");
  EchoServer echo;
  for (const char* method : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"}) {
    SsServer ss(dir_ + "/ss.log", "interop-pw", method);
    ASSERT_NE(ss.port(), 0) << method;
    bulk_through_engine(ss_outbound(ss.port(), "interop-pw", method), echo.port(),
                        std::string("[SS] connecting method=") + method, method);
  }
}

TEST_F(ProtocolInterop, WrongShadowsocksPasswordCarriesNothing) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/ss-server");
  EchoServer echo;
  SsServer ss(dir_ + "/ss.log", "right", "aes-256-gcm");
  ASSERT_NE(ss.port(), 0);
  start_engine(ss_outbound(ss.port(), "wrong", "aes-256-gcm"));
  EXPECT_NE(echo_through(echo.port(), false), sha256(bulk_));
}

TEST_F(ProtocolInterop, Socks5ServersWithAndWithoutPassword) {
  EchoServer echo;
  int ran = 0;
  if (executable("/usr/sbin/danted")) {
    ++ran;
    int port = free_port();
    std::ofstream(dir_ + "/danted.conf") << "logoutput: " << dir_ << "/danted.log\n"
                                         << "internal: 127.0.0.1 port = " << port << "\nexternal: 127.0.0.1\n"
                                         << "clientmethod: none\nsocksmethod: none\n"
                                         << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                         << "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }\n";
    Peer dante;
    ASSERT_TRUE(dante.start({"/usr/sbin/danted", "-f", dir_ + "/danted.conf", "-p", dir_ + "/danted.pid"},
                            dir_ + "/danted.out"));
    int probe = connect_loopback(port);
    ASSERT_GE(probe, 0);
    ::close(probe);
    bulk_through_engine(R"({"type":"socks5","server":"127.0.0.1","port":)" + std::to_string(port) + "}", echo.port(),
                        "[SOCKS5] connecting dest=127.0.0.1:" + std::to_string(echo.port()), "danted");
  }
  if (executable("/usr/bin/microsocks")) {
    ++ran;
    int port = free_port();
    Peer micro;
    ASSERT_TRUE(micro.start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "alice",
                             "-P", "s3cret"},
                            dir_ + "/microsocks.log"));
    int probe = connect_loopback(port);
    ASSERT_GE(probe, 0);
    ::close(probe);
    start_engine(R"({"type":"socks5","server":"127.0.0.1","port":)" + std::to_string(port) +
                 R"(,"username":"alice","password":"s3cret"})");
    EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << "microsocks with password";
    start_engine(R"({"type":"socks5","server":"127.0.0.1","port":)" + std::to_string(port) +
                 R"(,"username":"alice","password":"wrong"})");
    EXPECT_NE(echo_through(echo.port(), false), sha256(bulk_));
    EXPECT_TRUE(log_.wait_for("[SOCKS5] error: authentication rejected"));
    stop_engine();
  }
  if (ran == 0) GTEST_SKIP() << "danted or microsocks is needed (scripts/install-deps.sh)";
}

TEST_F(ProtocolInterop, HttpConnectThroughTinyproxy) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/tinyproxy");
  EchoServer echo;
  int port = free_port();
  std::ofstream(dir_ + "/tinyproxy.conf") << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
                                          << "Allow 127.0.0.1\nBasicAuth alice s3cret\nLogLevel Info\n"
                                          << "LogFile \"" << dir_ << "/tinyproxy.log\"\n";
  Peer tiny;
  ASSERT_TRUE(tiny.start({"/usr/bin/tinyproxy", "-d", "-c", dir_ + "/tinyproxy.conf"}, dir_ + "/tinyproxy.out"));
  int probe = connect_loopback(port);
  ASSERT_GE(probe, 0);
  ::close(probe);
  start_engine(R"({"type":"http","server":"127.0.0.1","port":)" + std::to_string(port) +
               R"(,"username":"alice","password":"s3cret"})");
  EXPECT_EQ(echo_through(echo.port()), sha256(bulk_));
  EXPECT_TRUE(log_.contains("[HTTP] connected (status=200)"));
  start_engine(R"({"type":"http","server":"127.0.0.1","port":)" + std::to_string(port) +
               R"(,"username":"alice","password":"wrong"})");
  EXPECT_NE(echo_through(echo.port(), false), sha256(bulk_));
  // tinyproxy answers a bad Basic credential with 401 rather than 407.
  EXPECT_TRUE(log_.wait_for("[HTTP] error: status=40")) << [&] {
    std::string all;
    for (const auto& t : log_.texts())
      if (t.find("HTTP") != std::string::npos) all += t + "\n";
    return all;
  }();
}

}  // namespace

namespace {

// Makes a throw-away certificate for `subject` and `alt_name` (its
// subjectAltName) as <dir>/<name>.pem with its key <name>.key, and trusts it
// for the engine.
bool make_trusted_cert(const std::string& dir, const std::string& name, const std::string& subject,
                       const std::string& alt_name) {
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir + "/" +
                    name + ".key -out " + dir + "/" + name + ".pem -days 2 -subj /CN=" + subject +
                    " -addext subjectAltName=" + alt_name + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  setenv("SSL_CERT_FILE", (dir + "/" + name + ".pem").c_str(), 1);
  return true;
}

// Makes a throw-away certificate for 127.0.0.1 and trusts it for the engine.
bool make_loopback_cert(const std::string& dir) {
  return make_trusted_cert(dir, "server", "127.0.0.1", "IP:127.0.0.1");
}

TEST_F(ProtocolInterop, HttpsProxyThroughStunnelInFrontOfTinyproxy) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/tinyproxy", "/usr/bin/stunnel4", "/usr/bin/openssl");
  ASSERT_TRUE(make_trusted_cert(dir_, "proxy", "proxy", "IP:127.0.0.1"));
  EchoServer echo;
  int plain_port = free_port();
  std::ofstream(dir_ + "/tinyproxy.conf") << "Port " << plain_port << "\nListen 127.0.0.1\nTimeout 60\n"
                                          << "Allow 127.0.0.1\nLogFile \"" << dir_ << "/tinyproxy.log\"\n";
  Peer tiny;
  ASSERT_TRUE(tiny.start({"/usr/bin/tinyproxy", "-d", "-c", dir_ + "/tinyproxy.conf"}, dir_ + "/tinyproxy.out"));
  int tls_port = free_port();
  std::ofstream(dir_ + "/stunnel.conf") << "foreground = yes\npid =\n[https-proxy]\naccept = 127.0.0.1:" << tls_port
                                        << "\nconnect = 127.0.0.1:" << plain_port << "\ncert = " << dir_
                                        << "/proxy.pem\nkey = " << dir_ << "/proxy.key\n";
  Peer stunnel;
  ASSERT_TRUE(stunnel.start({"/usr/bin/stunnel4", dir_ + "/stunnel.conf"}, dir_ + "/stunnel.log"));
  for (int port : {plain_port, tls_port}) {
    int probe = connect_loopback(port);
    ASSERT_GE(probe, 0);
    ::close(probe);
  }
  start_engine(R"({"type":"http","server":"127.0.0.1","port":)" + std::to_string(tls_port) +
               R"(,"tls":{"server_name":"127.0.0.1","alpn":["http/1.1"]}})");
  EXPECT_EQ(echo_through(echo.port()), sha256(bulk_));
  EXPECT_TRUE(log_.contains("[TLS] connected 127.0.0.1"));
  EXPECT_TRUE(log_.contains("[HTTP] connected (status=200)"));
  // Without a server name the certificate is held to the server's address.
  start_engine(R"({"type":"http","server":"127.0.0.1","port":)" + std::to_string(tls_port) + R"(,"tls":{}})");
  EXPECT_EQ(echo_through(echo.port()), sha256(bulk_));
  EXPECT_TRUE(log_.contains("against peer name '127.0.0.1'"));
  start_engine(R"({"type":"http","server":"127.0.0.1","port":)" + std::to_string(tls_port) +
               R"(,"tls":{"server_name":"elsewhere.test"}})");
  EXPECT_NE(echo_through(echo.port(), false), sha256(bulk_));
  EXPECT_TRUE(log_.wait_for("[TLS] certificate REJECTED for 'elsewhere.test'"));
  unsetenv("SSL_CERT_FILE");
}

}  // namespace

namespace {

TEST_F(ProtocolInterop, ShadowsocksUdpRelayThroughSsServer) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/ss-server");
  uint16_t echo_port = 0;
  int echo_fd = bind_loopback(SOCK_DGRAM, &echo_port);
  ASSERT_GE(echo_fd, 0);
  // Echoes every datagram until the socket is shut down: the client sends
  // again until an answer comes (ss-server may take its UDP port a moment
  // after its TCP one, and a datagram sent before then is lost).
  std::thread echo([echo_fd] {
    char buf[2048];
    for (;;) {
      sockaddr_storage from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(echo_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0) return;
      ::sendto(echo_fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  });
  SsServer ss(dir_ + "/ss.log", "udp-pw", "aes-256-gcm", {"-u"});
  ASSERT_NE(ss.port(), 0);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa = loopback_address(static_cast<uint16_t>(ss.port()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  vc_stream_t* udp = vc_udp_sock_stream_new(fd);
  ASSERT_NE(udp, nullptr);
  vc_stream_t* s = vc_shadowsocks_udp_new(udp, "udp-pw", "aes-256-gcm");
  ASSERT_NE(s, nullptr);
  vc_target_t t{};
  vc::make_target("127.0.0.1", echo_port, true, t);
  vc_shadowsocks_udp_set_target(s, &t);
  const std::string dgram = "one datagram through the relay";
  std::string got;
  for (int i = 0; i < 100 && got.empty(); ++i) {
    if (i % 5 == 0) {
      ssize_t w = s->write(s, reinterpret_cast<const uint8_t*>(dgram.data()), dgram.size());
      // Refused while the server's UDP port is not open yet: send again.
      if (i == 0) {
        ASSERT_EQ(w, static_cast<ssize_t>(dgram.size()));
      }
    }
    struct pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 100);
    uint8_t buf[2048];
    ssize_t n = s->read(s, buf, sizeof buf);
    if (n > 0) got.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, dgram);
  s->close(s);
  ::shutdown(echo_fd, SHUT_RDWR);
  ::close(echo_fd);
  echo.join();
}

}  // namespace

namespace {

TEST_F(ProtocolInterop, TrojanServerCarriesOneMebibyteEachWayAndDatagrams) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/trojan", "/usr/bin/openssl");
  ASSERT_TRUE(make_loopback_cert(dir_));
  EchoServer echo;
  EchoServer fallback;  // where the server sends connections that fail authentication
  int port = free_port();
  std::ofstream(dir_ + "/trojan.json")
      << R"({"run_type":"server","local_addr":"127.0.0.1","local_port":)" << port
      << R"(,"remote_addr":"127.0.0.1","remote_port":)" << fallback.port()
      << R"(,"password":["trojan-pw"],"log_level":1,"ssl":{"cert":")" << dir_ << R"(/server.pem","key":")" << dir_
      << R"(/server.key","key_password":"","alpn":["http/1.1"],"reuse_session":true,"session_ticket":false},)"
      << R"("tcp":{"no_delay":true,"keep_alive":true,"reuse_port":false,"fast_open":false}})";
  Peer trojan;
  ASSERT_TRUE(trojan.start({"/usr/bin/trojan", "-c", dir_ + "/trojan.json"}, dir_ + "/trojan.log"));
  ASSERT_TRUE(wait_until_listening(port));
  start_engine(R"({"type":"trojan","server":"127.0.0.1","port":)" + std::to_string(port) +
               R"(,"password":"trojan-pw","tls":{"server_name":"127.0.0.1"}})");
  EXPECT_EQ(echo_through(echo.port()), sha256(bulk_));
  EXPECT_TRUE(log_.contains("[Trojan] connecting dest=127.0.0.1:" + std::to_string(echo.port())));
  EXPECT_EQ(udp_echo_through_tunnel(8192), "");
  EXPECT_TRUE(log_.contains("[Trojan] UDP connecting dest=127.0.0.1:"));
  stop_engine();
  unsetenv("SSL_CERT_FILE");
}

}  // namespace

namespace {

constexpr char kV2rayId[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

// An outbound of protocol ("vmess" or "vless") for the test user, to port on
// loopback; rest holds its further fields, each with its leading comma.
std::string v2ray_outbound(const std::string& protocol, int port, const std::string& rest = "") {
  return R"({"type":")" + protocol + R"(","server":"127.0.0.1","port":)" + std::to_string(port) + R"(,"uuid":")" +
         kV2rayId + "\"" + rest + "}";
}

// The inbound settings of each protocol with the test user.
struct V2rayUser {
  const char* protocol;
  const char* settings_tail;
};
constexpr V2rayUser kV2rayUsers[] = {{"vmess", R"(","alterId":0}]})"}, {"vless", R"("}],"decryption":"none"})"}};
std::string v2ray_settings(const V2rayUser& u) {
  return std::string(R"({"clients":[{"id":")") + kV2rayId + u.settings_tail;
}

// Starts v2ray with one inbound (protocol, settings and stream settings as
// JSON text) on a free port; the port, or 0.
int start_v2ray(Peer& peer, const std::string& dir, const std::string& protocol, const std::string& settings,
                const std::string& stream) {
  int port = free_port();
  std::ofstream(dir + "/v2ray.json") << R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)"
                                     << port << R"(,"protocol":")" << protocol << R"(","settings":)" << settings
                                     << R"(,"streamSettings":)" << stream
                                     << R"(}],"outbounds":[{"protocol":"freedom"}]})";
  if (!peer.start({"/usr/bin/v2ray", "-config", dir + "/v2ray.json"}, dir + "/v2ray.log")) return 0;
  return wait_until_listening(port) ? port : 0;
}

std::string tls_stream(const std::string& dir) {
  return R"({"network":"tcp","security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" + dir +
         R"(/server.pem","keyFile":")" + dir + R"(/server.key"}]}})";
}

// Starts v2ray for the user over plain TCP, or over TLS (its certificate
// made first); the engine's outbound to it with the further fields rest, or
// empty when v2ray did not start.
std::string start_v2ray_for(Peer& peer, const std::string& dir, const V2rayUser& user, bool tls,
                            const std::string& rest = "") {
  int port =
      start_v2ray(peer, dir, user.protocol, v2ray_settings(user), tls ? tls_stream(dir) : R"({"network":"tcp"})");
  if (port == 0) return "";
  return v2ray_outbound(user.protocol, port, rest + (tls ? R"(,"tls":{"server_name":"127.0.0.1"})" : ""));
}

void ProtocolInterop::bulk_through_v2ray(const V2rayUser& user, std::initializer_list<V2rayRow> rows,
                                         const char* connected) {
  ASSERT_TRUE(make_loopback_cert(dir_));
  EchoServer echo;
  for (const auto& row : rows) {
    Peer v2ray;
    std::string outbound = start_v2ray_for(v2ray, dir_, user, row.tls, row.rest);
    ASSERT_NE(outbound, "") << row.name;
    bulk_through_engine(outbound, echo.port(), connected, row.name);
  }
  unsetenv("SSL_CERT_FILE");
}

TEST_F(ProtocolInterop, VlessThroughV2rayOverTcpAndTls) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/v2ray", "/usr/bin/openssl");
  bulk_through_v2ray(kV2rayUsers[1], {{"tcp", false, ""}, {"tls", true, ""}}, "[VLESS] server response: version=0");
}

}  // namespace

namespace {

TEST_F(ProtocolInterop, VmessThroughV2rayOverTcpAndTls) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/v2ray", "/usr/bin/openssl");
  bulk_through_v2ray(kV2rayUsers[0],
                     {{"tcp aes", false, R"(,"method":"aes-128-gcm")"},
                      {"tcp chacha", false, R"(,"method":"chacha20-poly1305")"},
                      {"tls", true, R"(,"method":"auto")"}},
                     "[VMess] connected (aead=1)");
}

}  // namespace

namespace {

TEST_F(ProtocolInterop, VmessAndVlessThroughV2rayOverWebSocket) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/v2ray");
  EchoServer echo;
  for (const auto& c : kV2rayUsers) {
    Peer v2ray;
    std::string settings = v2ray_settings(c);
    int port = start_v2ray(v2ray, dir_, c.protocol, settings, R"({"network":"ws","wsSettings":{"path":"/tunnel"}})");
    ASSERT_NE(port, 0) << c.protocol;
    bulk_through_engine(v2ray_outbound(c.protocol, port, R"(,"transport":{"type":"ws","path":"/tunnel"})"), echo.port(),
                        "[WS] connected", c.protocol);
  }
}

}  // namespace

namespace {

TEST_F(ProtocolInterop, MuxCoolThroughV2rayCarriesTwoTunnelsOnOneConnection) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/v2ray");
  EchoServer echo;
  for (const auto& c : kV2rayUsers) {
    Peer v2ray;
    std::string outbound = start_v2ray_for(v2ray, dir_, c, false, R"(,"mux":true)");
    ASSERT_NE(outbound, "") << c.protocol;
    start_engine(outbound);
    std::string first, second;
    std::thread other([&] { second = echo_through(echo.port()); });
    first = echo_through(echo.port());
    other.join();
    EXPECT_EQ(first, sha256(bulk_)) << c.protocol;
    EXPECT_EQ(second, sha256(bulk_)) << c.protocol;
    EXPECT_TRUE(log_.contains("[CHAIN] Mux.Cool session reuse (new stream)") && log_.contains(" sid=2 "))
        << c.protocol << engine_log();
    stop_engine();
  }
}

}  // namespace

namespace {

// UDP from the tunnel through each proxy protocol that carries datagrams.
TEST_F(ProtocolInterop, UdpThroughV2rayVmessAndVless) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/v2ray", "/usr/bin/openssl");
  ASSERT_TRUE(make_loopback_cert(dir_));
  struct Case {
    const char* name;
    const V2rayUser& user;
    bool tls;
  } cases[] = {{"vmess", kV2rayUsers[0], false},
               {"vmess tls", kV2rayUsers[0], true},
               {"vless", kV2rayUsers[1], false},
               {"vless tls", kV2rayUsers[1], true}};
  for (const auto& c : cases) {
    Peer v2ray;
    std::string outbound = start_v2ray_for(v2ray, dir_, c.user, c.tls);
    ASSERT_NE(outbound, "") << c.name;
    start_engine(outbound);
    EXPECT_EQ(udp_echo_through_tunnel(2048), "") << c.name;
    // A datagram too large for one VMess chunk is lost alone.
    UdpEchoServer echo;
    TunClient client(engine_.tun_fd());
    auto from = ipv4_endpoint("10.7.0.2", 41001);
    auto to = ipv4_endpoint("127.0.0.1", echo.port());
    ASSERT_TRUE(client.exchange(from, to, "before", 10000)) << c.name;
    ASSERT_TRUE(client.send_udp(from, to, bulk_.substr(0, 20000)));
    ASSERT_TRUE(client.send_udp(from, to, "after"));
    bool after = false;
    for (int i = 0; i < 20 && !after; ++i) {
      auto got = client.receive_udp(5000);
      if (!got) break;
      after = got->payload == "after";
    }
    EXPECT_TRUE(after) << c.name;
    stop_engine();
  }
  unsetenv("SSL_CERT_FILE");
}

// With multiplexing on, datagrams still get a connection of their own.
TEST_F(ProtocolInterop, UdpThroughV2rayWithMuxOn) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/v2ray");
  Peer v2ray;
  std::string outbound = start_v2ray_for(v2ray, dir_, kV2rayUsers[0], false, R"(,"mux":true)");
  ASSERT_NE(outbound, "");
  start_engine(outbound);
  EXPECT_EQ(udp_echo_through_tunnel(2048), "");
  EXPECT_FALSE(log_.contains("[MuxCool]"));
  stop_engine();
}

TEST_F(ProtocolInterop, UdpThroughShadowsocksServer) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/ss-server");
  SsServer ss(dir_ + "/ss.log", "udp-pw", "chacha20-ietf-poly1305", {"-u", "--mtu", "9500"});
  ASSERT_NE(ss.port(), 0);
  start_engine(ss_outbound(ss.port(), "udp-pw", "chacha20-ietf-poly1305"));
  EXPECT_EQ(udp_echo_through_tunnel(), "");
  stop_engine();
}

}  // namespace

namespace {

std::atomic<uint64_t> g_mux_now{1000000};
uint64_t mux_now() { return g_mux_now.load(); }

// Twenty tunnels open at once over v2ray with multiplexing: eight streams
// share a session, so three sessions carry them, and every echo is intact.
TEST_F(ProtocolInterop, TwentyParallelMuxFlowsShareThreeSessions) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/v2ray");
  EchoServer echo;
  Peer v2ray;
  std::string outbound = start_v2ray_for(v2ray, dir_, kV2rayUsers[0], false, R"(,"mux":true)");
  ASSERT_NE(outbound, "");
  start_engine(outbound);
  const std::string chunk = bulk_.substr(0, 256 * 1024);
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) {
    int fd = socks_connect(echo.port(), 20000);
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  std::vector<std::string> back(fds.size());
  std::vector<std::thread> workers;
  for (size_t i = 0; i < fds.size(); ++i) {
    workers.emplace_back([&, i] {
      std::thread writer([&] { send_text(fds[i], chunk); });
      back[i] = read_n(fds[i], chunk.size());
      writer.join();
    });
  }
  for (auto& w : workers) w.join();
  for (int fd : fds) ::close(fd);
  for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(back[i] == chunk) << "flow " << i << ": " << back[i].size();
  EXPECT_EQ(log_.count_containing("[CHAIN] Mux.Cool session reuse (new stream)"), 17u);
  EXPECT_EQ(log_.count_containing(" sid=1 "), 3u);
  EXPECT_EQ(log_.count_containing(" sid=8 "), 2u);
  EXPECT_FALSE(log_.contains(" sid=9 "));
  stop_engine();
}

// An idle session is taken again up to 25,000 ms after its last stream
// closed; a millisecond later a new connection is made.
TEST_F(ProtocolInterop, IdleMuxSessionExpiresAtItsLimit) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/v2ray");
  // Answers each connection once and closes it, so that the server's end
  // closes the sub-stream (Mux.Cool has no half-close).
  uint16_t answer_port = 0;
  int listener = bind_loopback(SOCK_STREAM, &answer_port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  std::thread answerer([listener] {
    for (int i = 0; i < 3; ++i) {
      int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) return;
      std::string got = read_n(c, 4);
      send_text(c, got);
      ::close(c);
    }
  });
  struct Stop {
    int fd;
    std::thread& t;
    ~Stop() {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      t.join();
    }
  } stop_answerer{listener, answerer};
  Peer v2ray;
  std::string outbound = start_v2ray_for(v2ray, dir_, kV2rayUsers[1], false, R"(,"mux":true)");
  ASSERT_NE(outbound, "");
  start_engine(outbound);
  // The engine's Mux.Cool pool reads the test's clock, set on the loop
  // before the first flow.
  vc_engine_t* e = engine_.engine();
  std::promise<void> clock_set;
  ASSERT_TRUE(vc_loop_post(e->loop, [&] {
    e->pools->mux.set_clock_for_testing(&mux_now);
    clock_set.set_value();
  }));
  clock_set.get_future().wait();
  size_t idles = 0;
  auto one_echo = [&] {
    int fd = socks_connect(answer_port, 20000);
    if (fd < 0) return false;
    send_text(fd, "ping");
    bool ok = read_n(fd, 4) == "ping";
    ::close(fd);
    // The session is idle once the engine has closed the flow's sub-stream.
    ++idles;
    return log_.wait_for_count("[MuxCool] session idle", idles) && ok;
  };
  ASSERT_TRUE(one_echo());
  g_mux_now += 25000;
  ASSERT_TRUE(one_echo());
  EXPECT_EQ(log_.count_containing("[CHAIN] Mux.Cool session reuse (new stream)"), 1u);
  g_mux_now += 25001;
  ASSERT_TRUE(one_echo());
  EXPECT_EQ(log_.count_containing("[CHAIN] Mux.Cool session reuse (new stream)"), 1u);
  EXPECT_EQ(log_.count_containing(" sid=1 "), 2u);
  stop_engine();
}

}  // namespace

namespace {

// WebSocket through nginx (proxy with the upgrade headers) to v2ray: TCP
// and UDP through VMess and VLESS.
TEST_F(ProtocolInterop, WebSocketBehindNginxToV2ray) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/v2ray", "/usr/sbin/nginx");
  EchoServer echo;
  for (const auto& c : kV2rayUsers) {
    Peer v2ray;
    std::string settings = v2ray_settings(c);
    int v2port = start_v2ray(v2ray, dir_, c.protocol, settings, R"({"network":"ws","wsSettings":{"path":"/edge"}})");
    ASSERT_NE(v2port, 0) << c.protocol;
    int port = free_port();
    std::string conf = dir_ + "/nginx.conf";
    std::ofstream(conf) << "daemon off;\nmaster_process off;\npid " << dir_ << "/nginx.pid;\nerror_log " << dir_
                        << "/nginx.err;\nevents {}\nhttp {\n  access_log off;\n  client_body_temp_path " << dir_
                        << "/body;\n  proxy_temp_path " << dir_ << "/proxy;\n  server {\n    listen 127.0.0.1:" << port
                        << ";\n    location /edge {\n      proxy_pass http://127.0.0.1:" << v2port
                        << ";\n      proxy_http_version 1.1;\n      proxy_set_header Upgrade $http_upgrade;\n"
                        << "      proxy_set_header Connection \"upgrade\";\n      proxy_set_header Host $host;\n"
                        << "      proxy_read_timeout 60s;\n    }\n  }\n}\n";
    Peer nginx;
    ASSERT_TRUE(nginx.start({"/usr/sbin/nginx", "-c", conf, "-p", dir_, "-e", dir_ + "/nginx.err"}, dir_ + "/nginx.out"));
    ASSERT_TRUE(wait_until_listening(port)) << c.protocol;
    start_engine(v2ray_outbound(c.protocol, port, R"(,"transport":{"type":"ws","path":"/edge"})"));
    EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << c.protocol;
    EXPECT_EQ(udp_echo_through_tunnel(2048), "") << c.protocol;
    EXPECT_TRUE(log_.contains("[WS] connected")) << c.protocol;
    stop_engine();
  }
}

}  // namespace

namespace {

// ss-server with a SIP003 plugin on a free port.
SsServer ss_with_plugin(const std::string& dir, const std::string& password, const std::string& plugin,
                        const std::string& opts) {
  return SsServer(dir + "/ss-plugin.log", password, "aes-256-gcm", {"--plugin", plugin, "--plugin-opts", opts});
}

TEST_F(ProtocolInterop, SimpleObfsHttpAndTlsCarryOneMebibyteEachWay) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/ss-server", "/usr/bin/obfs-server");
  EchoServer echo;
  for (const char* mode : {"http", "tls"}) {
    SsServer ss = ss_with_plugin(dir_, "obfs-pw", "obfs-server", std::string("obfs=") + mode);
    ASSERT_NE(ss.port(), 0) << mode;
    bulk_through_engine(ss_outbound(ss.port(), "obfs-pw", "aes-256-gcm",
                                    std::string(R"("plugin":"simple-obfs","obfs":")") + mode +
                                        R"(","obfsHost":"obfs.test")"),
                        echo.port(), std::string("[Obfs] mode=") + mode + " host=obfs.test", mode);
  }
}

// http_post has no server of its own: an in-test one checks the request
// header, answers 200 and relays the rest to a plain ss-server.
TEST_F(ProtocolInterop, SimpleObfsHttpPostThroughAnInTestServer) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/ss-server");
  EchoServer echo;
  SsServer ss(dir_ + "/ss.log", "post-pw", "aes-256-gcm");
  ASSERT_NE(ss.port(), 0);
  std::atomic<int> good_headers{0};
  ScriptedServer disguise(
      [&](int c) {
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 4096 && ::recv(c, &ch, 1, 0) == 1)
          head += ch;
        if (head.rfind("POST / HTTP/1.1\r\nHost: obfs.test\r\n", 0) != 0 ||
            head.find("\r\nContent-Length: 1073741824\r\n") == std::string::npos)
          return;
        ++good_headers;
        int up = connect_loopback(ss.port(), 20000);
        if (up < 0) return;
        send_text(c, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
        std::thread back([&] {
          char buf[16384];
          ssize_t n;
          while ((n = ::recv(up, buf, sizeof buf, 0)) > 0)
            if (::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
          ::shutdown(c, SHUT_WR);
        });
        char buf[16384];
        ssize_t n;
        while ((n = ::recv(c, buf, sizeof buf, 0)) > 0)
          if (::send(up, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        ::shutdown(up, SHUT_WR);
        back.join();
        ::close(up);
      },
      ScriptedServer::Options{.receive_timeout_ms = 0});
  start_engine(ss_outbound(disguise.port(), "post-pw", "aes-256-gcm", R"("obfs":"http_post","obfsHost":"obfs.test")"));
  EXPECT_EQ(echo_through(echo.port()), sha256(bulk_));
  EXPECT_EQ(good_headers.load(), 1);
  EXPECT_TRUE(log_.contains("[Obfs] mode=http_post host=obfs.test"));
}

TEST_F(ProtocolInterop, SimpleObfsWithAWrongPasswordCarriesNothing) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/ss-server", "/usr/bin/obfs-server");
  EchoServer echo;
  for (const char* mode : {"http", "tls"}) {
    SsServer ss = ss_with_plugin(dir_, "right", "obfs-server", std::string("obfs=") + mode);
    ASSERT_NE(ss.port(), 0) << mode;
    start_engine(ss_outbound(ss.port(), "wrong", "aes-256-gcm",
                             std::string(R"("plugin":"simple-obfs","obfs":")") + mode + R"(")"));
    int fd = socks_connect(echo.port(), 8000);
    if (fd >= 0) {
      send_text(fd, "hello through the disguise");
      // The server drops the connection (or its idle timer ends it): nothing
      // comes back and the client's side ends.
      EXPECT_EQ(read_n(fd, 1), "") << mode;
      ::close(fd);
    }
    stop_engine();
  }
}

// The plugin's server takes only Mux.Cool: an outbound whose options turn
// "mux" off still speaks it.
TEST_F(ProtocolInterop, V2rayPluginWebSocketWithAndWithoutTlsAndMux) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/ss-server", "/usr/bin/ss-v2ray-plugin", "/usr/bin/openssl");
  ASSERT_TRUE(make_trusted_cert(dir_, "cover", "obfs.test", "DNS:obfs.test"));
  EchoServer echo;
  struct Case {
    const char* name;
    std::string server_opts;
    std::string client_opts;
  };
  const Case cases[] = {
      {"ws, mux 0", "server;path=/ws;host=obfs.test", R"({"path":"/ws","host":"obfs.test","mux":0})"},
      {"ws+mux", "server;path=/ws;host=obfs.test", R"({"path":"/ws","host":"obfs.test","mux":4})"},
      {"ws+tls, mux 0", "server;tls;host=obfs.test;cert=" + dir_ + "/cover.pem;key=" + dir_ + "/cover.key",
       R"({"tls":true,"host":"obfs.test","mux":0})"},
      {"ws+tls+mux", "server;tls;host=obfs.test;cert=" + dir_ + "/cover.pem;key=" + dir_ + "/cover.key",
       R"({"tls":true,"host":"obfs.test","mux":"4"})"},
  };
  for (const Case& c : cases) {
    SsServer ss = ss_with_plugin(dir_, "v2p-pw", "/usr/bin/ss-v2ray-plugin", c.server_opts);
    ASSERT_NE(ss.port(), 0) << c.name;
    start_engine(
        ss_outbound(ss.port(), "v2p-pw", "aes-256-gcm", R"("plugin":"v2ray-plugin","pluginParam":)" + c.client_opts));
    EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << c.name;
    EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << c.name << " (second flow)";
    EXPECT_TRUE(log_.contains("[WS] connected")) << c.name;
    stop_engine();
  }
  unsetenv("SSL_CERT_FILE");
}

// Outbounds whose disguise cannot be built are refused with a log line
// instead of reaching the server without it.
TEST_F(ProtocolInterop, PluginOutboundsWithoutTheirLayerAreRefused) {
  EchoServer echo;
  struct Case {
    const char* name;
    const char* extra;
    const char* line;
  };
  const Case cases[] = {
      {"v2ray-plugin quic", R"("plugin":"v2ray-plugin","pluginParam":{"mode":"quic"})",
       "[CHAIN] v2ray-plugin mode quic is not available in this build — connection refused"},
      {"cloak without its user id and key", R"("plugin":"cloak")",
       "[CHAIN] Cloak layer could not be made — connection refused"},
      {"obfs host with a space", R"("plugin":"simple-obfs","obfs":"http","obfsHost":"a b")",
       "[CHAIN] simple-obfs layer could not be made — connection refused"},
  };
  for (const Case& c : cases) {
    int port = free_port();
    start_engine(ss_outbound(port, "pw", "aes-256-gcm", c.extra));
    EXPECT_EQ(socks_connect(echo.port(), 3000), -1) << c.name;
    EXPECT_TRUE(log_.wait_for(c.line)) << c.name;
    stop_engine();
  }
}

// VMess over mKCP: each packet header, with and without a seed; a wrong seed
// gets nothing through.
TEST_F(ProtocolInterop, VmessThroughV2rayOverMkcp) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/v2ray");
  EchoServer echo;
  const std::string settings = v2ray_settings(kV2rayUsers[0]);
  const char* headers[] = {"none", "srtp", "utp", "wechat-video", "dtls", "wireguard"};
  for (const char* header : headers) {
    for (bool seeded : {false, true}) {
      std::string name = std::string(header) + (seeded ? " seed" : "");
      std::string seed = seeded ? R"(,"seed":"kcp-seed-1")" : "";
      int port = free_port();
      std::ofstream(dir_ + "/v2ray.json")
          << R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)" << port
          << R"(,"protocol":"vmess","settings":)" << settings
          << R"(,"streamSettings":{"network":"kcp","kcpSettings":{"header":{"type":")" << header << "\"}" << seed
          << R"(}}}],"outbounds":[{"protocol":"freedom"}]})";
      Peer v2ray;
      ASSERT_TRUE(v2ray.start({"/usr/bin/v2ray", "-config", dir_ + "/v2ray.json"}, dir_ + "/v2ray.log")) << name;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the UDP listener comes up
      start_engine(v2ray_outbound("vmess", port,
                                  std::string(R"(,"transport":{"type":"kcp","header":{"type":")") + header + "\"}" +
                                      seed + "}"));
      EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << name;
      EXPECT_TRUE(log_.contains("[KCP] new mKCP session")) << name;
      if (seeded) {
        start_engine(v2ray_outbound("vmess", port,
                                    std::string(R"(,"transport":{"type":"kcp","header":{"type":")") + header +
                                        R"("},"seed":"another-seed"})"));
        EXPECT_NE(echo_through(echo.port(), false), sha256(bulk_)) << name << " wrong seed";
      }
      stop_engine();
    }
  }
}

}  // namespace

namespace {

// Stands in for the ShadowsocksR server's HTTP disguise in front of
// ss-server: drops the client's request header, answers with a response
// header, and relays the rest both ways.
void http_disguise_relay(int client, int upstream_port) {
  int up = connect_loopback(upstream_port);
  if (up < 0) return;
  std::string head;
  char c;
  while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head += c;
  send_text(client, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: keep-alive\r\n\r\n");
  char buf[65536];
  pollfd p[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
  for (;;) {
    if (::poll(p, 2, 30000) <= 0) break;
    bool done = false;
    for (int i = 0; i < 2; ++i) {
      if ((p[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !send_text(p[1 - i].fd, std::string(buf, static_cast<size_t>(n)))) done = true;
    }
    if (done) break;
  }
  ::close(up);
}

// ShadowsocksR with the origin protocol is the classic stream-cipher
// Shadowsocks: ss-server is the real peer for every cipher, bare and behind
// the HTTP disguise.
TEST_F(ProtocolInterop, ShadowsocksrOriginAgainstSsServer) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/ss-server");
  EchoServer echo;
  for (const char* method : {"aes-128-cfb", "aes-256-cfb", "aes-128-ctr", "aes-256-ctr", "rc4-md5", "chacha20"}) {
    SsServer ss(dir_ + "/ss.log", "ssr-pw", method);
    ASSERT_NE(ss.port(), 0) << method;
    ScriptedServer disguise([port = ss.port()](int fd) { http_disguise_relay(fd, port); }, ScriptedServer::Options{0});
    for (const char* obfs : {"plain", "http_simple", "http_post"}) {
      int server_port = strcmp(obfs, "plain") == 0 ? ss.port() : disguise.port();
      start_engine(R"({"type":"ssr","server":"127.0.0.1","port":)" + std::to_string(server_port) +
                   R"(,"password":"ssr-pw","method":")" + method + R"(","protocol":"origin","obfs":")" + obfs +
                   R"(","obfsParam":"cover.example"})");
      EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << method << " " << obfs;
      EXPECT_TRUE(log_.contains("[SSR] connecting method=")) << method << " " << obfs;
      EXPECT_FALSE(log_.contains("ssr-pw"));
      stop_engine();
    }
  }
}

// The in-test ShadowsocksR server on a socket, echoing what follows the
// address header back to the client.
void ssr_echo_server(int fd, const char* method, const char* protocol, bool tls) {
  vc::testing::SsrTestServer srv("ssr-pw", method, protocol, tls);
  size_t echoed = 0;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    std::string answer = srv.feed(std::string(buf, static_cast<size_t>(n)));
    if (!srv.ok || (!answer.empty() && !send_text(fd, answer))) break;
    if (echoed == 0 && !srv.received.empty()) {
      uint8_t type = static_cast<uint8_t>(srv.received[0]);
      if (type == 1) echoed = 7;
      else if (type == 4) echoed = 19;
      else if (srv.received.size() > 1) echoed = 4 + static_cast<uint8_t>(srv.received[1]);
    }
    if (echoed > 0 && srv.received.size() > echoed) {
      if (!send_text(fd, srv.send(srv.received.substr(echoed)))) break;
      echoed = srv.received.size();
    }
  }
}

// The auth protocols and the TLS disguise through the engine's chain, the
// outbound named as a user would write it.
TEST_F(ProtocolInterop, ShadowsocksrAuthAndTlsDisguiseThroughTheEngine) {
  EchoServer echo;
  struct Case {
    const char* method;
    const char* protocol;
    const char* obfs;
  } cases[] = {{"aes-256-cfb", "auth_aes128_md5", "tls1.2_ticket_auth"},
               {"chacha20", "auth_aes128_sha1", "plain"},
               {"aes-128-ctr", "origin", "tls1.2_ticket_auth"}};
  for (const Case& c : cases) {
    bool tls = strcmp(c.obfs, "plain") != 0;
    ScriptedServer server([&c, tls](int fd) { ssr_echo_server(fd, c.method, c.protocol, tls); },
                          ScriptedServer::Options{0});
    start_engine(R"({"type":"ssr","server":"127.0.0.1","port":)" + std::to_string(server.port()) +
                 R"(,"password":"ssr-pw","method":")" + c.method + R"(","protocol":")" + c.protocol +
                 R"(","obfs":")" + c.obfs + R"(","obfsParam":"cover.example"})");
    EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << c.protocol << " " << c.obfs;
    EXPECT_FALSE(log_.contains("ssr-pw"));
    stop_engine();
  }
}

TEST_F(ProtocolInterop, ShadowsocksrUnknownNamesAreRefused) {
  start_engine(R"({"type":"ssr","server":"127.0.0.1","port":9,"password":"pw","method":"aes-256-cfb",
                   "protocol":"auth_chain_a","obfs":"plain"})");
  EchoServer echo;
  EXPECT_EQ(echo_through(echo.port(), false), "refused");
  EXPECT_TRUE(log_.contains("[SSR] error: protocol 'auth_chain_a' is not supported"));
}

}  // namespace

namespace {

// nginx as an HTTP/2 reverse proxy (cleartext, or TLS with the loopback
// certificate): requests under `location` go to 127.0.0.1:upstream through
// grpc_pass, which carries any HTTP/2 request and streams both bodies. The
// listening port once the configuration passed `nginx -t`, else 0.
int start_grpc_pass(Peer& nginx, const std::string& dir, const std::string& location, int upstream, bool tls) {
  int port = free_port();
  std::string conf = dir + "/nginx-h2.conf";
  std::ofstream(conf) << "daemon off;\nmaster_process off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
                      << "/nginx.err;\nevents {}\nhttp {\n  access_log off;\n  client_body_temp_path " << dir
                      << "/body;\n  client_max_body_size 0;\n  server {\n    listen 127.0.0.1:" << port
                      << (tls ? " ssl http2;\n    ssl_certificate " + dir + "/server.pem;\n    ssl_certificate_key " +
                                    dir + "/server.key;\n"
                              : std::string(" http2;\n"))
                      << "    location " << location << " {\n      grpc_pass grpc://127.0.0.1:" << upstream
                      << ";\n      grpc_read_timeout 60s;\n      grpc_send_timeout 60s;\n    }\n  }\n}\n";
  std::string check = "/usr/sbin/nginx -t -q -c " + conf + " -p " + dir + " -e " + dir + "/nginx.err";
  if (std::system(check.c_str()) != 0) return 0;
  if (!nginx.start({"/usr/sbin/nginx", "-c", conf, "-p", dir, "-e", dir + "/nginx.err"}, dir + "/nginx.out")) return 0;
  return wait_until_listening(port) ? port : 0;
}

// How a test's HTTP/2 server is reached: directly (h2c), or behind nginx's
// grpc_pass in clear or over TLS.
struct H2Front {
  const char* name;
  bool nginx;
  bool tls;
};
constexpr H2Front kH2Fronts[] = {
    {"h2c", false, false}, {"nginx grpc_pass", true, false}, {"nginx TLS grpc_pass", true, true}};

// The port the engine dials to reach `server_port` through `front` (nginx
// runs in `nginx`); 0 when the front could not start.
int front_port(Peer& nginx, const std::string& dir, const H2Front& front, const char* location, int server_port) {
  if (!front.nginx) return server_port;
  if (!executable("/usr/sbin/nginx")) {
    ADD_FAILURE() << "nginx is needed (scripts/install-deps.sh)";
    return 0;
  }
  return start_grpc_pass(nginx, dir, location, server_port, front.tls);
}

// each(front, port) once for every front of the HTTP/2 server at
// `server_port` (nginx passing `location`), with the port the engine dials;
// the loopback certificate is trusted meanwhile, for the TLS front.
template <class Each>
void through_each_h2_front(const std::string& dir, const char* location, int server_port, Each each) {
  ASSERT_TRUE(make_loopback_cert(dir));
  for (const H2Front& c : kH2Fronts) {
    Peer nginx;
    int port = front_port(nginx, dir, c, location, server_port);
    ASSERT_NE(port, 0) << c.name;
    each(c, port);
  }
  unsetenv("SSL_CERT_FILE");
}

// VLESS over gRPC: 20 concurrent flows of 1 MiB each way, against the
// in-test Tun server directly (h2c) and behind nginx's grpc_pass.
TEST_F(ProtocolInterop, VlessOverGrpcTwentyFlowsDirectAndBehindNginx) {
  vc::testing::GrpcTunServer tun;
  EchoServer echo;
  ASSERT_NO_FATAL_FAILURE(through_each_h2_front(dir_, "/svc/Tun", tun.port(), [&](const H2Front& c, int port) {
    // Over TLS the outbound's own ALPN is replaced by h2.
    start_engine(v2ray_outbound("vless", port,
                                std::string(R"(,"transport":{"type":"grpc","serviceName":"svc"})") +
                                    (c.tls ? R"(,"tls":{"server_name":"127.0.0.1","alpn":"http/1.1"})" : "")));
    EXPECT_EQ(echo_at_once(echo.port(), 20), "") << c.name;
    EXPECT_TRUE(log_.contains("[gRPC] session → /svc/Tun")) << c.name;
    stop_engine();
  }));
  for (const std::string& p : tun.paths()) EXPECT_EQ(p, "/svc/Tun");
  EXPECT_GE(tun.calls(), 60);
}

// Trojan over gRPC, with an empty service name (the path is /Tun).
TEST_F(ProtocolInterop, TrojanOverGrpc) {
  vc::testing::GrpcTunServer tun(vc::testing::GrpcTunServer::Protocol::trojan);
  EchoServer echo;
  start_engine(R"({"type":"trojan","server":"127.0.0.1","port":)" + std::to_string(tun.port()) +
               R"(,"password":"grpc-pw","transport":{"type":"grpc"}})");
  EXPECT_EQ(echo_through(echo.port()), sha256(bulk_));
  EXPECT_EQ(echo_through(echo.port()), sha256(bulk_));
  for (const std::string& p : tun.paths()) EXPECT_EQ(p, "/Tun");
  EXPECT_EQ(tun.calls(), 2);
}

// Datagrams through VMess over mKCP: the UDP session's regular turns drive
// the transport.
TEST_F(ProtocolInterop, UdpThroughVmessOverMkcp) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/v2ray");
  int port = free_port();
  std::ofstream(dir_ + "/v2ray.json") << R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)"
                                      << port << R"(,"protocol":"vmess","settings":)"
                                      << v2ray_settings(kV2rayUsers[0])
                                      << R"(,"streamSettings":{"network":"kcp","kcpSettings":{"header":{"type":"srtp"},)"
                                      << R"("seed":"udp-seed"}}}],"outbounds":[{"protocol":"freedom"}]})";
  Peer v2ray;
  ASSERT_TRUE(v2ray.start({"/usr/bin/v2ray", "-config", dir_ + "/v2ray.json"}, dir_ + "/v2ray.log"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the UDP listener comes up
  start_engine(
      v2ray_outbound("vmess", port, R"(,"transport":{"type":"kcp","header":{"type":"srtp"},"seed":"udp-seed"})"));
  EXPECT_EQ(udp_echo_through_tunnel(2048), "");
  EXPECT_TRUE(log_.contains("[KCP] new mKCP session"));
  stop_engine();
}

// VMess over gRPC against v2ray's own VMess: the in-test Tun server carries
// each call's payload to v2ray's plain TCP inbound (v2ray 4.34 has no gRPC
// transport of its own).
TEST_F(ProtocolInterop, VmessOverGrpcToV2ray) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/v2ray");
  Peer v2ray;
  int v2ray_port = start_v2ray(v2ray, dir_, "vmess", v2ray_settings(kV2rayUsers[0]), R"({"network":"tcp"})");
  ASSERT_NE(v2ray_port, 0);
  vc::testing::GrpcTunServer tun(vc::testing::GrpcTunServer::Protocol::relay, v2ray_port);
  EchoServer echo;
  start_engine(
      v2ray_outbound("vmess", tun.port(), R"(,"method":"aes-128-gcm","transport":{"type":"grpc","serviceName":"vm"})"));
  EXPECT_EQ(echo_at_once(echo.port(), 4), "");
  for (const std::string& p : tun.paths()) EXPECT_EQ(p, "/vm/Tun");
  EXPECT_EQ(tun.calls(), 4);
  stop_engine();
}

// VLESS over xHTTP: 8 concurrent flows of 1 MiB each way against the in-test
// server directly (h2c), and behind nginx's grpc_pass (cleartext and TLS),
// where each request reaches the server on a connection of its own.
TEST_F(ProtocolInterop, VlessOverXhttpEightFlowsDirectAndBehindNginx) {
  vc::testing::XhttpServer server;
  EchoServer echo;
  ASSERT_NO_FATAL_FAILURE(through_each_h2_front(dir_, "/xh/", server.port(), [&](const H2Front& c, int port) {
    // Over TLS the outbound's own ALPN is replaced by h2.
    start_engine(v2ray_outbound("vless", port,
                                std::string(R"(,"transport":{"type":"xhttp","path":"/xh/")") +
                                    (c.tls ? R"(}, "tls":{"server_name":"127.0.0.1","alpn":"http/1.1"})"
                                           : R"(,"host":"xhttp.test"})")));
    int paired_before = server.paired();
    EXPECT_EQ(echo_at_once(echo.port(), 8), "") << c.name;
    EXPECT_EQ(server.paired() - paired_before, 8) << c.name;
    EXPECT_TRUE(log_.contains(c.tls ? "[xHTTP] session 127.0.0.1/xh (single-mux)"
                                    : "[xHTTP] session xhttp.test/xh (single-mux)"))
        << c.name;
    EXPECT_TRUE(log_.contains("[CHAIN] xHTTP session reuse (new flow)")) << c.name;
    stop_engine();
  }));
  for (const std::string& r : server.requests()) {
    EXPECT_TRUE(r.rfind("GET /xh/", 0) == 0 || r.rfind("POST /xh/", 0) == 0) << r;
    EXPECT_NE(r.find("?x_padding="), std::string::npos) << r;
  }
  for (const std::string& h : server.headers())
    EXPECT_TRUE(h == "GET user-agent: Mozilla/5.0" || h == "POST user-agent: Mozilla/5.0" ||
                h == "POST content-type: text/plain")
        << h;
}

// A client that ends its sending side at once, through VLESS and Trojan
// over gRPC and VLESS over xHTTP: the in-test servers answer only once the
// request's end (END_STREAM) reached them, and then end their answer.
TEST_F(ProtocolInterop, ClientEndReachesTheServerOverGrpcAndXhttp) {
  const std::string payload = bulk_.substr(0, 256 << 10);
  vc::testing::GrpcTunServer vless_tun;
  vless_tun.answer_after_end();
  vc::testing::GrpcTunServer trojan_tun(vc::testing::GrpcTunServer::Protocol::trojan);
  trojan_tun.answer_after_end();
  vc::testing::XhttpServer xhttp;
  xhttp.answer_after_end();
  struct Case {
    const char* name;
    std::string outbound;
  } cases[] = {
      {"VLESS over gRPC",
       v2ray_outbound("vless", vless_tun.port(), R"(,"transport":{"type":"grpc","serviceName":"svc"})")},
      {"Trojan over gRPC", R"({"type":"trojan","server":"127.0.0.1","port":)" + std::to_string(trojan_tun.port()) +
                               R"(,"password":"grpc-pw","transport":{"type":"grpc"}})"},
      {"VLESS over xHTTP", v2ray_outbound("vless", xhttp.port(), R"(,"transport":{"type":"xhttp","path":"/xh/"})")},
  };
  for (const Case& c : cases) {
    start_engine(c.outbound);
    // The servers answer themselves: the destination is never dialled.
    int fd = socks_connect(9, 20000);
    ASSERT_GE(fd, 0) << c.name;
    std::thread writer([&] {
      send_text(fd, payload);
      ::shutdown(fd, SHUT_WR);
    });
    bool eof = false;
    std::string back = read_all(fd, &eof);
    writer.join();
    ::close(fd);
    EXPECT_TRUE(eof) << c.name << ": the answer ends";
    EXPECT_EQ(back.size(), payload.size()) << c.name;
    EXPECT_EQ(sha256(back), sha256(payload)) << c.name;
    stop_engine();
  }
}

// After a network change the shared xHTTP session takes no new flow; the
// flow it carries goes on.
TEST_F(ProtocolInterop, NetworkChangeLetsTheSharedXhttpSessionGo) {
  vc::testing::XhttpServer server;
  EchoServer echo;
  start_engine(v2ray_outbound("vless", server.port(), R"(,"transport":{"type":"xhttp","path":"/xh"})"));
  int first = -1, second = -1, third = -1;
  ASSERT_NO_FATAL_FAILURE(open_echoed_flow(echo.port(), "first", first, 10000));
  ASSERT_NO_FATAL_FAILURE(open_echoed_flow(echo.port(), "second", second, 10000));
  EXPECT_EQ(log_.count_containing("[CHAIN] xHTTP session reuse (new flow)"), 1u);
  ASSERT_EQ(vc_engine_network_changed(engine_.engine()), 0);
  ASSERT_TRUE(log_.wait_for("[NET] network changed"));
  ASSERT_NO_FATAL_FAILURE(open_echoed_flow(echo.port(), "third", third, 10000));
  EXPECT_EQ(log_.count_containing("[CHAIN] xHTTP session reuse (new flow)"), 1u);
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(round_trip(first, "still here"), "still here");
  for (int fd : {first, second, third}) ::close(fd);
  stop_engine();
}

// OpenWeb through the engine against the in-test server (RSA 2048): 1 MiB
// each way; a server that answers 403 carries nothing.
TEST_F(ProtocolInterop, OpenWebCarriesOneMebibyteEachWayAndA403CarriesNothing) {
  vc::testing::OpenWebKey key;
  EchoServer echo;
  vc::testing::OpenWebServer server(key.rsa, "HTTP/1.1 200 Connection established\r\n\r\n");
  auto outbound = [&](int port) {
    return R"({"type":"openweb","server":"127.0.0.1","port":)" + std::to_string(port) +
           R"(,"username":"ow-user:ow-pass","rsa_key":")" + key.public_base64 + R"("})";
  };
  start_engine(outbound(server.port()));
  EXPECT_EQ(echo_through(echo.port()), sha256(bulk_));
  ASSERT_EQ(server.headers().size(), 1u);
  EXPECT_EQ(server.headers()[0].rfind("CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\n", 0), 0u);
  EXPECT_FALSE(log_.contains("ow-pass"));
  EXPECT_FALSE(log_.contains(key.public_base64.substr(40, 40)));
  stop_engine();

  vc::testing::OpenWebServer refusing(key.rsa, "HTTP/1.1 403 Forbidden\r\n\r\n");
  start_engine(outbound(refusing.port()));
  int fd = socks_connect(echo.port(), 5000);
  if (fd >= 0) {
    send_text(fd, "hello");
    bool eof = false;
    EXPECT_EQ(read_all(fd, &eof), "");
    ::close(fd);
  }
  EXPECT_TRUE(log_.wait_for("[OPENWEB] error: bad reply (-2)"));
  stop_engine();
}

}  // namespace
