// Hysteria 2 through the engine against the in-test server: TCP flows
// through the local SOCKS5 listener, UDP through the tunnel's UDP sessions,
// Salamander on the wire, authentication refused, certificate checks.
#include <algorithm>
#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "protocol/hysteria2_codec.h"
#include "protocol/tests/hysteria2_test_server.h"
#include "protocol/tests/quic_proxy_fixture.h"
#include "transport/quic/quic_tls.h"

// The slow-reader test measures resident memory: keep the sanitizer's
// quarantine of freed blocks small so that it does not count as growth.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace {

using namespace vc::testing;

class Hysteria2 : public QuicProxyTest {
 protected:
  std::string outbound(const std::string& server, int port, const std::string& password,
                       const std::string& extra = "") {
    return R"({"type":"hysteria2","server":")" + server + R"(","port":)" + std::to_string(port) +
           R"(,"password":")" + password + "\"" + extra + "}";
  }
};

TEST_F(Hysteria2, FortyTcpFlowsShareOneSessionWithSalamander) {
  Hy2TestServer server(dir_, "hy2-pass", "salamander-key");
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  start_engine(outbound("127.0.0.1", server.port(), "hy2-pass", R"(,"obfs":"salamander","obfsParam":"salamander-key")"));
  // One flow stays open throughout, so the session outlives any flow that ends early.
  int anchor = -1;
  ASSERT_NO_FATAL_FAILURE(open_echoed_flow(echo.port(), "anchor", anchor));
  std::vector<std::string> faults(40);
  std::vector<std::thread> flows;
  for (size_t i = 0; i < faults.size(); ++i) flows.emplace_back([&, i] { faults[i] = echo_fault(echo.port()); });
  for (auto& t : flows) t.join();
  ::close(anchor);
  for (size_t i = 0; i < faults.size(); ++i) EXPECT_EQ(faults[i], "") << "flow " << i;
  if (std::any_of(faults.begin(), faults.end(), [](const std::string& f) { return !f.empty(); }))
    ADD_FAILURE() << "engine log:\n" << engine_log();
  EXPECT_EQ(server.stats().auth_ok.load(), 1);
  EXPECT_EQ(server.handshakes(), 1);
  EXPECT_EQ(server.stats().tcp_requests.load(), 41);
  EXPECT_TRUE(log_.contains("[Hy2] auth OK (status=233)"));
  EXPECT_TRUE(log_.contains("[QUIC] Hysteria2 Salamander obfs enabled (key_len=14)"));
  {
    std::lock_guard lock(server.stats().mutex);
    ASSERT_FALSE(server.stats().auth_paddings.empty());
    size_t padding = server.stats().auth_paddings[0].size();
    EXPECT_GE(padding, 256u);
    EXPECT_LE(padding, 2047u);
    EXPECT_EQ(server.stats().addresses[0], "127.0.0.1:" + std::to_string(echo.port()));
  }
  expect_never_logged("hy2-pass");
  expect_never_logged("salamander-key");
}

TEST_F(Hysteria2, WrongPasswordIsRefused) {
  Hy2TestServer server(dir_, "right");
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  start_engine(outbound("127.0.0.1", server.port(), "wrong"));
  EXPECT_NE(echo_through(echo.port()), sha256(bulk_));
  EXPECT_TRUE(log_.wait_for("[Hy2] auth failed status=404")) << engine_log();
  EXPECT_EQ(server.stats().tcp_requests.load(), 0);
}

TEST_F(Hysteria2, WrongSalamanderKeyNeverHandshakesAndTheLoopGoesOn) {
  Hy2TestServer server(dir_, "pw", "right-key");
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  start_engine(outbound("127.0.0.1", server.port(), "pw", R"(,"obfs":"salamander","obfsParam":"wrong-key")"));
  int fd = socks_connect(echo.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_text(fd, "lost"));
  // While the handshake waits for answers that never decode, the engine
  // still serves others: a new SOCKS5 greeting is answered.
  int other = connect_loopback(proxy_port_);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(send_text(other, std::string("\x05\x01\x00", 3)));
  EXPECT_EQ(read_n(other, 2), std::string("\x05\x00", 2));
  ::close(other);
  EXPECT_TRUE(log_.wait_for("[QUIC] handshake FAILED (", std::chrono::seconds(20)))
      << engine_log();
  EXPECT_EQ(read_n(fd, 4), "");
  ::close(fd);
  EXPECT_EQ(server.handshakes(), 0);
}

TEST_F(Hysteria2, UdpThroughTheTunnelInFragments) {
  Hy2TestServer server(dir_, "udp-pass");
  ASSERT_TRUE(server.ok());
  start_engine(outbound("127.0.0.1", server.port(), "udp-pass"));
  ASSERT_TRUE(log_.wait_for("epoll event loop started"));
  UdpEchoServer echo;
  TunClient client(engine_.tun_fd());
  auto from = ipv4_endpoint("10.7.0.2", 41000);
  auto to = ipv4_endpoint("127.0.0.1", echo.port());
  // A 15-character address leaves 1136 data bytes a fragment.
  const std::pair<size_t, int> sizes[] = {{5, 1}, {1136, 1}, {1137, 2}, {2000, 2}};
  for (auto [size, fragments] : sizes) {
    std::string d = bulk_.substr(11, size);
    int before = server.stats().udp_fragments_in.load();
    auto got = client.exchange(from, to, d, 10000);
    ASSERT_TRUE(got.has_value()) << size << "\n" << engine_log();
    EXPECT_EQ(*got, d) << size;
    EXPECT_EQ(server.stats().udp_fragments_in.load() - before, fragments) << size;
  }
  EXPECT_LE(server.stats().largest_datagram.load(), 1200u);
}

TEST_F(Hysteria2, IPv6ServerCarriesTcp) {
  Hy2TestServer server(dir_, "v6", "", true);
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  start_engine(outbound("::1", server.port(), "v6"));
  EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << engine_log();
}

TEST_F(Hysteria2, CertificateChecks) {
  Hy2TestServer server(dir_, "pw");
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  // Another CA: the handshake fails, with the reason.
  std::string other = dir_ + "/other";
  ::mkdir(other.c_str(), 0700);
  ASSERT_TRUE(make_test_certificate(other));
  setenv("SSL_CERT_FILE", (other + "/server.pem").c_str(), 1);
  start_engine(outbound("127.0.0.1", server.port(), "pw"));
  EXPECT_NE(echo_through(echo.port()), sha256(bulk_));
  EXPECT_TRUE(log_.wait_for("[QUIC] handshake FAILED (certificate:")) << engine_log();
  engine_.stop();
  log_.clear();

  // Verification off with the right pin carries the flow; a wrong pin does not.
  FILE* f = fopen((dir_ + "/server.pem").c_str(), "r");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::string der_cmd = "openssl x509 -in " + dir_ + "/server.pem -outform DER -out " + dir_ + "/server.der";
  ASSERT_EQ(std::system(der_cmd.c_str()), 0);
  std::string der;
  {
    FILE* d = fopen((dir_ + "/server.der").c_str(), "rb");
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf, d);
    fclose(d);
    der.assign(buf, n);
  }
  std::string pin = vc::quic::spki_pin_of(reinterpret_cast<const uint8_t*>(der.data()), der.size());
  ASSERT_FALSE(pin.empty());
  start_engine(outbound("127.0.0.1", server.port(), "pw", R"(,"tls":{"insecure":true,"pin":")" + pin + "\"}"));
  EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << engine_log();
  engine_.stop();
  log_.clear();
  start_engine(outbound("127.0.0.1", server.port(), "pw",
                        R"(,"tls":{"insecure":true,"pin":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})"));
  EXPECT_NE(echo_through(echo.port()), sha256(bulk_));
  EXPECT_TRUE(log_.wait_for("certificate pin mismatch")) << engine_log();
}

TEST_F(Hysteria2, SlowReaderHoldsTheServerToItsWindow) {
  constexpr size_t kTotal = 256u << 20;
  Hy2TestServer server(dir_, "slow");
  ASSERT_TRUE(server.ok());
  // kTotal bytes of a counter pattern, 64 KiB at a time.
  auto block_at = [](size_t offset, std::vector<uint8_t>& block) {
    for (size_t i = 0; i < block.size(); i += 8) {
      uint64_t v = (offset + i) / 8;
      std::memcpy(block.data() + i, &v, 8);
    }
  };
  SHA256_CTX expected_ctx;
  SHA256_Init(&expected_ctx);
  std::vector<uint8_t> block(1 << 16);
  for (size_t at = 0; at < kTotal; at += block.size()) {
    block_at(at, block);
    SHA256_Update(&expected_ctx, block.data(), block.size());
  }
  uint8_t expected[32], received[32];
  SHA256_Final(expected, &expected_ctx);
  std::atomic<size_t> source_sent{0};
  ScriptedServer source([block_at, &source_sent](int c) {
    std::vector<uint8_t> out(1 << 16);
    for (size_t sent = 0; sent < kTotal; sent += out.size()) {
      block_at(sent, out);
      if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return;
      source_sent += out.size();
    }
    ::shutdown(c, SHUT_WR);
  }, ScriptedServer::Options{.receive_timeout_ms = 0});
  start_engine(outbound("127.0.0.1", server.port(), "slow"));
  size_t before = vc::resident_bytes();
  int fd = socks_connect(source.port());
  ASSERT_GE(fd, 0);
  size_t got = 0, peak = before;
  bool paused = false;
  size_t ahead = 0;
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  std::vector<uint8_t> buffer(1 << 16);
  while (got < kTotal) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    SHA256_Update(&ctx, buffer.data(), static_cast<size_t>(n));
    got += static_cast<size_t>(n);
    if ((got >> 16) % 64 == 0) peak = std::max(peak, vc::resident_bytes());
    if (!paused && got >= (1u << 20)) {
      // The reader stops for a while: the server may only fill the windows.
      paused = true;
      std::this_thread::sleep_for(std::chrono::seconds(3));
      ahead = source_sent.load() - got;
      peak = std::max(peak, vc::resident_bytes());
    }
  }
  ::close(fd);
  SHA256_Final(received, &ctx);
  EXPECT_EQ(got, kTotal) << engine_log();
  EXPECT_EQ(std::memcmp(expected, received, 32), 0);
  // Stream window (8 MiB), the server's relay and the sockets' buffers on the way.
  EXPECT_LT(ahead, 32u << 20) << "the source ran " << (ahead >> 20) << " MiB ahead of the reader";
  EXPECT_LT(peak - before, 64u << 20) << "resident memory grew by " << ((peak - before) >> 20) << " MiB";
}

TEST(Hysteria2Codec, FramesAndFragments) {
  using namespace vc::hy2;
  struct Address {
    const char* host;
    uint16_t port;
    const char* text;
  };
  const Address addresses[] = {{"example.com", 443, "example.com:443"}, {"::1", 53, "[::1]:53"},
                               {"10.0.0.1", 8080, "10.0.0.1:8080"}};
  for (const auto& a : addresses) EXPECT_EQ(address_text(a.host, a.port), a.text);

  auto request = tcp_request("1.2.3.4:80", 100);
  ASSERT_GE(request.size(), 3u);
  EXPECT_EQ(request[0], 0x44);
  EXPECT_EQ(request[1], 0x01);
  EXPECT_EQ(request[2], 10);

  // 2000 bytes to a 14-character address travel as two fragments of at most 1137 bytes.
  std::string data(2000, 'x');
  auto fragments = udp_fragments(7, 99, "1.2.3.4:65535", reinterpret_cast<const uint8_t*>(data.data()), data.size());
  ASSERT_EQ(fragments.size(), 2u);
  Reassembler r;
  std::vector<uint8_t> whole;
  UdpMessage m;
  ASSERT_TRUE(parse_udp_message(fragments[1].data(), fragments[1].size(), &m));
  EXPECT_EQ(m.session_id, 7u);
  EXPECT_EQ(m.fragment_count, 2);
  EXPECT_LE(m.length, 1137u);
  EXPECT_FALSE(r.add(m.packet_id, m.fragment_id, m.fragment_count, m.data, m.length, 0, &whole));
  // A duplicate is stored once.
  EXPECT_FALSE(r.add(m.packet_id, m.fragment_id, m.fragment_count, m.data, m.length, 0, &whole));
  ASSERT_TRUE(parse_udp_message(fragments[0].data(), fragments[0].size(), &m));
  ASSERT_TRUE(r.add(m.packet_id, m.fragment_id, m.fragment_count, m.data, m.length, 0, &whole));
  EXPECT_EQ(std::string(whole.begin(), whole.end()), data);

  struct Response {
    const char* name;
    std::vector<uint8_t> bytes;
    Parse result;
    uint8_t status;
  };
  const Response responses[] = {
      {"ok", {0, 0, 2, 'p', 'p', 'x'}, Parse::kDone, 0},
      {"refused with text", {1, 3, 'b', 'a', 'd', 0}, Parse::kDone, 1},
      {"cut in the message", {1, 3, 'b'}, Parse::kIncomplete, 0},
      {"huge message", {0, 0xc0, 0, 0, 0, 0x10, 0, 0, 0}, Parse::kBad, 0},
  };
  for (const auto& c : responses) {
    TcpResponse out;
    EXPECT_EQ(parse_tcp_response(c.bytes.data(), c.bytes.size(), &out), c.result) << c.name;
    if (c.result == Parse::kDone) {
      EXPECT_EQ(out.status, c.status) << c.name;
    }
  }
  const std::vector<uint8_t> bad_udp[] = {{0, 0, 0, 1, 0, 1, 2, 2, 1, 'a'},  // fragment id not below the count
                                          {0, 0, 0, 1, 0, 1, 0, 1, 0, 'a'},  // empty address
                                          {0, 0, 0, 1, 0, 1, 0, 1}};         // short
  for (const auto& b : bad_udp) EXPECT_FALSE(parse_udp_message(b.data(), b.size(), &m));
}

}  // namespace
