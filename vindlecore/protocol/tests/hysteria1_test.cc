// Hysteria (version 1) through the engine against the in-test server with
// XPlus: TCP flows, the ninth concurrent flow on a new connection, UDP in
// fragments, a refused hello, and the codec's edges.
#include <gtest/gtest.h>

#include "protocol/hysteria1_codec.h"
#include "protocol/hysteria2_codec.h"
#include "protocol/tests/hysteria1_test_server.h"
#include "protocol/tests/quic_proxy_fixture.h"

namespace {

using namespace vc::testing;

class Hysteria1 : public QuicProxyTest {
 protected:
  std::string outbound(int port, const std::string& auth, const std::string& obfs) {
    return R"({"type":"hysteria","server":"127.0.0.1","port":)" + std::to_string(port) + R"(,"password":")" + auth +
           R"(","obfs":")" + obfs + "\"}";
  }
};

TEST_F(Hysteria1, TcpFlowsWithXPlusAndTheNinthFlowOnANewSession) {
  Hy1TestServer server(dir_, "hy1-auth", "xplus-key");
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  start_engine(outbound(server.port(), "hy1-auth", "xplus-key"));
  ASSERT_NO_FATAL_FAILURE(nine_flows_on_two_connections(server, server.stats().hello_ok, echo.port(), "hello"));
  EXPECT_TRUE(log_.contains("[QUIC] Hysteria XPlus obfs enabled (key_len=9)"));
  expect_never_logged("hy1-auth");
}

TEST_F(Hysteria1, UdpInFragments) {
  Hy1TestServer server(dir_, "auth", "");
  ASSERT_TRUE(server.ok());
  start_engine(outbound(server.port(), "auth", ""));
  ASSERT_TRUE(log_.wait_for("epoll event loop started"));
  UdpEchoServer echo;
  TunClient client(engine_.tun_fd());
  auto from = ipv4_endpoint("10.7.0.2", 41002);
  auto to = ipv4_endpoint("127.0.0.1", echo.port());
  // The host "127.0.0.1" (9 characters) leaves 1137 data bytes a fragment.
  const std::pair<size_t, int> sizes[] = {{10, 1}, {3000, 3}};
  for (auto [size, fragments] : sizes) {
    std::string d = bulk_.substr(5, size);
    int before = server.stats().udp_fragments_in.load();
    auto got = client.exchange(from, to, d, 10000);
    ASSERT_TRUE(got.has_value()) << size << "\n" << engine_log();
    EXPECT_EQ(*got, d);
    EXPECT_EQ(server.stats().udp_fragments_in.load() - before, fragments) << size;
  }
}

TEST_F(Hysteria1, RefusedHello) {
  Hy1TestServer server(dir_, "right", "");
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  start_engine(outbound(server.port(), "wrong", ""));
  EXPECT_NE(echo_through(echo.port()), sha256(bulk_));
  EXPECT_TRUE(log_.wait_for("[Hy1] auth rejected: wrong auth")) << engine_log();
}

TEST(Hysteria1Codec, MessagesAndFragments) {
  using namespace vc::hy1;
  auto hello = client_hello("pw");
  ASSERT_EQ(hello.size(), 21u);
  const uint8_t rate[] = {0, 0, 0, 0, 0, 0xBE, 0xBC, 0x20};
  EXPECT_EQ(std::vector<uint8_t>(hello.begin() + 1, hello.begin() + 9), std::vector<uint8_t>(rate, rate + 8));

  // ok with a 5-byte message: 24 bytes are needed.
  std::vector<uint8_t> server(19, 0);
  server[0] = 1;
  server[18] = 5;
  server.insert(server.end(), {'h', 'e', 'l', 'l', 'o'});
  Answer a;
  EXPECT_EQ(parse_server_hello(server.data(), 23, &a), Parse::kIncomplete);
  ASSERT_EQ(parse_server_hello(server.data(), 24, &a), Parse::kDone);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.message, "hello");

  // 3000 bytes to an 11-character host: 3 fragments of at most 1135 bytes.
  std::string data(3000, 'u');
  auto f = udp_fragments(5, "example.org", 53, 9, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  ASSERT_EQ(f.size(), 3u);
  vc::hy2::Reassembler r;
  std::vector<uint8_t> whole;
  int delivered = 0;
  for (size_t i : {0u, 1u, 1u, 2u}) {  // a repeated fragment is stored once
    UdpMessage m;
    ASSERT_TRUE(parse_udp_message(f[i].data(), f[i].size(), &m));
    EXPECT_LE(m.length, 1135u);
    EXPECT_LE(f[i].size(), 1160u);
    if (r.add(m.message_id, m.fragment_id, m.fragment_count, m.data, m.length, 0, &whole)) ++delivered;
  }
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(std::string(whole.begin(), whole.end()), data);
  // A fragment of another message throws away what was gathered.
  auto g = udp_fragments(5, "example.org", 53, 10, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  UdpMessage m;
  ASSERT_TRUE(parse_udp_message(f[0].data(), f[0].size(), &m));
  r.add(m.message_id, m.fragment_id, m.fragment_count, m.data, m.length, 0, &whole);
  ASSERT_TRUE(parse_udp_message(g[1].data(), g[1].size(), &m));
  r.add(m.message_id, m.fragment_id, m.fragment_count, m.data, m.length, 0, &whole);
  ASSERT_TRUE(parse_udp_message(f[1].data(), f[1].size(), &m));
  EXPECT_FALSE(r.add(m.message_id, m.fragment_id, m.fragment_count, m.data, m.length, 0, &whole));
  ASSERT_TRUE(parse_udp_message(f[2].data(), f[2].size(), &m));
  EXPECT_FALSE(r.add(m.message_id, m.fragment_id, m.fragment_count, m.data, m.length, 0, &whole));

  std::vector<uint8_t> longer = f[0];
  longer.push_back(0);
  EXPECT_FALSE(parse_udp_message(longer.data(), longer.size(), &m));
}

}  // namespace
