// TUIC v5 and Juicity through the engine against the in-test server: TCP
// through the local SOCKS5 listener, UDP through the tunnel's UDP sessions
// (DATAGRAM frames, unidirectional streams, or inside the Juicity stream),
// refused credentials, the eight-flow session limit, and the codec's edges.
#include <gtest/gtest.h>

#include "protocol/tests/quic_proxy_fixture.h"
#include "protocol/tests/tuic_test_server.h"
#include "protocol/tuic_codec.h"

namespace {

using namespace vc::testing;

constexpr const char* kUuid = "0b9e4f5a-7c21-4d3e-9a8b-1c2d3e4f5a6b";
const std::string kUuidBytes("\x0b\x9e\x4f\x5a\x7c\x21\x4d\x3e\x9a\x8b\x1c\x2d\x3e\x4f\x5a\x6b", 16);

class Tuic : public QuicProxyTest {
 protected:
  std::string outbound(const char* type, int port, const std::string& uuid, const std::string& password,
                       const std::string& extra = "") {
    return std::string(R"({"type":")") + type + R"(","server":"127.0.0.1","port":)" + std::to_string(port) +
           R"(,"uuid":")" + uuid + R"(","password":")" + password + "\"" + extra + "}";
  }
  // Sends each size through the tunnel to a UDP echo server; empty when all came back.
  std::string udp_round_trips(const std::vector<size_t>& sizes, const std::function<void(size_t)>& after = {}) {
    if (!log_.wait_for("epoll event loop started")) return "no loop";
    UdpEchoServer echo;
    TunClient client(engine_.tun_fd());
    auto from = ipv4_endpoint("10.7.0.2", 41001);
    auto to = ipv4_endpoint("127.0.0.1", echo.port());
    for (size_t size : sizes) {
      std::string d = bulk_.substr(3, size);
      auto got = client.exchange(from, to, d, 10000);
      if (!got || *got != d) return "datagram of " + std::to_string(size) + " bytes lost\n" + engine_log();
      if (after) after(size);
    }
    return "";
  }
};

TEST_F(Tuic, TcpFlowsAndTheEightFlowLimit) {
  TuicTestServer server(dir_, kUuidBytes, "tuic-pass", false);
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  start_engine(outbound("tuic", server.port(), kUuid, "tuic-pass"));
  // Nine flows open at once: the ninth needs a second connection.
  ASSERT_NO_FATAL_FAILURE(nine_flows_on_two_connections(server, server.stats().auth_ok, echo.port(), "ping"));
  expect_never_logged("tuic-pass");
  EXPECT_TRUE(log_.contains("[TUIC] connecting dest=127.0.0.1:"));
  EXPECT_FALSE(log_.contains("0b9e4f5a"));  // the user id is a credential
  EXPECT_FALSE(log_.contains("7c21"));
}

TEST_F(Tuic, WrongCredentialsCloseTheConnection) {
  struct Case {
    const char* name;
    const char* uuid;
    const char* password;
  };
  const Case cases[] = {{"wrong password", kUuid, "nope"},
                        {"wrong uuid", "ffffffff-7c21-4d3e-9a8b-1c2d3e4f5a6b", "tuic-pass"}};
  for (const auto& c : cases) {
    TuicTestServer server(dir_, kUuidBytes, "tuic-pass", false);
    ASSERT_TRUE(server.ok());
    EchoServer echo;
    log_.clear();
    start_engine(outbound("tuic", server.port(), c.uuid, c.password));
    EXPECT_NE(echo_through(echo.port()), sha256(bulk_)) << c.name;
    EXPECT_EQ(server.stats().auth_refused.load(), 1) << c.name;
    EXPECT_TRUE(log_.wait_for("[TUIC] session failed")) << c.name << "\n" << engine_log();
    engine_.stop();
  }
}

TEST_F(Tuic, UdpAsDatagramsAndOnStreams) {
  struct Case {
    const char* name;
    const char* extra;
    bool by_stream;
  };
  const Case cases[] = {{"native", "", false}, {"quic", R"(,"udpRelayMode":"quic")", true}};
  for (const auto& c : cases) {
    TuicTestServer server(dir_, kUuidBytes, "udp", false);
    ASSERT_TRUE(server.ok());
    log_.clear();
    start_engine(outbound("tuic", server.port(), kUuid, "udp", c.extra));
    // An IPv4 destination: A = 5, so 1143 bytes fit one packet and 1144 need two.
    std::map<size_t, int> packets = {{5, 1}, {1143, 1}, {1144, 2}, {3000, 3}};
    int before = 0;
    std::string failure = udp_round_trips({5, 1143, 1144, 3000}, [&](size_t size) {
      int now = c.by_stream ? server.stats().packets_by_stream.load() : server.stats().packets_by_datagram.load();
      EXPECT_EQ(now - before, packets[size]) << c.name << " " << size;
      before = now;
    });
    EXPECT_EQ(failure, "") << c.name;
    EXPECT_EQ(c.by_stream ? server.stats().packets_by_datagram.load() : server.stats().packets_by_stream.load(), 0)
        << c.name;
    engine_.stop();
  }
}

TEST_F(Tuic, JuicityCarriesTcpAndUdpInsideAStream) {
  TuicTestServer server(dir_, kUuidBytes, "juice", true);
  ASSERT_TRUE(server.ok());
  EchoServer echo;
  start_engine(outbound("juicity", server.port(), kUuid, "juice"));
  EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << engine_log();
  EXPECT_EQ(udp_round_trips({7, 1400, 9000}), "");
  // The UDP flow may find the TCP flow's session or, once that closed, make its own.
  EXPECT_GE(server.stats().auth_ok.load(), 1);
  EXPECT_EQ(server.stats().packets_by_datagram.load(), 0);
  EXPECT_EQ(server.stats().udp_payloads.load(), 3);
}

TEST(TuicCodec, UuidAddressesAndFragments) {
  using namespace vc::tuic;
  struct Uuid {
    const char* text;
    bool ok;
  };
  const Uuid uuids[] = {{"0b9e4f5a-7c21-4d3e-9a8b-1c2d3e4f5a6b", true},
                        {"0b9e4f5a7c214d3e9a8b1c2d3e4f5a6b", true},
                        {"0-b9e4f5a7c214d3e9a8b1c2d3e4f5a6-b", true},
                        {"0b9e4f5a7c214d3e9a8b1c2d3e4f5a6", false},
                        {"0b9e4f5a7c214d3e9a8b1c2d3e4f5a6bc", false},
                        {"0b9e4f5a7c214d3e9a8b1c2d3e4f5a6g", false}};
  uint8_t out[16];
  for (const auto& u : uuids) EXPECT_EQ(parse_uuid(u.text, out), u.ok) << u.text;

  vc_target_t v4{}, name{};
  ASSERT_TRUE(vc::make_target("1.2.3.4", 53, true, v4));
  ASSERT_TRUE(vc::make_target("example.com", 443, true, name));
  EXPECT_EQ(address_length(v4), 5u);
  EXPECT_EQ(address_length(name), 13u);

  struct Split {
    const char* name;
    const vc_target_t* target;
    size_t length;
    size_t fragments;
  };
  const Split splits[] = {{"fits one", &v4, 1143, 1},
                          {"one byte more", &v4, 1144, 2},
                          {"name fits one", &name, 1135, 1},
                          {"largest", &v4, 292994 - 5, 255},
                          {"refused", &v4, 292995 - 5, 0}};
  for (const auto& s : splits) {
    std::vector<uint8_t> payload(s.length, 0x5a);
    auto f = packet_fragments(9, 1, *s.target, payload.data(), payload.size());
    ASSERT_EQ(f.size(), s.fragments) << s.name;
    for (const auto& d : f) EXPECT_LE(d.size(), 1160u) << s.name;
    if (s.fragments == 2) {
      EXPECT_EQ(f[1].size(), 11u + 1u) << s.name;
    }
  }

  // Out of order, with a duplicate: delivered once, joined in fragment order.
  std::string data(2500, 'q');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  auto f = packet_fragments(3, 77, v4, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  ASSERT_EQ(f.size(), 3u);
  Reassembly r;
  std::vector<uint8_t> whole;
  int delivered = 0;
  for (size_t i : {2u, 0u, 2u, 1u}) {
    Packet p;
    ASSERT_EQ(parse_packet(f[i].data(), f[i].size(), &p), Parse::kDone);
    if (r.add(p, &whole)) ++delivered;
  }
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(std::string(whole.begin(), whole.end()), data);

  const std::vector<uint8_t> bad[] = {{4, 2, 0, 1, 0, 1, 1, 0, 0, 1, 0xff, 0},      // not version 5
                                      {5, 2, 0, 1, 0, 1, 0, 0, 0, 1, 0xff, 0},      // total 0
                                      {5, 2, 0, 1, 0, 1, 2, 1, 0, 1, 0x01, 0},      // later fragment with an address
                                      {5, 2, 0, 1, 0, 1, 1, 0, 0, 1, 0x07, 0}};     // unknown address type
  for (const auto& b : bad) {
    Packet p;
    EXPECT_EQ(parse_packet(b.data(), b.size(), &p), Parse::kBad);
  }
}

}  // namespace
