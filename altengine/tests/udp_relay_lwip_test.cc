// The UDP relay behind the lwIP binding: a client in a network namespace
// sends through a TUN device to an address only the binding's catch-all UDP
// endpoint takes; its connected socket accepts the echo only when the reply
// leaves from the very address and port it wrote to.
#include "lwip_rig.h"

namespace vc::alt::test {
namespace {

TEST(LwipUdpRelayTest, EchoComesBackFromTheAddressTheClientWroteTo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (!have_program("socat")) GTEST_SKIP() << "socat is not installed";
  UdpEcho echo;  // on this host's loopback; 198.18.0.5 is its fake address
  LwipRig rig("vudp");
  ASSERT_TRUE(rig.ok());
  std::string why;
  auto relay = rig.start_udp_relay(&why);
  ASSERT_TRUE(relay) << why;
  auto on_relay = [&](auto work) { LwipRig::on_relay(*relay, work); };

  const std::string port = std::to_string(echo.port());
  auto r = rig.bridge().exec("printf ping | socat -T3 - UDP:198.18.0.5:" + port);
  EXPECT_EQ(r.output, "ping");
  // A second client port is a second flow; the first one's reply path still holds.
  r = rig.bridge().exec("printf pong | socat -T3 - UDP:198.18.0.5:" + port + ",sourceport=40001");
  EXPECT_EQ(r.output, "pong");
  std::size_t sessions = 0;
  bool second = false;
  on_relay([&] {
    sessions = relay->session_count();
    second = relay->has_session("10.7.0.2:40001-127.0.0.1:" + port);
  });
  EXPECT_EQ(sessions, 2u);
  EXPECT_TRUE(second) << "flows are keyed by the client's own port and the real destination";

  on_relay([&] { relay->stop(); });
  ASSERT_TRUE(Rig::eventually([&] { return rig.records().size() == 2; }));
  std::uint64_t up = 0, down = 0;
  for (const auto& record : rig.records()) {
    up += record.bytes_up;
    down += record.bytes_down;
  }
  EXPECT_EQ(up, 8u);
  EXPECT_EQ(down, 8u);
  on_relay([&] { sessions = relay->session_count(); });
  EXPECT_EQ(sessions, 0u);
}

}  // namespace
}  // namespace vc::alt::test
