// The alternative stream engine's backends against real peers on loopback:
// socat echo for the direct backend, danted for SOCKS5, tinyproxy for HTTP
// CONNECT and ss-server for Shadowsocks. A missing peer skips its test.

#include <sched.h>
#include <sys/resource.h>

#include <cstring>

#include "direct_backend.h"
#include "harness.h"

namespace vc::alt::test {
namespace {

using vc::testing::ChildProcess;
using vc::testing::connect_loopback;

class DirectTest : public BackendTest<DirectBackend> {
 protected:
  void SetUp() override {
    if (!have_program("socat")) GTEST_SKIP() << "socat is not installed";
    ASSERT_TRUE(start_echo(echo_, echo_port_));
    auto error = start_backend();
    ASSERT_FALSE(error) << error->text;
  }
};

TEST_F(DirectTest, TenMebibytesKeepTheirDigestAndTheRecordCountsThem) {
  rig_.target("127.0.0.1", echo_port_);
  int fd = connect_loopback(rig_.stack_.port(), 20000);
  ASSERT_GE(fd, 0);
  std::string data = random_bytes(10 << 20, 41);
  std::string back = echo_through(fd, data);
  ::close(fd);
  ASSERT_EQ(back.size(), data.size());
  EXPECT_EQ(sha256(back), sha256(data));
  ASSERT_TRUE(Rig::eventually([&] { return rig_.records().size() == 1; }));
  auto record = rig_.records()[0];
  EXPECT_EQ(record.status, "Closed");
  EXPECT_EQ(record.policy, "DIRECT");
  EXPECT_EQ(record.source_ip, "Local");
  EXPECT_EQ(record.bytes_up, data.size());
  EXPECT_EQ(record.bytes_down, data.size());
  EXPECT_EQ(rig_.traffic_.tx_bytes(), data.size());
  EXPECT_TRUE(Rig::eventually([&] { return rig_.traffic_.active_connections() == 0; }));
  EXPECT_TRUE(rig_.has_line("[DIRECT] new connection: 127.0.0.1:" + std::to_string(echo_port_)));
}

// Without the half-close the echo never sees the end of the request and the
// client never sees the end of the reply.
TEST_F(DirectTest, ClientFinClosesTheUpstreamWriteSide) {
  rig_.target("127.0.0.1", echo_port_);
  int fd = connect_loopback(rig_.stack_.port(), 10000);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(vc::testing::send_text(fd, "ping"));
  ::shutdown(fd, SHUT_WR);
  bool eof = false;
  std::string back = vc::testing::read_all(fd, &eof);
  ::close(fd);
  EXPECT_EQ(back, "ping");
  EXPECT_TRUE(eof);
}

TEST_F(DirectTest, FakeIpTargetsGoToTheirDomain) {
  rig_.sinks_.fake_domain = [](const std::string& ip) -> std::optional<std::string> {
    if (ip == "198.18.0.7") return std::string("localhost");
    return std::nullopt;
  };
  // The sinks are copied at construction: a second backend sees the mapping.
  rig_.on_loop([this] { backend_->stop(); });
  ASSERT_FALSE(start_backend());
  rig_.target("198.18.0.7", echo_port_);
  int fd = connect_loopback(rig_.stack_.port(), 10000);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(echo_through(fd, "hello"), "hello");
  ::close(fd);
  EXPECT_TRUE(rig_.has_line("198.18.0.7:" + std::to_string(echo_port_) + " → localhost:"));
}

TEST_F(DirectTest, ConnectionBeyondTheCapIsClosed) {
  // A target that takes connections into its backlog and never answers keeps
  // every relay open.
  std::uint16_t quiet_port = 0;
  int quiet = vc::testing::bind_loopback(SOCK_STREAM, &quiet_port);
  ASSERT_GE(quiet, 0);
  ASSERT_EQ(::listen(quiet, 2048), 0);
  rig_.target("127.0.0.1", quiet_port);
  std::vector<int> clients;
  ASSERT_NO_FATAL_FAILURE(fill_to_the_cap(rig_, *backend_, 10000, clients));
  int extra = connect_loopback(rig_.stack_.port(), 10000);
  ASSERT_GE(extra, 0);
  bool eof = false;
  vc::testing::read_all(extra, &eof);
  EXPECT_TRUE(eof) << "the connection over the cap stays open";
  EXPECT_TRUE(rig_.has_line(" LIMIT reached (512)"));
  ::close(extra);
  // Closing a client half-closes its upstream only; the stop ends the rest.
  rig_.on_loop([this] { backend_->stop(); });
  EXPECT_TRUE(Rig::eventually([&] { return rig_.traffic_.active_connections() == 0; }));
  EXPECT_EQ(backend_->active_count(), 0u);
  for (int fd : clients) ::close(fd);
  ::close(quiet);
  backend_.reset();
}

}  // namespace
}  // namespace vc::alt::test

namespace vc::alt::test {
namespace {

// The product's own defaults: the listener really binds 0.0.0.0:1080. That
// runs in a network namespace of the test's own, never on this machine's.
TEST(DirectDefaultsTest, ListensOnTheRealPortInsideANamespace) {
  if (!have_program("socat") || !have_program("ip")) GTEST_SKIP() << "socat or ip is not installed";
  bool ok = vc::testing::run_in_child([] {
    if (::unshare(CLONE_NEWNET) != 0) {
      std::fprintf(stderr, "unshare: %s\n", std::strerror(errno));
      return false;
    }
    if (std::system("ip link set lo up") != 0) return false;
    ChildProcess echo;
    std::uint16_t echo_port = 0;
    if (!start_echo(echo, echo_port)) return false;
    Rig rig(true);
    rig.target("127.0.0.1", echo_port);
    auto backend = std::make_shared<DirectBackend>(rig.context());
    if (auto error = rig.on_loop([&] { return backend->start(); })) {
      std::fprintf(stderr, "start: %s\n", error->text.c_str());
      return false;
    }
    // A second backend finds the port taken, and the first keeps it.
    auto second = std::make_shared<DirectBackend>(rig.context());
    auto refused = rig.on_loop([&] { return second->start(); });
    int fd = connect_loopback(1080, 10000);
    std::string back = fd >= 0 ? echo_through(fd, "on port 1080") : "";
    if (fd >= 0) ::close(fd);
    rig.on_loop([&] {
      backend->stop();
      return 0;
    });
    bool logged = rig.has_line("DirectBackend listening on port 1080");
    std::fprintf(stderr, "echo '%s' refused=%d logged=%d\n", back.c_str(), refused ? 1 : 0, logged ? 1 : 0);
    return back == "on port 1080" && refused && refused->text == "Address already in use" && logged;
  });
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace vc::alt::test
