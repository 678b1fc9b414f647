// Two engines in one process, as the tunnel helper runs one per TUN queue,
// each with a Hysteria 2 or TUIC outbound to the same in-test server with
// the same credentials, carrying flows at the same time. A flow joins only a
// session of its own engine, which that engine's loop drives: the server sees
// one QUIC connection per engine, never one that both loops use. Run it under
// the tsan preset too.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/tests/hysteria2_test_server.h"
#include "protocol/tests/quic_proxy_fixture.h"
#include "protocol/tests/tuic_test_server.h"

namespace {

using namespace vc::testing;

constexpr const char* kUuid = "0b9e4f5a-7c21-4d3e-9a8b-1c2d3e4f5a6b";
const std::string kUuidBytes("\x0b\x9e\x4f\x5a\x7c\x21\x4d\x3e\x9a\x8b\x1c\x2d\x3e\x4f\x5a\x6b", 16);

class QuicTwoEngines : public QuicProxyTest {
 protected:
  // The second engine, with the same outbound and a listener of its own.
  void start_second(const std::string& outbound) {
    second_port_ = free_port();
    std::string doc = R"({"outbound":)" + outbound + R"(,"route":{"rules":[{"type":"final","action":"proxy"}]},)" +
                      R"("localProxy":{"port":)" + std::to_string(second_port_) + "}}";
    ASSERT_TRUE(second_.start(doc, second_log_));
    int p = connect_loopback(second_port_);
    ASSERT_GE(p, 0);
    ::close(p);
  }
  void TearDown() override {
    second_.stop();
    QuicProxyTest::TearDown();
  }

  // `flows` echoes through each engine's listener at once: empty when each
  // came back whole.
  std::string echo_through_both(int echo_port, int flows) {
    std::vector<std::string> faults(static_cast<size_t>(flows) * 2);
    std::vector<std::thread> threads;
    for (int i = 0; i < flows * 2; ++i) {
      threads.emplace_back([&, i] {
        int proxy = i % 2 == 0 ? proxy_port_ : second_port_;
        int fd = connect_loopback(proxy, 20000);
        if (fd < 0 || !socks5_open_loopback(fd, echo_port)) {
          faults[static_cast<size_t>(i)] = "refused";
          if (fd >= 0) ::close(fd);
          return;
        }
        std::string text = bulk_.substr(static_cast<size_t>(i) * 1024, 64 * 1024);
        std::thread writer([&] { send_text(fd, text); });
        std::string back = read_n(fd, text.size());
        writer.join();
        ::close(fd);
        if (back != text) faults[static_cast<size_t>(i)] = "changed";
      });
    }
    for (auto& t : threads) t.join();
    std::string all;
    for (size_t i = 0; i < faults.size(); ++i)
      if (!faults[i].empty()) all += "flow " + std::to_string(i) + " " + faults[i] + "; ";
    return all;
  }

  EngineRunner second_;
  LogCapture second_log_;
  int second_port_ = 0;
};

TEST_F(QuicTwoEngines, Hysteria2SessionsBelongToTheirEngine) {
  Hy2TestServer server(dir_, "hy2-pass");
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  std::string outbound = R"({"type":"hysteria2","server":"127.0.0.1","port":)" + std::to_string(server.port()) +
                         R"(,"password":"hy2-pass"})";
  ASSERT_NO_FATAL_FAILURE(start_engine(outbound));
  ASSERT_NO_FATAL_FAILURE(start_second(outbound));
  EXPECT_EQ(echo_through_both(echo.port(), 4), "") << engine_log();
  // One session for each engine, each authenticated once.
  EXPECT_EQ(server.handshakes(), 2);
  EXPECT_EQ(server.stats().auth_ok.load(), 2);
  EXPECT_EQ(server.stats().tcp_requests.load(), 8);
}

TEST_F(QuicTwoEngines, TuicSessionsBelongToTheirEngine) {
  TuicTestServer server(dir_, kUuidBytes, "tuic-pass", false);
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  std::string outbound = R"({"type":"tuic","server":"127.0.0.1","port":)" + std::to_string(server.port()) +
                         R"(,"uuid":")" + kUuid + R"(","password":"tuic-pass"})";
  ASSERT_NO_FATAL_FAILURE(start_engine(outbound));
  ASSERT_NO_FATAL_FAILURE(start_second(outbound));
  // Three flows an engine: within one session's eight.
  EXPECT_EQ(echo_through_both(echo.port(), 3), "") << engine_log();
  EXPECT_EQ(server.handshakes(), 2);
  EXPECT_EQ(server.stats().auth_ok.load(), 2);
}

}  // namespace
