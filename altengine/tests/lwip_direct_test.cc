// The direct backend behind the lwIP binding: a client in a network
// namespace connects through a TUN device to an address that only the
// binding's catch-all listener takes; the backend's record and the bytes
// that come back show the whole road (TUN, binding, backend frame, kernel
// socket to the echo peer on loopback).
#include <unistd.h>

#include <random>

#include "direct_backend.h"
#include "harness.h"
#include "lwip_stack.h"
#include "tun_bridge.h"

namespace vc::alt::test {
namespace {

using vc::testing::ChildProcess;

class LwipDirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (!have_program("socat")) GTEST_SKIP() << "socat is not installed";
    ASSERT_TRUE(start_echo(echo_, echo_port_));
    std::random_device rd;
    bridge_ = std::make_unique<lwip::testing::TunBridge>("valt" + std::to_string(getpid()) + "x" +
                                                          std::to_string(rd() % 100000));
    ASSERT_TRUE(bridge_->ok());
    stack_ = std::make_unique<LwipStack>(bridge_->io(), bridge_->interface().shared_from_this());
    sinks_.record = [this](const ConnectionRecord& r) {
      std::lock_guard<std::mutex> guard(lock_);
      records_.push_back(r);
    };
    // The address the client dials stands for the echo peer on loopback.
    sinks_.fake_domain = [](const std::string& ip) -> std::optional<std::string> {
      if (ip == "198.18.0.5") return std::string("127.0.0.1");
      return std::nullopt;
    };
    sinks_.traffic = &traffic_;
    backend_ = std::make_shared<DirectBackend>(BackendContext{bridge_->io(), *stack_, upstream_, sinks_});
    auto error = backend_->start();
    ASSERT_FALSE(error) << error->text;
  }
  void TearDown() override {
    if (backend_) backend_->stop();
    backend_.reset();
    stack_.reset();
    bridge_.reset();
  }

  ChildProcess echo_;
  std::uint16_t echo_port_ = 0;
  std::unique_ptr<lwip::testing::TunBridge> bridge_;
  std::unique_ptr<LwipStack> stack_;
  TcpUpstream upstream_;
  TrafficMonitor traffic_;
  Sinks sinks_;
  std::shared_ptr<DirectBackend> backend_;
  std::mutex lock_;
  std::vector<ConnectionRecord> records_;
};

TEST_F(LwipDirectTest, TenMebibytesThroughTheBindingKeepTheirDigest) {
  const std::string dir = "/tmp/" + bridge_->ns() + "-data";
  const std::string script = "set -e; mkdir -p " + dir + "; cd " + dir +
                             "; head -c 10485760 /dev/urandom > in; socat -t30 -T60 - TCP:198.18.0.5:" +
                             std::to_string(echo_port_) +
                             " < in > out; a=$(sha256sum < in); b=$(sha256sum < out); [ \"$a\" = \"$b\" ] && echo same";
  auto r = bridge_->exec(script);
  lwip::testing::run("rm -rf " + dir);
  EXPECT_EQ(r.output, "same\n");
  ASSERT_TRUE(Rig::eventually([&] {
    std::lock_guard<std::mutex> guard(lock_);
    return records_.size() == 1;
  }));
  std::lock_guard<std::mutex> guard(lock_);
  EXPECT_EQ(records_[0].status, "Closed");
  EXPECT_EQ(records_[0].bytes_up, 10485760u);
  EXPECT_EQ(records_[0].bytes_down, 10485760u);
  EXPECT_EQ(traffic_.tx_bytes(), 10485760u);
}

}  // namespace
}  // namespace vc::alt::test
