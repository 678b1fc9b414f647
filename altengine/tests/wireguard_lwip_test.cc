// The WireGuard backend behind the lwIP binding, end to end, against
// wireguard-go in a network namespace of the test's own: a client in the
// binding's namespace connects to an echo peer behind wireguard-go's
// interface; the bytes go through the binding, the backend and the native
// WireGuard device as TCP/IP inside the tunnel.
#include <unistd.h>

#include <random>

#include "lwip_rig.h"
#include "support/text.h"
#include "wireguard_backend.h"

namespace vc::alt::test {
namespace {

using lwip::testing::run;
using vc::testing::ChildProcess;

class WireGuardLwipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    for (const char* p : {"wireguard-go", "wg", "socat"})
      if (!have_program(p)) GTEST_SKIP() << p << " is not installed";
    std::random_device rd;
    std::string id = std::to_string(getpid()) + "x" + std::to_string(rd() % 100000);
    peer_ns_ = "vwgp" + id;
    // wireguard-go names its control socket after the interface in one folder
    // shared by every namespace: each run takes a name of its own.
    wg_ = "wg" + id.substr(0, 13);
    dir_ = "/tmp/" + peer_ns_;
    ASSERT_EQ(run("mkdir -p " + dir_ + " && umask 077 && wg genkey > " + dir_ + "/peer.key && wg genkey > " + dir_ +
                  "/our.key").status,
              0);
    peer_pub_ = std::string(vindle::ascii::trimRight(run("wg pubkey < " + dir_ + "/peer.key").output, " \n"));
    our_key_ = std::string(vindle::ascii::trimRight(run("cat " + dir_ + "/our.key").output, " \n"));
    std::string our_pub = std::string(vindle::ascii::trimRight(run("wg pubkey < " + dir_ + "/our.key").output, " \n"));
    const std::string in = "ip netns exec " + peer_ns_ + " ";
    ASSERT_EQ(run("ip netns add " + peer_ns_ + " && ip -n " + peer_ns_ + " link set lo up && " + in +
                  "wireguard-go " + wg_ + " >/dev/null 2>&1 && " + in + "wg set " + wg_ + " private-key " + dir_ +
                  "/peer.key listen-port 51820 peer " + our_pub + " allowed-ips 10.99.0.2/32 && ip -n " + peer_ns_ +
                  " addr add 10.99.0.1/24 dev " + wg_ + " && ip -n " + peer_ns_ + " link set " + wg_ + " up")
                  .status,
              0);
    ASSERT_TRUE(echo_.start({"ip", "netns", "exec", peer_ns_, "socat", "-t", "30", "-T", "60",
                             "TCP-LISTEN:7,bind=10.99.0.1,reuseaddr,fork", "EXEC:cat"},
                            ChildProcess::Options{"/dev/null", false, true}));
    rig_ = std::make_unique<LwipRig>("vwgb");
    ASSERT_TRUE(rig_->ok());
  }
  void TearDown() override {
    if (backend_) backend_->stop();
    backend_.reset();
    rig_.reset();
    echo_.stop();
    if (!peer_ns_.empty())
      run("ip netns pids " + peer_ns_ + " 2>/dev/null | xargs -r kill; sleep 0.2; ip netns del " + peer_ns_ +
          " 2>/dev/null; rm -rf " + dir_);
  }
  std::shared_ptr<WireGuardBackend> make(const std::string& private_key) {
    WireGuardSettings s;
    s.private_key = private_key;
    s.peer_public_key = peer_pub_;
    s.endpoint_host = "127.0.0.1";
    s.endpoint_port = 51820;
    s.address = "10.99.0.2/32";
    s.socket_netns = peer_ns_;
    return std::make_shared<WireGuardBackend>(rig_->context(), s);
  }

  std::string peer_ns_, wg_, dir_, peer_pub_, our_key_;
  ChildProcess echo_;
  std::unique_ptr<LwipRig> rig_;
  std::shared_ptr<WireGuardBackend> backend_;
};

TEST_F(WireGuardLwipTest, TenMebibytesThroughOneSessionKeepTheirDigest) {
  backend_ = make(our_key_);
  auto error = backend_->start();
  ASSERT_FALSE(error) << error->text;
  EXPECT_EQ(rig_->echo_mib("10.99.0.1", 7, 10), "same\n") << rig_->lines();
  std::string endpoint = run("ip netns exec " + peer_ns_ + " wg show " + wg_ + " endpoints").output;
  auto second = rig_->bridge().exec("echo again | socat -t10 -T20 - TCP:10.99.0.1:7");
  EXPECT_EQ(second.output, "again\n");
  // The peer saw a handshake, and both flows came from the one session's
  // socket.
  std::string handshake = std::string(vindle::ascii::trimRight(run("ip netns exec " + peer_ns_ + " wg show " + wg_ + " latest-handshakes").output, " \n"));
  EXPECT_FALSE(handshake.empty());
  EXPECT_NE(handshake.substr(handshake.find_last_of("\t ") + 1), "0") << handshake;
  EXPECT_EQ(run("ip netns exec " + peer_ns_ + " wg show " + wg_ + " endpoints").output, endpoint);
}

TEST_F(WireGuardLwipTest, TheDialRoadReachesTheEchoBehindThePeer) {
  backend_ = make(our_key_);
  auto error = backend_->start();
  ASSERT_FALSE(error) << error->text;
  EXPECT_EQ(rig_->dial_echo(*backend_, "10.99.0.1", 7, "dialed through WireGuard\n"), "dialed through WireGuard\n");
}

TEST_F(WireGuardLwipTest, AKeyThatIsNotBase64FailsTheStart) {
  backend_ = make("not a key!");
  auto error = backend_->start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "WireGuard");
  EXPECT_EQ(error->code, 2);
  EXPECT_EQ(error->text, "Invalid private key");
}

}  // namespace
}  // namespace vc::alt::test
