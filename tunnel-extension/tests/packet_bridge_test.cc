#include "packet_bridge.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording_log.h"

namespace vindle::tunnel {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;
using testing::RecordingLog;

// A datagram socket pair stands in for the TUN device (one packet per
// datagram, as IFF_NO_PI gives): the test plays the kernel on `kernel_`.
class TunHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
    tun_ = UniqueFd(fds[0]);
    kernel_ = UniqueFd(fds[1]);
  }
  RecordingLog log_;
  UniqueFd tun_;
  UniqueFd kernel_;
};

TEST_F(TunHandOverTest, EngineGetsItsOwnNonBlockingCopyOfTheDevice) {
  auto handle = handOverTunDescriptor(tun_.get(), log_);
  ASSERT_TRUE(handle);
  int fd = handle->fd.get();
  EXPECT_GE(fd, 3);
  EXPECT_NE(fd, tun_.get());
  EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(handle->name.empty());  // a socket is no TUN device
  EXPECT_EQ(handle->mtu, 0);

  // Whole packets both ways, no prefix.
  std::vector<std::uint8_t> packet(9000, 0xab);
  packet[0] = 0x45;
  ASSERT_EQ(::send(kernel_.get(), packet.data(), packet.size(), 0), 9000);
  std::vector<std::uint8_t> got(65535);
  ASSERT_EQ(::read(fd, got.data(), got.size()), 9000);
  EXPECT_EQ(0, std::memcmp(got.data(), packet.data(), packet.size()));
  ASSERT_EQ(::write(fd, packet.data(), 60), 60);
  EXPECT_EQ(::recv(kernel_.get(), got.data(), got.size(), 0), 60);

  // The helper's descriptor keeps the device when the engine's copy closes.
  handle->fd.reset();
  ASSERT_EQ(::send(kernel_.get(), packet.data(), 40, 0), 40);
  EXPECT_EQ(::recv(tun_.get(), got.data(), got.size(), 0), 40);
}

TEST_F(TunHandOverTest, LogsTheSixStepsInOrder) {
  auto handle = handOverTunDescriptor(tun_.get(), log_);
  ASSERT_TRUE(handle);
  std::string engine = std::to_string(handle->fd.get());
  std::string tun = std::to_string(tun_.get());
  EXPECT_THAT(log_.matching("STEP-"),
              ElementsAre("STEP-1: About to hand the TUN descriptor to the engine, tun_fd=" + tun,
                          "STEP-2: dup OK, engine_fd=" + engine, "STEP-3: TUN device (not a TUN device) mtu=0",
                          "STEP-4: fcntl O_NONBLOCK result: 0", "STEP-5: close-on-exec: 1",
                          "STEP-6: engine packet path ready, engine_fd=" + engine + " tun_fd=" + tun));
}

TEST(TunHandOverFailureTest, MissingDeviceEndsAtTheFirstStep) {
  RecordingLog log;
  for (int fd : {-1, 1000000}) {
    EXPECT_FALSE(handOverTunDescriptor(fd, log)) << fd;
  }
  EXPECT_THAT(log.matching("STEP-1 FAILED"), SizeIs(2));
  EXPECT_THAT(log.matching("STEP-2"), SizeIs(0));
}

}  // namespace
}  // namespace vindle::tunnel
