// Failover backend with two ss-server members and one whose server never
// completes a TCP handshake (its listener's queue is full, so SYNs are
// dropped: loss as the client sees it). This kernel has no netem, so the
// members' different distances are added to the real TCP probe by a wrapper.

#include <fcntl.h>

#include "failover_backend.h"
#include "harness.h"
#include "shadowsocks_backend.h"

namespace vc::alt::test {
namespace {

using vc::testing::ChildProcess;
using vc::testing::connect_loopback;
using vc::testing::wait_until_listening;

// The real probe, plus a fixed extra delay per server port.
class DistantProbe final : public LatencyProbe {
 public:
  DistantProbe(Upstream& upstream, std::map<std::uint16_t, double> extra) : real_(upstream), extra_(std::move(extra)) {}
  void measure(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
               std::function<void(double)> done) override {
    double extra = extra_.count(port) ? extra_.at(port) : 0.0;
    real_.measure(executor, host, port, [done = std::move(done), extra](double seconds) {
      done(seconds >= kUnreachable ? seconds : seconds + extra);
    });
  }

 private:
  TcpLatencyProbe real_;
  std::map<std::uint16_t, double> extra_;
};

bool start_ss(ChildProcess& child, std::uint16_t& port, const std::string& password) {
  port = static_cast<std::uint16_t>(vc::testing::free_port());
  if (!child.start({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", password, "-m", "aes-128-gcm"},
                   ChildProcess::Options{"/dev/null", false, true}))
    return false;
  return wait_until_listening(port);
}

TEST(FailoverTest, FastestMemberCarriesNewFlowsAndASilentOneIsNeverChosen) {
  if (!have_program("ss-server") || !have_program("socat")) GTEST_SKIP() << "ss-server or socat is not installed";
  Rig rig;
  ChildProcess echo, far_server, near_server;
  std::uint16_t echo_port = 0, far_port = 0, near_port = 0;
  ASSERT_TRUE(start_echo(echo, echo_port));
  ASSERT_TRUE(start_ss(far_server, far_port, "far-pass"));
  ASSERT_TRUE(start_ss(near_server, near_port, "near-pass"));
  // A server whose accept queue is full: connection attempts hang.
  std::uint16_t silent_port = 0;
  int silent = vc::testing::bind_loopback(SOCK_STREAM, &silent_port);
  ASSERT_EQ(::listen(silent, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(vc::testing::connect_loopback_socket(SOCK_STREAM | SOCK_NONBLOCK, silent_port));
  }
  std::this_thread::sleep_for(200ms);

  BackendContext context{rig.io_, rig.stack_, rig.upstream_, rig.sinks_};
  auto member = [&](std::uint16_t port, const char* password) {
    return std::make_shared<ShadowsocksBackend>(context,
                                                ShadowsocksSettings{"127.0.0.1", port, password, "aes-128-gcm"});
  };
  DistantProbe probe(rig.upstream_, {{far_port, 0.040}, {near_port, 0.025}});
  Error error;
  auto group = FailoverBackend::create(context,
                                       {{"127.0.0.1", far_port, member(far_port, "far-pass")},
                                        {"127.0.0.1", near_port, member(near_port, "near-pass")},
                                        {"127.0.0.1", silent_port, member(silent_port, "x")}},
                                       std::chrono::hours(1), probe, &error);
  ASSERT_TRUE(group) << error.text;
  ASSERT_FALSE(rig.on_loop([&] { return group->start(); }));
  ASSERT_TRUE(Rig::eventually([&] { return group->checks_done() >= 1; }, 15s));
  EXPECT_EQ(group->active_index(), 1u);
  // The near member's probe takes its 25 ms plus however long the loaded
  // machine adds; only which member won is checked, not the figure.
  EXPECT_TRUE(rig.has_line("HA: selected backend 1 with latency ")) << rig.all_lines();
  EXPECT_TRUE(rig.has_line("HA failover triggered to node 1"));
  EXPECT_EQ(group->latencies().at(2), LatencyProbe::kUnreachable);

  // New flows go through the active member: with the far server gone they
  // still relay.
  far_server.stop();
  rig.target("127.0.0.1", echo_port);
  int fd = connect_loopback(rig.stack_.port(), 10000);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(echo_exactly(fd, "through the nearest member"), "through the nearest member");
  ::close(fd);
  auto dialed = dial_and_echo(rig, *group, "127.0.0.1", echo_port, "dialled");
  ASSERT_FALSE(dialed.error) << dialed.error->text;
  EXPECT_EQ(dialed.echoed, "dialled");

  rig.on_loop([&] { group->stop(); });
  for (int f : fillers) ::close(f);
  ::close(silent);
}

TEST(FailoverTest, CreationNeedsMembers) {
  Rig rig;
  TcpLatencyProbe probe(rig.upstream_);
  Error error;
  EXPECT_FALSE(FailoverBackend::create({rig.io_, rig.stack_, rig.upstream_, rig.sinks_}, {}, 1s, probe, &error));
  EXPECT_EQ(error.text, "No servers provided for HA group");
  EXPECT_FALSE(FailoverBackend::create({rig.io_, rig.stack_, rig.upstream_, rig.sinks_}, {{"127.0.0.1", 1, nullptr}},
                                       1s, probe, &error));
  EXPECT_EQ(error.text, "All servers failed to initialize");
}

}  // namespace
}  // namespace vc::alt::test
