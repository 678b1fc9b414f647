// VLESS over xHTTP on HTTP/3 through the engine against the in-test server:
// flows share QUIC connections, a session past its stream limit gives
// way to a new connection, and a refused download or an untrusted server
// carries nothing.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "chain/session_pools.h"
#include "engine/engine_state.h"
#include "loop/loop.h"
#include "protocol/tests/quic_proxy_fixture.h"
#include "protocol/tests/xhttp_h3_test_server.h"
#include "protocol/xhttp_h3.h"

// The slow-reader test measures resident memory: keep the sanitizer's
// quarantine of freed blocks small so that it does not count as growth.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace {

using namespace vc::testing;

class XhttpH3 : public QuicProxyTest {
 protected:
  // The stream limit of the engine's HTTP/3 sessions made from now on, set on its loop.
  void set_session_limit(uint32_t limit) {
    vc_engine_t* e = engine_.engine();
    std::promise<void> set;
    ASSERT_TRUE(vc_loop_post(e->loop, [&] {
      e->pools->xhttp3.set_limit_for_testing(limit);
      set.set_value();
    }));
    set.get_future().wait();
  }
  static std::string outbound(int port) {
    return R"({"type":"vless","server":"127.0.0.1","port":)" + std::to_string(port) +
           R"(,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","tls":{"server_name":"127.0.0.1"},)"
           R"("transport":{"type":"xhttp","path":"/xh/","host":"xhttp.test","h3":true}})";
  }
};

TEST_F(XhttpH3, EightFlowsOfOneMebibyteShareConnections) {
  XhttpH3TestServer server(dir_);
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  start_engine(outbound(server.port()));
  EXPECT_EQ(echo_at_once(echo.port(), 8), "") << engine_log();
  EXPECT_EQ(server.stats().paired.load(), 8);
  // A session takes no new stream once its streams hold 8 open requests:
  // eight flows at once need two connections at most.
  EXPECT_GE(server.handshakes(), 1);
  EXPECT_LE(server.handshakes(), 2);
  EXPECT_TRUE(log_.contains("[xHTTP] H3 session xhttp.test/xh (single-mux, async handshake)")) << engine_log();
  EXPECT_TRUE(log_.contains("[xHTTP] H3 ready ctrl="));
  EXPECT_TRUE(log_.contains("[CHAIN] xHTTP session reuse (new flow)"));
  std::lock_guard lock(server.stats().mutex);
  ASSERT_EQ(server.stats().requests.size(), 16u);
  for (const std::string& r : server.stats().requests) {
    EXPECT_TRUE(r.rfind("GET /xh/", 0) == 0 || r.rfind("POST /xh/", 0) == 0) << r;
    EXPECT_NE(r.find("?x_padding="), std::string::npos) << r;
  }
  for (const std::string& h : server.stats().headers)
    EXPECT_TRUE(h == "GET user-agent: Mozilla/5.0" || h == "POST user-agent: Mozilla/5.0" ||
                h == "POST content-type: text/plain")
        << h;
}

TEST_F(XhttpH3, ASessionPastItsLimitGivesWayToANewConnection) {
  XhttpH3TestServer server(dir_);
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  start_engine(outbound(server.port()));
  set_session_limit(2);
  // One flow stays open so that the first session outlives the others.
  int anchor = -1;
  ASSERT_NO_FATAL_FAILURE(open_echoed_flow(echo.port(), "anchor", anchor));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << "flow " << i;
  // Streams 1..3 on the first session (made while made <= 2), the fourth flow on a new one.
  EXPECT_EQ(server.handshakes(), 2) << engine_log();
  ASSERT_TRUE(send_text(anchor, "still"));
  EXPECT_EQ(read_n(anchor, 5), "still");
  ::close(anchor);
}

// After a network change the shared session takes no new flow; the flow it
// carries goes on.
TEST_F(XhttpH3, NetworkChangeLetsTheSharedSessionGo) {
  XhttpH3TestServer server(dir_);
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  start_engine(outbound(server.port()));
  int first = -1, second = -1, third = -1;
  ASSERT_NO_FATAL_FAILURE(open_echoed_flow(echo.port(), "first", first));
  ASSERT_NO_FATAL_FAILURE(open_echoed_flow(echo.port(), "second", second));
  EXPECT_EQ(server.handshakes(), 1);
  ASSERT_EQ(vc_engine_network_changed(engine_.engine()), 0);
  ASSERT_TRUE(log_.wait_for("[NET] network changed"));
  ASSERT_NO_FATAL_FAILURE(open_echoed_flow(echo.port(), "third", third));
  EXPECT_EQ(server.handshakes(), 2);
  EXPECT_EQ(round_trip(first, "still here"), "still here");
  for (int fd : {first, second, third}) ::close(fd);
}

TEST_F(XhttpH3, ARefusedDownloadOrAnUntrustedServerCarriesNothing) {
  {
    XhttpH3TestServer server(dir_, 404);
    ASSERT_TRUE(server.ok());
    EchoServer echo;
    start_engine(outbound(server.port()));
    EXPECT_NE(echo_through(echo.port()), sha256(bulk_));
    EXPECT_TRUE(log_.wait_for("[xHTTP] error: the server answered the download with status 404")) << engine_log();
    engine_.stop();
  }
  {
    XhttpH3TestServer server(dir_);
    ASSERT_TRUE(server.ok());
    EchoServer echo;
    unsetenv("SSL_CERT_FILE");  // the server's self-signed certificate is no longer trusted
    start_engine(outbound(server.port()));
    EXPECT_NE(echo_through(echo.port()), sha256(bulk_));
    EXPECT_TRUE(log_.wait_for("[xHTTP] error: QUIC handshake failed")) << engine_log();
    EXPECT_EQ(server.stats().paired.load(), 0);
  }
}

// The server pushes 64 MiB while the reader takes 1 KiB every 10 ms for a
// while: download credit goes back only as the flow reads, so memory stays
// bounded, and nothing is lost once the reader catches up.
TEST_F(XhttpH3, SlowReaderHoldsTheServerToItsWindowAndLosesNothing) {
  constexpr size_t kTotal = 64u << 20;
  XhttpH3TestServer server(dir_, 200, kTotal);
  ASSERT_TRUE(server.ok());
  std::vector<uint8_t> block(1 << 16);
  SHA256_CTX expected_ctx;
  SHA256_Init(&expected_ctx);
  for (size_t at = 0; at < kTotal; at += block.size()) {
    counter_block(at, block.data(), block.size());
    SHA256_Update(&expected_ctx, block.data(), block.size());
  }
  uint8_t expected[32], received[32];
  SHA256_Final(expected, &expected_ctx);
  EchoServer echo;  // the destination named in the request; the server does not dial it
  start_engine(outbound(server.port()));
  size_t before = vc::resident_bytes();
  int fd = socks_connect(echo.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_text(fd, "go"));  // the request goes out with the first bytes
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  std::vector<uint8_t> buffer(1 << 16);
  size_t got = 0, peak = before;
  auto slow_until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (got < kTotal) {
    bool slow = std::chrono::steady_clock::now() < slow_until;
    ssize_t n = ::recv(fd, buffer.data(), slow ? 1024 : buffer.size(), 0);
    if (n <= 0) break;
    SHA256_Update(&ctx, buffer.data(), static_cast<size_t>(n));
    got += static_cast<size_t>(n);
    if (slow) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      peak = std::max(peak, vc::resident_bytes());
    } else if ((got >> 16) % 64 == 0) {
      peak = std::max(peak, vc::resident_bytes());
    }
  }
  ::close(fd);
  SHA256_Final(received, &ctx);
  EXPECT_EQ(got, kTotal) << engine_log();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(received), 32), std::string(reinterpret_cast<char*>(expected), 32));
  EXPECT_LT(peak - before, 64u << 20) << "resident memory grew by " << ((peak - before) >> 20) << " MiB";
}

}  // namespace
