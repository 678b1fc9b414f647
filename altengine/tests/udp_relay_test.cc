// The UDP relay through the kernel-socket stack adapter: a reply reaches the
// client from the address it sent to; the session table keeps its cap with
// the least recently used flow evicted, sweeps idle flows under an injected
// clock, rebuilds a failed flow, and stop and start leave nothing behind.

#include <netinet/in.h>

#include <atomic>

#include "harness.h"
#include "udp_relay.h"

namespace vc::alt::test {
namespace {

using namespace std::chrono;

class UdpRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.target("127.0.0.1", echo_.port());
    UdpRelayOptions options;
    options.now = [this] { return steady_clock::time_point(seconds(clock_.load())); };
    relay_ = std::make_shared<UdpRelay>(rig_.io_, rig_.stack_, rig_.sinks_, options);
    ASSERT_FALSE(rig_.on_loop([this] { return relay_->start(); }));
  }
  void TearDown() override {
    rig_.on_loop([this] { relay_->stop(); });
  }
  std::size_t sessions() {
    return rig_.on_loop([this] { return relay_->session_count(); });
  }
  // A datagram as the stack would hand it over.
  void deliver(std::uint16_t client_port, std::uint16_t dst_port, const std::string& text = "x") {
    relay_->on_datagram(Bytes(text.begin(), text.end()),
                        StackEndpoint{boost::asio::ip::make_address_v4("127.0.0.2"), client_port},
                        StackEndpoint{boost::asio::ip::make_address_v4("127.0.0.1"), dst_port});
  }
  std::string key(std::uint16_t client_port, std::uint16_t dst_port) {
    return "127.0.0.2:" + std::to_string(client_port) + "-127.0.0.1:" + std::to_string(dst_port);
  }

  UdpEcho echo_;
  Rig rig_;
  std::atomic<std::int64_t> clock_{1000};
  std::shared_ptr<UdpRelay> relay_;
};

TEST_F(UdpRelayTest, EchoComesBackFromTheOriginalDestination) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(rig_.stack_.udp_port());
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_EQ(::sendto(fd, "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
  char buf[16];
  ASSERT_EQ(::recv(fd, buf, sizeof buf, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  ::close(fd);
  auto sources = rig_.stack_.reply_sources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0], (StackEndpoint{boost::asio::ip::make_address_v4("127.0.0.1"), echo_.port()}))
      << "the reply leaves from where the client sent, never from the relay's port";
  EXPECT_TRUE(rig_.has_line("UDP Relay NAT Engine started on port 1081 (LRU cap: 2048)"));
  EXPECT_EQ(rig_.traffic_.active_connections(), 1);

  // Stop ends the session like the sweep would; start begins empty.
  rig_.on_loop([this] { relay_->stop(); });
  ASSERT_EQ(rig_.records().size(), 1u);
  auto r = rig_.records()[0];
  EXPECT_EQ(r.policy, "UDP_RELAY");
  EXPECT_EQ(r.port, echo_.port());
  EXPECT_EQ(r.bytes_up, 5u);
  EXPECT_EQ(r.bytes_down, 5u);
  EXPECT_EQ(rig_.traffic_.active_connections(), 0);
  ASSERT_FALSE(rig_.on_loop([this] { return relay_->start(); }));
  EXPECT_EQ(sessions(), 0u);
}

TEST_F(UdpRelayTest, TheFlowPastTheCapEvictsTheLeastRecentlyUsed) {
  constexpr std::uint16_t kBase = 30000;
  for (std::uint16_t i = 0; i < 2048; ++i) deliver(kBase + i, echo_.port());
  ASSERT_TRUE(Rig::eventually([&] { return sessions() == 2048; }));
  deliver(kBase, echo_.port());  // the oldest flow is used again
  deliver(kBase + 2048, echo_.port());
  ASSERT_TRUE(Rig::eventually([&] { return rig_.has_line("Evicted UDP session due to capacity: "); }));
  EXPECT_EQ(sessions(), 2048u);
  EXPECT_TRUE(rig_.on_loop([&] { return relay_->has_session(key(kBase, echo_.port())); }));
  EXPECT_FALSE(rig_.on_loop([&] { return relay_->has_session(key(kBase + 1, echo_.port())); }));
  EXPECT_TRUE(rig_.on_loop([&] { return relay_->has_session(key(kBase + 2048, echo_.port())); }));
  EXPECT_TRUE(rig_.has_line("Evicted UDP session due to capacity: " + key(kBase + 1, echo_.port())));
  EXPECT_EQ(rig_.traffic_.active_connections(), 2048);
}

TEST_F(UdpRelayTest, AnIdleFlowGoesAtTheFirstSweepAfterSixtySeconds) {
  deliver(40000, echo_.port());
  // The echo's reply also counts as activity: let it pass first.
  ASSERT_TRUE(Rig::eventually([&] { return rig_.stack_.reply_sources().size() == 1; }));
  clock_ += 60;
  rig_.on_loop([this] { relay_->sweep(); });
  EXPECT_EQ(sessions(), 1u) << "sixty seconds are not more than sixty";
  clock_ += 1;
  rig_.on_loop([this] { relay_->sweep(); });
  EXPECT_EQ(sessions(), 0u);
  EXPECT_TRUE(rig_.has_line("Cleaned up UDP session: 127.0.0.2:40000"));
  EXPECT_EQ(rig_.records().size(), 1u);
  EXPECT_EQ(rig_.traffic_.active_connections(), 0);
}

TEST_F(UdpRelayTest, AFailedFlowIsRebuiltByItsNextDatagram) {
  auto closed = static_cast<std::uint16_t>(vc::testing::free_port());
  deliver(40001, closed);
  ASSERT_TRUE(Rig::eventually([&] { return rig_.has_line("] FAILED: "); })) << rig_.all_lines();
  EXPECT_EQ(sessions(), 0u) << "a failed session leaves the table at once";
  EXPECT_EQ(rig_.traffic_.active_connections(), 0);
  deliver(40001, closed);
  ASSERT_TRUE(Rig::eventually([&] {
    std::string all = rig_.all_lines();
    std::size_t first = all.find("New UDP Session [127.0.0.2:40001");
    return first != std::string::npos && all.find("New UDP Session [127.0.0.2:40001", first + 1) != std::string::npos;
  }));
}

}  // namespace
}  // namespace vc::alt::test

#include <sched.h>

#include "peers.h"
#include "trojan_backend.h"

namespace vc::alt::test {
namespace {

// The product's defaults: the Trojan backend's listener really binds
// 0.0.0.0:1080 and the relay 0.0.0.0:1081, inside a network namespace of the
// test's own, never on this machine's.
TEST(StreamDefaultsTest, TrojanOn1080AndRelayOn1081InsideANamespace) {
  if (!have_program("socat") || !have_program("ip") || !have_program("trojan") || !have_program("openssl"))
    GTEST_SKIP() << "socat, ip, trojan and openssl are needed";
  bool ok = vc::testing::run_in_child([] {
    if (::unshare(CLONE_NEWNET) != 0) {
      std::fprintf(stderr, "unshare: %s\n", std::strerror(errno));
      return false;
    }
    if (std::system("ip link set lo up") != 0) return false;
    vc::testing::ChildProcess echo, trojan;
    std::uint16_t echo_port = 0;
    PeerDir dir;
    if (!start_echo(echo, echo_port) || !dir.make_cert()) return false;
    auto trojan_port = start_trojan(trojan, dir, "ns-secret", static_cast<std::uint16_t>(vc::testing::free_port()));
    if (trojan_port == 0) return false;
    UdpEcho udp_echo;
    Rig rig(true);
    rig.target("127.0.0.1", echo_port);
    TrojanSettings s;
    s.transport.server_address = "127.0.0.1";
    s.transport.server_port = trojan_port;
    s.transport.use_tls = true;
    s.transport.allow_insecure = true;
    s.password = "ns-secret";
    auto backend = std::make_shared<TrojanBackend>(rig.context(), s);
    auto relay = std::make_shared<UdpRelay>(rig.io_, rig.stack_, rig.sinks_);
    if (rig.on_loop([&] { return backend->start(); }) || rig.on_loop([&] { return relay->start(); })) return false;
    int fd = vc::testing::connect_loopback(1080, 10000);
    std::string back = fd >= 0 ? echo_exactly(fd, "on port 1080") : "";
    if (fd >= 0) ::close(fd);

    rig.stack_.set_default_target({boost::asio::ip::make_address_v4("127.0.0.1"), udp_echo.port()});
    int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(1081);
    timeval tv{5, 0};
    setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::sendto(u, "on port 1081", 12, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char buf[32] = {};
    ssize_t n = ::recv(u, buf, sizeof buf, 0);
    ::close(u);
    rig.on_loop([&] {
      backend->stop();
      relay->stop();
      return 0;
    });
    std::string udp_back = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
    std::fprintf(stderr, "tcp '%s' udp '%s'\n", back.c_str(), udp_back.c_str());
    return back == "on port 1080" && udp_back == "on port 1081";
  });
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace vc::alt::test
