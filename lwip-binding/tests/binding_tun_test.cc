// The binding behind a real TUN device in a network namespace of the test's
// own: ping, TCP to any destination through a catch-all listener, UDP to any
// destination through a catch-all endpoint, the input hook and the listen
// backlog, with the kernel's own stack and socat as the client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>

#include "LwIP/core.h"
#include "LwIP/udp.h"
#include "echo_server.h"
#include "tun_bridge.h"

namespace vc::lwip::testing {
namespace {

std::string uniqueName() {
  std::random_device rd;
  return "vlwip" + std::to_string(getpid()) + "x" + std::to_string(rd() % 100000);
}

class BindingTun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    bridge_ = new TunBridge(uniqueName());
  }
  static void TearDownTestSuite() {
    delete bridge_;
    bridge_ = nullptr;
  }
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    ASSERT_TRUE(bridge_ != nullptr && bridge_->ok()) << "namespace and TUN device could not be set up";
  }
  void TearDown() override { Hooks::setIp4InputHook(nullptr); }

  static TunBridge* bridge_;
};

TunBridge* BindingTun::bridge_ = nullptr;

TEST_F(BindingTun, PingIsAnsweredUnlessTheInputHookConsumesIt) {
  CommandResult ping = bridge_->exec("ping -c3 -i0.2 -W2 10.7.0.1");
  EXPECT_EQ(ping.status, 0) << ping.output;
  EXPECT_NE(ping.output.find("3 received"), std::string::npos) << ping.output;

  std::atomic<int> seen{0};
  Hooks::setIp4InputHook([&seen](const Bytes& packet, NetworkInterface&) {
    if (packet.size() >= 20 && packet[9] == 1) {  // ICMP
      ++seen;
      return Hooks::IP4InputHookResult::consumed;
    }
    return Hooks::IP4InputHookResult::ignored;
  });
  ping = bridge_->exec("ping -c3 -i0.2 -W1 10.7.0.1");
  EXPECT_NE(ping.status, 0) << ping.output;
  EXPECT_NE(ping.output.find(" 0 received"), std::string::npos) << ping.output;
  EXPECT_EQ(seen.load(), 3);
}

TEST_F(BindingTun, CatchAllListenerEchoesAnyDestinationAndReportsIt) {
  EchoServer server(bridge_->io(), bridge_->interface(), 1080, 32);
  CommandResult r = bridge_->exec("echo hello-lwip | socat -t10 -T20 - TCP:203.0.113.7:443");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "hello-lwip\n");
  std::lock_guard<std::mutex> lock(server.mutex);
  ASSERT_EQ(server.locals.size(), 1u);
  EXPECT_EQ(server.locals[0].first.description(), "203.0.113.7");
  EXPECT_EQ(server.locals[0].second, 443);
  EXPECT_EQ(server.remotes[0].first.description(), "10.7.0.2");
}

TEST_F(BindingTun, ParallelEchoesKeepTheirBytesAndHalfCloseGetsTheWholeEcho) {
  EchoServer server(bridge_->io(), bridge_->interface(), 1080, 32);
  const std::string dir = "/tmp/" + bridge_->ns() + "-echo";
  // 16 streams of 6.25 MiB (100 MiB) to different destinations, then one of
  // 1 MiB: each client shuts its write side down after the last byte and
  // must still read the whole echo.
  const std::string script =
      "set -e; mkdir -p " + dir + "; cd " + dir +
      "; for i in $(seq 1 16); do head -c 6553600 /dev/urandom > in$i;"
      " socat -t60 -T120 - TCP:198.18.$i.1:$((8000 + i)) < in$i > out$i & done; wait;"
      " head -c 1048576 /dev/urandom > in17; socat -t60 -T120 - TCP:203.0.113.9:22 < in17 > out17;"
      " for i in $(seq 1 17); do a=$(sha256sum < in$i); b=$(sha256sum < out$i);"
      " [ \"$a\" = \"$b\" ] || { echo mismatch $i; exit 1; }; done; echo all-equal";
  CommandResult r = bridge_->exec(script);
  run("rm -rf " + dir);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("all-equal"), std::string::npos) << r.output;
  EXPECT_EQ(server.accepted.load(), 17);
  EXPECT_EQ(bridge_->inputErrors(), 0u);
  EXPECT_EQ(assertionCount(), 0);
}

TEST_F(BindingTun, ConnectionsWithoutAQueueFillTheBacklog) {
  EchoServer server(bridge_->io(), bridge_->interface(), 1080, 32, /*hold=*/true);
  // 33 clients hold their connection open for a few seconds; the 33rd finds
  // the backlog full and stays in SYN-SENT.
  CommandResult r = bridge_->exec(
      "for i in $(seq 1 33); do timeout 6 socat -u OPEN:/dev/null TCP:203.0.113.7:80,connect-timeout=5 "
      "2>/dev/null & sleep 0.05; done; sleep 2; ss -Htn state syn-sent dst 203.0.113.7 | wc -l; wait");
  EXPECT_EQ(server.accepted.load(), 32);
  EXPECT_EQ(std::atoi(r.output.c_str()), 1) << r.output;
}

TEST_F(BindingTun, CatchAllUdpEndpointSeesTheDestinationAndAnswersFromIt) {
  std::mutex mutex;
  std::string seen;
  std::shared_ptr<UDP> udp = UDP::create({}, /*catchAll=*/true);
  udp->bindAddress(IP4Address(), 53);
  udp->bindInterface(bridge_->interface());
  std::weak_ptr<UDP> weak = udp;
  udp->setRecvHandler([&, weak](Bytes bytes, IP4Address from, std::uint16_t fromPort, IP4Address to,
                                std::uint16_t toPort) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen = from.description() + " " + to.description() + ":" + std::to_string(toPort);
    }
    std::string reply = "re:" + std::string(bytes.begin(), bytes.end());
    if (auto u = weak.lock())
      u->sendFrom(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()),
                  to, toPort, from, fromPort);
  });
  udp->setQueue(boost::asio::make_strand(bridge_->io()));
  // socat's connected socket takes the answer only from 198.51.100.9:53.
  CommandResult r = bridge_->exec("printf query | socat -T3 - UDP:198.51.100.9:53");
  EXPECT_EQ(r.output, "re:query");
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, "10.7.0.2 198.51.100.9:53");
}

TEST_F(BindingTun, PacketsForOtherAddressesWithNoTakerNeverReachTheStack) {
  std::uint64_t before = bridge_->interface().droppedForeign();
  CommandResult r = bridge_->exec("ping -c2 -i0.2 -W1 192.0.2.77");
  EXPECT_NE(r.status, 0);
  EXPECT_GE(bridge_->interface().droppedForeign(), before + 2);
}

}  // namespace
}  // namespace vc::lwip::testing
