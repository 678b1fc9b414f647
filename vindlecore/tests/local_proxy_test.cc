#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "local/local_proxy.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"
#include "vindlecore/vindlecore.h"

namespace {

using namespace vc::testing;

class LocalProxy : public ::testing::Test {
 protected:
  void start(const std::string& rules = R"([{"type":"final","action":"direct"}])", bool allow_lan = false) {
    setenv("VINDLE_CRASH_HANDLERS", "0", 1);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun_), 0);
    port_ = free_port();
    engine_ = vc_engine_new();
    vc_engine_set_log_callback(engine_, &LogCapture::sink, &log_);
    std::string doc = R"({"outbound":{"type":"direct"},"route":{"rules":)" + rules +
                      R"(},"localProxy":{"port":)" + std::to_string(port_) +
                      (allow_lan ? R"(,"allowLAN":true)" : "") + "}}";
    ASSERT_EQ(vc_engine_start(engine_, tun_[0], doc.c_str()), 0);
  }
  void TearDown() override {
    if (engine_ != nullptr) vc_engine_free(engine_);
    vc::set_process_log_sink(nullptr, nullptr);
    vc::local_proxy_set_timeouts({});
    if (tun_[0] >= 0) {
      ::close(tun_[0]);
      ::close(tun_[1]);
    }
  }
  // Greets without authentication and asks for a CONNECT to host:port.
  int socks_connect(const std::string& host, int port, std::string* reply, int fd = -1) {
    if (fd < 0) fd = connect_loopback(port_);
    EXPECT_TRUE(send_text(fd, std::string("\x05\x01\x00", 3)));
    EXPECT_EQ(read_n(fd, 2), std::string("\x05\x00", 2));
    std::string req("\x05\x01\x00\x03", 4);
    req += static_cast<char>(host.size());
    req += host;
    req += static_cast<char>(port >> 8);
    req += static_cast<char>(port & 0xff);
    EXPECT_TRUE(send_text(fd, req));
    *reply = read_n(fd, 10);
    return fd;
  }

  int tun_[2] = {-1, -1};
  int port_ = 0;
  vc_engine_t* engine_ = nullptr;
  LogCapture log_;
};

TEST_F(LocalProxy, SocksWithoutNoAuthMethodIsRefused) {
  start();
  int fd = connect_loopback(port_);
  ASSERT_TRUE(send_text(fd, std::string("\x05\x01\x02", 3)));
  EXPECT_EQ(read_n(fd, 2), std::string("\x05\xff", 2));
  bool eof = false;
  read_all(fd, &eof);
  EXPECT_TRUE(eof);
  ::close(fd);
}

TEST_F(LocalProxy, RejectRuleAnswersAfterRouting) {
  start(R"([{"type":"domainSuffix","value":"blocked.test","action":"reject"},{"type":"final","action":"direct"}])");
  std::string reply;
  int fd = socks_connect("ads.blocked.test", 443, &reply);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 2);  // connection not allowed by ruleset
  ::close(fd);

  fd = connect_loopback(port_);
  ASSERT_TRUE(send_text(fd, "CONNECT ads.blocked.test:443 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(read_all(fd).rfind("HTTP/1.1 403", 0), 0u);
  ::close(fd);
  EXPECT_TRUE(log_.contains("[LOCALPROXY] REJECT ads.blocked.test:443"));
}

TEST_F(LocalProxy, RefusedConnectionIsReportedToTheClient) {
  start();
  int closed_port = free_port();
  std::string reply;
  int fd = socks_connect("127.0.0.1", closed_port, &reply);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 5);  // connection refused
  ::close(fd);
  fd = connect_loopback(port_);
  ASSERT_TRUE(send_text(fd, "CONNECT 127.0.0.1:" + std::to_string(closed_port) + " HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(read_all(fd).rfind("HTTP/1.1 502", 0), 0u);
  ::close(fd);
}

TEST_F(LocalProxy, HalfCloseIsForwardedBothWays) {
  ScriptedServer server([](int c) {
    bool eof = false;
    std::string got = read_all(c, &eof);
    if (eof) send_text(c, "got:" + got);
  });
  start();
  std::string reply;
  int fd = socks_connect("127.0.0.1", server.port(), &reply);
  ASSERT_EQ(reply.size(), 10u);
  ASSERT_EQ(reply[1], 0);
  ASSERT_TRUE(send_text(fd, "hello"));
  ::shutdown(fd, SHUT_WR);
  bool eof = false;
  EXPECT_EQ(read_all(fd, &eof), "got:hello");
  EXPECT_TRUE(eof);
  ::close(fd);
}

TEST_F(LocalProxy, PipelinedRequestForAnotherHostNeverReachesTheFirst) {
  std::mutex mu;
  std::string seen;
  ScriptedServer server([&](int c) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    timeval tv{0, 300000};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = ::recv(c, buf, sizeof buf, 0);  // anything more that arrives
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    {
      std::lock_guard lock(mu);
      seen = got;
    }
    send_text(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  start();
  int fd = connect_loopback(port_);
  std::string first = "GET http://127.0.0.1:" + std::to_string(server.port()) +
                      "/a HTTP/1.1\r\nHost: x\r\nProxy-Authorization: Basic c2VjcmV0\r\n\r\n";
  std::string second = "GET http://other.test/b HTTP/1.1\r\nHost: other.test\r\n\r\n";
  ASSERT_TRUE(send_text(fd, first + second));
  std::string response = read_all(fd);
  EXPECT_EQ(response.rfind("HTTP/1.1 200 OK", 0), 0u);
  ::close(fd);
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.rfind("GET /a HTTP/1.1\r\n", 0), 0u) << seen;
  EXPECT_EQ(seen.find("other.test"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Proxy-Authorization"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Connection: close"), std::string::npos) << seen;
}

TEST_F(LocalProxy, SilentClientIsClosedAtTheRequestDeadline) {
  vc::local_proxy_set_timeouts({300, 300, 60000});
  start();
  int fd = connect_loopback(port_);
  bool eof = false;
  read_all(fd, &eof);
  EXPECT_TRUE(eof);
  ::close(fd);
}

TEST_F(LocalProxy, ConnectionBeyondTheCapIsClosed) {
  start();
  std::vector<int> held;
  for (int i = 0; i < 128; ++i) {
    int fd = connect_loopback(port_);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  for (int i = 0; i < 200 && vc::local_proxy_session_count() < 128; ++i) ::usleep(10000);
  int extra = connect_loopback(port_);
  bool eof = false;
  read_all(extra, &eof);
  EXPECT_TRUE(eof);
  ::close(extra);
  EXPECT_TRUE(log_.contains("all 128 sessions busy"));
  for (int fd : held) ::close(fd);
}

// Runs in a network namespace of its own whose default route leaves from a
// private address, so that a client on that address is a LAN peer.
bool lan_scenario() {
  if (unshare(CLONE_NEWNET) != 0) {
    fprintf(stderr, "unshare failed: %s\n", strerror(errno));
    return false;
  }
  int rc = std::system("ip link set lo up && ip addr add 10.77.0.1/8 dev lo && "
                       "ip route add default dev lo src 10.77.0.1");
  if (rc != 0) {
    fprintf(stderr, "ip failed: %d\n", rc);
    return false;
  }
  uint32_t lan = vc::default_route_ipv4();
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &lan, text, sizeof text);
  if (std::string(text) != "10.77.0.1") {
    fprintf(stderr, "default route address %s\n", text);
    return false;
  }
  ScriptedServer server([](int c) { send_text(c, "local"); });
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  int tun[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun);
  int port = free_port();
  LogCapture log;
  vc_engine_t* e = vc_engine_new();
  vc_engine_set_log_callback(e, &LogCapture::sink, &log);
  std::string doc = R"({"outbound":{"type":"direct"},"localProxy":{"port":)" + std::to_string(port) +
                    R"(,"allowLAN":true}})";
  if (vc_engine_start(e, tun[0], doc.c_str()) != 0 || !log.wait_for("(LAN)")) {
    fprintf(stderr, "no LAN listener\n");
    return false;
  }
  auto socks = [&](uint32_t via, const std::string& host) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = via;
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && send_text(fd, std::string("\x05\x01\x00", 3)) &&
        read_n(fd, 2) == std::string("\x05\x00", 2)) {
      std::string req("\x05\x01\x00\x03", 4);
      req += static_cast<char>(host.size());
      req += host;
      req += static_cast<char>(server.port() >> 8);
      req += static_cast<char>(server.port() & 0xff);
      send_text(fd, req);
      reply = read_n(fd, 10);
      if (reply.size() == 10 && reply[1] == 0) reply += read_n(fd, 5);
    }
    ::close(fd);
    return reply;
  };
  bool ok = true;
  for (const char* target : {"127.0.0.1", "localhost"}) {
    std::string r = socks(lan, target);
    if (r.size() != 10 || r[1] != 2) {
      fprintf(stderr, "LAN client to %s got %zu reply bytes\n", target, r.size());
      ok = false;
    }
  }
  std::string served = socks(htonl(INADDR_LOOPBACK), "127.0.0.1");
  if (served.size() != 15 || served[1] != 0 || served.substr(10) != "local") {
    fprintf(stderr, "loopback client got %zu bytes\n", served.size());
    ok = false;
  }
  ok = ok && log.count_containing("[LOCALPROXY] refused") == 2;
  if (!ok) {
    for (const auto& line : log.texts()) {
      if (line.find("LOCALPROXY") != std::string::npos) fprintf(stderr, "%s\n", line.c_str());
    }
  }
  vc_engine_free(e);
  return ok;
}

TEST(LocalProxyLan, LanClientsCannotReachLocalTargets) {
  if (!run_in_child([] { return geteuid() == 0 && unshare(CLONE_NEWNET) == 0 && access("/usr/sbin/ip", X_OK) == 0; }))
    GTEST_SKIP() << "needs root and network namespaces";
  EXPECT_TRUE(run_in_child(lan_scenario));
}

TEST(LocalProxyPeers, OnlyLocalNetworksMayUseTheLanListener) {
  auto v4 = [](const char* text) {
    sockaddr_storage ss{};
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    return ss;
  };
  auto v6 = [](const char* text) {
    sockaddr_storage ss{};
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return ss;
  };
  EXPECT_TRUE(vc::lan_peer_allowed(v4("192.168.1.20")));
  EXPECT_TRUE(vc::lan_peer_allowed(v4("10.9.8.7")));
  EXPECT_TRUE(vc::lan_peer_allowed(v4("172.31.0.1")));
  EXPECT_FALSE(vc::lan_peer_allowed(v4("172.32.0.1")));
  EXPECT_TRUE(vc::lan_peer_allowed(v4("169.254.3.4")));
  EXPECT_FALSE(vc::lan_peer_allowed(v4("8.8.8.8")));
  EXPECT_TRUE(vc::lan_peer_allowed(v6("fd00::1")));
  EXPECT_TRUE(vc::lan_peer_allowed(v6("fe80::1")));
  EXPECT_TRUE(vc::lan_peer_allowed(v6("::ffff:192.168.0.2")));
  EXPECT_FALSE(vc::lan_peer_allowed(v6("2001:db8::1")));
}

}  // namespace
