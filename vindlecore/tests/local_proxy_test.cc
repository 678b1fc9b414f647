#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "local/local_proxy.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"
#include "vindlecore/vindlecore.h"

namespace {

using namespace vc::testing;

class LocalProxy : public ::testing::Test {
 protected:
  void start(const std::string& rules = R"([{"type":"final","action":"direct"}])") {
    setenv("VINDLE_CRASH_HANDLERS", "0", 1);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun_), 0);
    port_ = free_port();
    engine_ = vc_engine_new();
    vc_engine_set_log_callback(engine_, &LogCapture::sink, &log_);
    std::string doc = R"({"outbound":{"type":"direct"},"route":{"rules":)" + rules +
                      R"(},"localProxy":{"port":)" + std::to_string(port_) + "}}";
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
  int socks_connect(const std::string& host, int port, std::string* reply) {
    int fd = connect_loopback(port_);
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
