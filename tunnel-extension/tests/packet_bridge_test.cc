#include "packet_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording_log.h"

namespace vindle::tunnel {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;
using testing::RecordingLog;

std::vector<std::uint8_t> ipv4Packet(std::uint8_t tag, size_t size = 40) {
  std::vector<std::uint8_t> packet(size, tag);
  packet[0] = 0x45;
  return packet;
}

std::vector<std::uint8_t> ipv6Packet(std::uint8_t tag) {
  std::vector<std::uint8_t> packet(60, tag);
  packet[0] = 0x60;
  return packet;
}

// Waits (bounded) until `done` holds.
template <typename Predicate>
bool eventually(Predicate done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<std::uint8_t> receiveOne(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return {};
  std::vector<std::uint8_t> buffer(70000);
  ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
  buffer.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return buffer;
}

// A datagram socket pair stands in for the TUN device: the test plays the
// kernel on `tunOuter`, the pump reads and writes `tunInner`.
class PacketBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
    tunOuter_.reset(fds[0]);
    tunInner_.reset(fds[1]);
    ::fcntl(tunInner_.get(), F_SETFL, O_NONBLOCK);
    auto pair = createBridgeSocketPair(log_);
    ASSERT_TRUE(pair);
    bridge_ = std::move(*pair);
    pump_ = std::make_unique<PacketPump>(tunInner_.get(), bridge_.bridgeEnd.get(), log_);
  }
  void TearDown() override {
    if (pump_) pump_->stop();
  }
  void tunDelivers(const std::vector<std::uint8_t>& packet) {
    ASSERT_EQ(::send(tunOuter_.get(), packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
  }
  void engineSends(const std::vector<std::uint8_t>& datagram) {
    ASSERT_EQ(::send(bridge_.engineEnd.get(), datagram.data(), datagram.size(), 0),
              static_cast<ssize_t>(datagram.size()));
  }

  RecordingLog log_;
  UniqueFd tunOuter_;
  UniqueFd tunInner_;
  BridgeSocketPair bridge_;
  std::unique_ptr<PacketPump> pump_;
};

TEST_F(PacketBridgeTest, CreationLogsStepsAndTunesBothEnds) {
  EXPECT_THAT(log_.matching("STEP-"), SizeIs(6));
  EXPECT_THAT(log_.matching("STEP-3: setsockopt SO_SNDBUF/RCVBUF results: "),
              ElementsAre("STEP-3: setsockopt SO_SNDBUF/RCVBUF results: 0,0,0,0"));
  for (int fd : {bridge_.engineEnd.get(), bridge_.bridgeEnd.get()}) {
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length);
    EXPECT_GE(size, kBridgeSocketBuffer);  // the kernel doubles what was asked
  }
}

TEST_F(PacketBridgeTest, FramesTunPacketsWithBridgeFamilyFromVersionNibble) {
  // Queued before the pump starts so that they form one batch.
  tunDelivers(ipv4Packet(1));
  tunDelivers(ipv4Packet(2));
  tunDelivers(ipv6Packet(3));
  ASSERT_TRUE(pump_->start());
  auto first = receiveOne(bridge_.engineEnd.get());
  ASSERT_EQ(first.size(), 44u);
  EXPECT_THAT(std::vector<std::uint8_t>(first.begin(), first.begin() + 5), ElementsAre(2, 0, 0, 0, 0x45));
  EXPECT_EQ(receiveOne(bridge_.engineEnd.get()).size(), 44u);
  auto third = receiveOne(bridge_.engineEnd.get());
  ASSERT_EQ(third.size(), 64u);
  std::uint32_t family;
  std::memcpy(&family, third.data(), 4);
  EXPECT_EQ(family, kBridgeFamilyIPv6);
  EXPECT_EQ(third[0], 30);  // host byte order on this little-endian platform
  EXPECT_THAT(log_.matching("TUN→ENGINE: batch="),
              ElementsAre("TUN→ENGINE: batch=3 total=3 fd=" + std::to_string(bridge_.bridgeEnd.get())));

  pump_->stop();  // the second batch is queued whole as well
  for (std::uint8_t i = 0; i < 3; ++i) tunDelivers(ipv4Packet(i));
  ASSERT_TRUE(pump_->start());
  for (int i = 0; i < 3; ++i) receiveOne(bridge_.engineEnd.get());
  ASSERT_TRUE(eventually([&] { return pump_->tunReadCount() == 6; }));
  EXPECT_THAT(log_.matching("TUN→ENGINE: batch="), SizeIs(1));  // the total is past 5 now
}

TEST_F(PacketBridgeTest, EngineDatagramsBecomeTunPacketsShortOnesSkipped) {
  std::uint32_t v4 = kBridgeFamilyIPv4;
  std::vector<std::uint8_t> headerOnly(4);
  std::memcpy(headerOnly.data(), &v4, 4);
  std::vector<std::uint8_t> oneByte = headerOnly;
  oneByte.push_back(0x45);
  engineSends(headerOnly);
  engineSends(oneByte);
  ASSERT_TRUE(pump_->start());
  auto packet = receiveOne(tunOuter_.get());
  EXPECT_THAT(packet, ElementsAre(0x45));
  EXPECT_EQ(pump_->tunWriteCount(), 1);
}

TEST_F(PacketBridgeTest, HundredWaitingDatagramsArriveInBatchesOf64InOrder) {
  for (int i = 0; i < 100; ++i) {
    auto packet = ipv4Packet(static_cast<std::uint8_t>(i));
    std::vector<std::uint8_t> datagram(4);
    std::uint32_t v4 = kBridgeFamilyIPv4;
    std::memcpy(datagram.data(), &v4, 4);
    datagram.insert(datagram.end(), packet.begin(), packet.end());
    engineSends(datagram);
  }
  ASSERT_TRUE(pump_->start());
  for (int i = 0; i < 100; ++i) {
    auto packet = receiveOne(tunOuter_.get());
    ASSERT_EQ(packet.size(), 40u);
    EXPECT_EQ(packet[1], static_cast<std::uint8_t>(i));
  }
  // The first pass took a full batch of 64, past the five logged packets.
  EXPECT_THAT(log_.matching("ENGINE→TUN: writing"), ::testing::IsEmpty());
  EXPECT_EQ(pump_->tunWriteCount(), 100);
}

TEST_F(PacketBridgeTest, FullEngineSocketDropsAndLogsFirstEightThenEvery256th) {
  ::fcntl(tunOuter_.get(), F_SETFL, 0);  // the test's writes may block while the pump catches up
  ASSERT_TRUE(pump_->start());
  constexpr int kPackets = 1200;
  for (int i = 0; i < kPackets; ++i) tunDelivers(ipv4Packet(static_cast<std::uint8_t>(i), 1400));
  ASSERT_TRUE(eventually([&] { return pump_->tunReadCount() == kPackets; }));
  auto drops = pump_->tunSendDrops();
  ASSERT_GT(drops, 256);  // the engine never reads: the 256 KiB buffer fills
  EXPECT_THAT(log_.matching("TUN→ENGINE: DROPPED packet errno="), SizeIs(8 + drops / 256));
  EXPECT_THAT(log_.matching("TUN→ENGINE: DROPPED packet errno="),
              ::testing::Contains("TUN→ENGINE: DROPPED packet errno=" + std::to_string(EAGAIN) + " — drops=256"));
  EXPECT_TRUE(pump_->isRunning());
}

TEST_F(PacketBridgeTest, ClosedEngineEndStopsThePump) {
  ASSERT_TRUE(pump_->start());
  bridge_.engineEnd.reset();
  tunDelivers(ipv4Packet(1));
  ASSERT_TRUE(eventually([&] { return !pump_->isRunning(); }));
  EXPECT_THAT(log_.matching("TUN→ENGINE: engine end closed"), SizeIs(1));
}

TEST(PacketBridgeStartTest, MissingBridgeDescriptorLogsSkip) {
  RecordingLog log;
  PacketPump pump(5, -1, log);
  EXPECT_FALSE(pump.start());
  EXPECT_THAT(log.matching("BRIDGE-"), ElementsAre("BRIDGE-SKIP: bridgeFd is -1, cannot start bridge"));
}

TEST(BridgeFamilyTest, FromVersionNibble) {
  std::uint8_t v6[] = {0x6f};
  std::uint8_t v4[] = {0x45};
  std::uint8_t odd[] = {0x10};
  EXPECT_EQ(bridgeFamilyForPacket(v6), 30u);
  EXPECT_EQ(bridgeFamilyForPacket(v4), 2u);
  EXPECT_EQ(bridgeFamilyForPacket(odd), 2u);
  EXPECT_EQ(bridgeFamilyForPacket({}), 2u);
}

}  // namespace
}  // namespace vindle::tunnel
