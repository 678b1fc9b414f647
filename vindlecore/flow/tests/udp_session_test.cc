// UDP sessions through a running engine: datagrams go into the tunnel end of
// a socket pair and come back from a loopback echo server.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "flow/udp_session.h"
#include "testing/engine_runner.h"
#include "testing/log_capture.h"
#include "testing/tun_client.h"
#include "vindlecore/vindlecore.h"

namespace {

using namespace vc::testing;

// A QUIC Initial as a browser sends it: long header 0xC3, version 1, padded.
std::string quic_initial(size_t n) {
  std::string s = random_bytes(n, 7);
  s[0] = static_cast<char>(0xC3);
  s[1] = s[2] = s[3] = 0;
  s[4] = 1;
  return s;
}

class UdpSessions : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VINDLE_CRASH_HANDLERS", "0", 1); }
  void TearDown() override { stop(); }

  void start(const std::string& doc) {
    ASSERT_TRUE(engine_.start(doc, log_));
    ASSERT_TRUE(log_.wait_for("epoll event loop started"));
  }
  void stop() { engine_.stop(); }
  std::string all_log() const {
    std::string all;
    for (const auto& t : log_.texts()) all += t + "\n";
    return all;
  }

  LogCapture log_;
  EngineRunner engine_;
  UdpEchoServer echo_;
};

constexpr const char* kDirect = R"({"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"direct"}]}})";

TEST_F(UdpSessions, WholeDatagramsOfEverySizeComeBackIntact) {
  start(kDirect);
  TunClient client(engine_.tun_fd());
  auto from = ipv4_endpoint("10.7.0.2", 40000);
  auto to = ipv4_endpoint("127.0.0.1", echo_.port());
  for (size_t size : {1u, 1472u, 2049u, 4097u, 9000u, 32000u}) {
    std::string sent = random_bytes(size, static_cast<uint32_t>(size));
    auto got = client.exchange(from, to, sent);
    ASSERT_TRUE(got.has_value()) << size << "\n" << all_log();
    EXPECT_EQ(got->size(), size);
    EXPECT_TRUE(*got == sent) << size;
  }
}

TEST_F(UdpSessions, OneSessionPerClientPortAndDestination) {
  start(kDirect);
  TunClient client(engine_.tun_fd());
  auto to = ipv4_endpoint("127.0.0.1", echo_.port());
  ASSERT_TRUE(client.exchange(ipv4_endpoint("10.7.0.2", 40001), to, "a"));
  ASSERT_TRUE(client.exchange(ipv4_endpoint("10.7.0.2", 40001), to, "b"));
  EXPECT_EQ(log_.count_containing("[UDP] NEW session"), 1u);
  auto reply = client.exchange(ipv4_endpoint("10.7.0.2", 40002), to, "c");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "c");
  EXPECT_EQ(log_.count_containing("[UDP] NEW session"), 2u);
}

TEST_F(UdpSessions, RepliesComeFromTheAddressTheClientSentTo) {
  start(kDirect);
  TunClient client(engine_.tun_fd());
  auto from = ipv4_endpoint("10.7.0.2", 40003);
  auto to = ipv4_endpoint("127.0.0.1", echo_.port());
  ASSERT_TRUE(client.send_udp(from, to, "where from"));
  auto got = client.receive_udp(5000);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from.port, echo_.port());
  EXPECT_EQ(memcmp(got->from.addr, to.addr, 4), 0);
  EXPECT_EQ(got->to.port, 40003);
}

// Datagrams read in one burst leave together, each session's in the order
// the client sent them.
TEST_F(UdpSessions, ABurstFromTwoClientsComesBackWholeAndInOrder) {
  start(kDirect);
  TunClient client(engine_.tun_fd());
  auto to = ipv4_endpoint("127.0.0.1", echo_.port());
  const uint16_t ports[2] = {40010, 40011};
  constexpr int kEach = 150;
  for (int i = 0; i < kEach; ++i)
    for (uint16_t port : ports)
      ASSERT_TRUE(client.send_udp(ipv4_endpoint("10.7.0.2", port), to,
                                  std::to_string(port) + "-" + std::to_string(i) + std::string(i % 7 * 100, '.')));
  std::map<uint16_t, std::vector<std::string>> got;
  for (int i = 0; i < 2 * kEach; ++i) {
    auto d = client.receive_udp(5000);
    ASSERT_TRUE(d) << "after " << i << " datagrams\n" << all_log();
    got[d->to.port].push_back(d->payload);
  }
  for (uint16_t port : ports) {
    ASSERT_EQ(got[port].size(), static_cast<size_t>(kEach)) << port;
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(got[port][static_cast<size_t>(i)],
                std::to_string(port) + "-" + std::to_string(i) + std::string(i % 7 * 100, '.'));
  }
  EXPECT_EQ(log_.count_containing("[UDP] NEW session"), 2u);
}

TEST_F(UdpSessions, StaleFakeAddressIsDroppedWithoutSession) {
  start(kDirect);
  TunClient client(engine_.tun_fd());
  ASSERT_TRUE(client.send_udp(ipv4_endpoint("10.7.0.2", 40004), ipv4_endpoint("198.18.200.5", 5000), "x"));
  EXPECT_TRUE(log_.wait_for("[FAKE-IP] UDP miss 198.18.200.5 — drop stale fake IP"));
  EXPECT_FALSE(log_.contains("[UDP] NEW session"));
}

// The proxy here is a Shadowsocks server that does not exist: a datagram
// that gets past the checks makes a session, one that does not makes none.
std::string proxied_config(uint16_t direct_port, const char* tunnel) {
  return std::string(R"({"outbound":{"type":"shadowsocks","server":"127.0.0.1","port":9,"password":"p",)") +
         R"("method":"aes-128-gcm"},"route":{"rules":[{"type":"destPort","value":")" + std::to_string(direct_port) +
         R"(","action":"direct"},{"type":"final","action":"proxy"}]},"tunnel":)" + tunnel + "}";
}

TEST_F(UdpSessions, QuicBlockRefusesAProxiedInitialButNotADirectOne) {
  start(proxied_config(echo_.port(), R"({"blockQuic":"all-proxy"})"));
  TunClient client(engine_.tun_fd());
  std::string initial = quic_initial(1250);
  ASSERT_TRUE(client.send_udp(ipv4_endpoint("10.7.0.2", 40005), ipv4_endpoint("127.0.0.1", 4433), initial));
  EXPECT_TRUE(log_.wait_for("[CONN] REJECT UDP 127.0.0.1:4433 QUIC (block-quic)")) << all_log();
  auto got = client.exchange(ipv4_endpoint("10.7.0.2", 40006), ipv4_endpoint("127.0.0.1", echo_.port()), initial);
  ASSERT_TRUE(got) << all_log();
  EXPECT_TRUE(*got == initial);
  EXPECT_EQ(log_.count_containing("QUIC (block-quic)"), 1u);
}

TEST_F(UdpSessions, QuicBlockAllRefusesEvenDirect) {
  start(proxied_config(echo_.port(), R"({"blockQuic":"all"})"));
  TunClient client(engine_.tun_fd());
  ASSERT_TRUE(client.send_udp(ipv4_endpoint("10.7.0.2", 40007), ipv4_endpoint("127.0.0.1", echo_.port()),
                              quic_initial(1250)));
  EXPECT_TRUE(log_.wait_for("QUIC (block-quic)"));
  // Short packets and a zero version are not Initials.
  auto got = client.exchange(ipv4_endpoint("10.7.0.2", 40008), ipv4_endpoint("127.0.0.1", echo_.port()),
                             quic_initial(1199));
  EXPECT_TRUE(got.has_value());
}

TEST(QuicInitial, RecognisesOnlyLongHeadersWithAVersion) {
  std::string p = quic_initial(1200);
  auto is = [](const std::string& s) { return vc::is_quic_initial(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
  EXPECT_TRUE(is(p));
  EXPECT_FALSE(is(p.substr(0, 1199)));
  std::string short_header = p;
  short_header[0] = 0x43;
  EXPECT_FALSE(is(short_header));
  std::string negotiation = p;
  negotiation[4] = 0;
  EXPECT_FALSE(is(negotiation));
}

TEST_F(UdpSessions, OutboundWithoutUdpRelayRefusesOrGoesDirectBySetting) {
  struct Case {
    const char* name;
    const char* doc_tail;
    bool echoed;
    const char* line;
  } cases[] = {
      {"http refuses", R"({"outbound":{"type":"http","server":"127.0.0.1","port":9})", false,
       "(outbound has no UDP relay)"},
      {"http direct", R"({"outbound":{"type":"http","server":"127.0.0.1","port":9},"tunnel":{"udpPolicyNotSupportedBehaviour":"direct"})",
       true, "DIRECT (outbound has no UDP relay)"},
      {"relay ending in socks5",
       R"({"outbounds":[{"tag":"s5","type":"socks5","server":"127.0.0.1","port":9}],"outbound":{"type":"relay","relayHops":["s5"]})",
       false, "REJECT UDP"},
      {"relay ending in a relay ending in socks5",
       R"({"outbounds":[{"tag":"s5","type":"socks5","server":"127.0.0.1","port":9},{"tag":"inner","type":"relay","relayHops":["s5"]}],"outbound":{"type":"relay","relayHops":["inner"]})",
       false, "REJECT UDP"},
      {"socks5 refuses", R"({"outbound":{"type":"socks5","server":"127.0.0.1","port":9})", false,
       "(outbound has no UDP relay)"},
  };
  for (const auto& c : cases) {
    start(std::string(c.doc_tail) + R"(,"route":{"rules":[{"type":"final","action":"proxy"}]}})");
    TunClient client(engine_.tun_fd());
    if (c.echoed) {
      auto got = client.exchange(ipv4_endpoint("10.7.0.2", 40010), ipv4_endpoint("127.0.0.1", echo_.port()), "u");
      EXPECT_TRUE(got.has_value()) << c.name;
    } else {
      // Refused at once: the client hears "administratively prohibited" for
      // its own datagram, and nothing reaches the destination.
      size_t echoed_before = echo_.received().size();
      ASSERT_TRUE(client.send_udp(ipv4_endpoint("10.7.0.2", 40010), ipv4_endpoint("127.0.0.1", echo_.port()), "u"));
      auto icmp = client.receive_ipv4(1, 10000);
      ASSERT_TRUE(icmp.has_value()) << c.name << "\n" << all_log();
      const std::vector<uint8_t>& p = *icmp;
      ASSERT_GE(p.size(), 20u + 8 + 20 + 8) << c.name;
      EXPECT_EQ(p[20], 3) << c.name;
      EXPECT_EQ(p[21], 13) << c.name;
      const uint8_t loopback[] = {127, 0, 0, 1};
      EXPECT_EQ(0, memcmp(p.data() + 12, loopback, 4)) << c.name;  // from the address it was sent to
      EXPECT_EQ(p[48] << 8 | p[49], 40010) << c.name;         // the quoted source port
      EXPECT_EQ(p[50] << 8 | p[51], echo_.port()) << c.name;  // the quoted destination port
      EXPECT_EQ(echo_.received().size(), echoed_before) << c.name;
    }
    EXPECT_TRUE(log_.wait_for(c.line)) << c.name << "\n" << all_log();
    stop();
    log_.clear();
  }
}

}  // namespace
