// HTTP backend against tinyproxy (BasicAuth, ConnectPort) and scripted
// proxies for answers tinyproxy never gives.

#include <fstream>

#include "harness.h"
#include "http_backend.h"

namespace vc::alt::test {
namespace {

using vc::testing::connect_loopback;

class Tinyproxy : public PeerProgram {
 public:
  bool start(std::uint16_t connect_port) {
    if (!have_program("tinyproxy")) return false;
    if (!prepare("tinyproxy")) return false;
    std::ofstream(dir_ + "/tinyproxy.conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                                            << "Allow 127.0.0.1\nBasicAuth vindle p4ss\n"
                                            << "ConnectPort " << connect_port << "\n"
                                            << "LogFile \"" << dir_ << "/tinyproxy.log\"\nMaxClients 50\n";
    return run({"tinyproxy", "-d", "-c", dir_ + "/tinyproxy.conf"});
  }
};

class HttpTest : public BackendTest<HttpBackend, HttpSettings> {
 protected:
  void SetUp() override {
    if (!have_program("socat")) GTEST_SKIP() << "socat is not installed";
    ASSERT_TRUE(start_echo_target());
  }
};

TEST_F(HttpTest, RelaysThroughTinyproxyWithBasicAuthAndKeepsEarlyBytes) {
  Tinyproxy proxy;
  if (!proxy.start(echo_port_)) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_EQ(start_backend({"127.0.0.1", proxy.port(), std::string("vindle"), std::string("p4ss")}), std::nullopt);
  // The client speaks at once, long before the proxy has answered.
  int fd = connect_loopback(rig_.stack_.port(), 10000);
  ASSERT_GE(fd, 0);
  std::string data = "early bytes " + random_bytes(200000, 5);
  EXPECT_EQ(sha256(echo_exactly(fd, data)), sha256(data));
  ::close(fd);
  EXPECT_FALSE(rig_.has_line("p4ss"));

  auto dialed = dial_and_echo(rig_, *backend_, "127.0.0.1", echo_port_, "dialled via CONNECT");
  ASSERT_FALSE(dialed.error) << dialed.error->text;
  EXPECT_EQ(dialed.echoed, "dialled via CONNECT");
  ASSERT_TRUE(Rig::eventually([&] { return rig_.records().size() == 1; }));
  EXPECT_EQ(rig_.records()[0].policy, "proxy");
}

TEST_F(HttpTest, MissingCredentialsFailTheHandshake) {
  Tinyproxy proxy;
  if (!proxy.start(echo_port_)) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_EQ(start_backend({"127.0.0.1", proxy.port(), std::nullopt, std::nullopt}), std::nullopt);
  int fd = connect_loopback(rig_.stack_.port(), 10000);
  ASSERT_GE(fd, 0);
  vc::testing::send_text(fd, "hello");
  // Closed (a reset, since "hello" was never read), not answered.
  EXPECT_EQ(vc::testing::read_all(fd), "");
  ::close(fd);
  std::string tag = "127.0.0.1:" + std::to_string(echo_port_) + " → 127.0.0.1:" + std::to_string(echo_port_);
  EXPECT_TRUE(Rig::eventually([&] { return rig_.has_line("[" + tag + "] HTTP handshake failed"); }))
      << rig_.all_lines();
  EXPECT_TRUE(Rig::eventually([&] { return rig_.traffic_.active_connections() == 0; }));
}

// TLS to the proxy (stunnel in front of tinyproxy): verified against the
// trust store and the proxy's address, with no unverified fallback.
TEST_F(HttpTest, TlsToTheProxyIsVerified) {
  Tinyproxy proxy;
  if (!proxy.start(echo_port_)) GTEST_SKIP() << "tinyproxy is not installed";
  TlsFront front;
  if (!front.start(proxy.port())) GTEST_SKIP() << "stunnel4 or openssl is not installed";
  for (const TlsCase& c : tls_cases()) {
    trust_for(c, front);
    HttpSettings settings{c.server, front.port(), std::string("vindle"), std::string("p4ss")};
    settings.use_tls = true;
    ASSERT_EQ(start_backend(settings), std::nullopt);
    int fd = connect_loopback(rig_.stack_.port(), 10000);
    ASSERT_GE(fd, 0) << c.name;
    std::string data = random_bytes(100000, 7);
    // tinyproxy ends the tunnel at the client's FIN: no half-close here.
    std::string back = c.relays ? echo_exactly(fd, data) : vc::testing::read_all(fd);
    ::close(fd);
    expect_tls_case(rig_, backend_, echo_port_, c, data, back);
  }
  unsetenv("SSL_CERT_FILE");
  EXPECT_TRUE(rig_.has_line("Starting HTTP backend → 127.0.0.1:" + std::to_string(front.port()) + " (TLS: 1)"))
      << rig_.all_lines();
  EXPECT_FALSE(rig_.has_line("p4ss"));
}

struct AnswerCase {
  const char* name;
  std::string answer;
  const char* client_gets;
  bool relays;
};

class HttpAnswerTest : public HttpTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HttpAnswerTest, Answers) {
  const AnswerCase& c = GetParam();
  std::string request;
  vc::testing::ScriptedServer server([&](int fd) {
    std::string got;
    char b;
    while (got.find("\r\n\r\n") == std::string::npos && ::recv(fd, &b, 1, 0) == 1) got += b;
    request = got;
    vc::testing::send_text(fd, c.answer);
    vc::testing::read_all(fd);
  });
  ASSERT_EQ(start_backend({"127.0.0.1", static_cast<std::uint16_t>(server.port()), std::nullopt, std::nullopt}), std::nullopt);
  rig_.target("10.1.2.3", 443);
  int fd = connect_loopback(rig_.stack_.port(), 5000);
  ASSERT_GE(fd, 0);
  std::size_t want = std::string(c.client_gets).size();
  EXPECT_EQ(vc::testing::read_n(fd, want == 0 ? 1 : want), c.client_gets);
  ::close(fd);
  EXPECT_EQ(request, "CONNECT 10.1.2.3:443 HTTP/1.1\r\nHost: 10.1.2.3:443\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  if (!c.relays) {
    EXPECT_TRUE(Rig::eventually([&] { return rig_.has_line("HTTP handshake failed"); }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Http, HttpAnswerTest,
    ::testing::Values(AnswerCase{"Http10OkWithDataInOneRead", "HTTP/1.0 200 OK\r\n\r\nfirst bytes", "first bytes", true},
                      AnswerCase{"ConnectionEstablished", "HTTP/1.1 200 Connection established\r\n\r\nx", "x", true},
                      AnswerCase{"NoContentIsStillSuccess", "HTTP/1.1 204 No Content\r\nVia: x\r\n\r\nz", "z", true},
                      AnswerCase{"ProxyAuthRequired", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "", false},
                      AnswerCase{"NotHttp", "SSH-2.0-OpenSSH\r\n\r\n", "", false}),
    [](const ::testing::TestParamInfo<AnswerCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vc::alt::test
