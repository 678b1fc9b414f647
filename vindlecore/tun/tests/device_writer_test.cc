#include "tun/device_writer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A device that records every packet written, whole, and holds the writer
// at its first packet until the test opens it.
struct FakeDevice {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packets;
  std::atomic<bool> open{false};

  static void write(void* ctx, const vc::DeviceFrame& frame) {
    auto* d = static_cast<FakeDevice*>(ctx);
    while (!d->open.load()) std::this_thread::yield();
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < frame.count; ++i) {
      const auto* p = static_cast<const uint8_t*>(frame.pieces[i].iov_base);
      bytes.insert(bytes.end(), p, p + frame.pieces[i].iov_len);
    }
    std::lock_guard lock(d->mutex);
    d->packets.push_back(std::move(bytes));
  }
};

// Packet n: a 4-byte number, then bytes that depend on it.
std::vector<uint8_t> packet_of(uint32_t n, size_t length) {
  std::vector<uint8_t> p(length);
  memcpy(p.data(), &n, sizeof n);
  for (size_t i = sizeof n; i < length; ++i) p[i] = static_cast<uint8_t>(n * 7 + i);
  return p;
}

// Packets in a queue three times the writer's, while the writer is held
// for the whole first queue: each packet comes out once, in order, with its
// own bytes (a slot filled again before it was written would show up as a
// lost or changed packet). Half of them lie in stack buffers the frames
// hold, the other half are copies.
TEST(DeviceWriter, WritesEveryPacketOnceInOrderPastAFullQueue) {
  FakeDevice device;
  vc::DeviceWriter writer(FakeDevice::write, &device);
  ASSERT_TRUE(writer.start());
  constexpr uint32_t kCount = 3 * vc::DeviceWriter::kSlots;
  constexpr size_t kLength = 1500;
  for (uint32_t n = 0; n < kCount; ++n) {
    if (n == vc::DeviceWriter::kSlots) device.open.store(true);  // the queue is full now
    std::vector<uint8_t> bytes = packet_of(n, kLength);
    vc::DeviceFrame& f = writer.next();
    if (n % 2 == 0) {
      vc_pbuf_t* p = vc_stack_packet_alloc(kLength);
      ASSERT_NE(p, nullptr);
      memcpy(vc_pbuf_bytes(p), bytes.data(), kLength);
      ASSERT_TRUE(f.hold(p));
      ASSERT_TRUE(f.copy(vc_pbuf_bytes(p), 4));  // headers are copied, the rest referred to
      ASSERT_TRUE(f.refer(vc_pbuf_bytes(p) + 4, kLength - 4));
    } else {
      ASSERT_TRUE(f.copy(bytes.data(), kLength));
    }
    writer.submit();
    bytes.assign(kLength, 0xee);  // a copy must not see this
  }
  writer.stop();
  EXPECT_FALSE(writer.running());
  ASSERT_EQ(device.packets.size(), kCount);
  for (uint32_t n = 0; n < kCount; ++n) EXPECT_EQ(device.packets[n], packet_of(n, kLength)) << "packet " << n;
}

// The loop writes a frame itself only while the writer sleeps with nothing
// left to write: never while a frame is being written or waits for it, so
// packets written from either side keep their order.
TEST(DeviceWriter, AsleepOnlyWithEveryFrameWritten) {
  FakeDevice device;
  vc::DeviceWriter writer(FakeDevice::write, &device);
  ASSERT_TRUE(writer.start());
  auto asleep_soon = [&writer] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!writer.asleep() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return writer.asleep();
  };
  device.open.store(true);
  ASSERT_TRUE(asleep_soon());
  device.open.store(false);  // the next write waits until the device opens
  for (uint32_t n = 0; n < 2; ++n) {
    vc::DeviceFrame& f = writer.next();
    std::vector<uint8_t> bytes = packet_of(n, 100);
    ASSERT_TRUE(f.copy(bytes.data(), bytes.size()));
    writer.submit();
    EXPECT_FALSE(writer.asleep()) << "frame " << n;
  }
  device.open.store(true);
  ASSERT_TRUE(asleep_soon());
  {
    std::lock_guard lock(device.mutex);
    ASSERT_EQ(device.packets.size(), 2u);
    EXPECT_EQ(device.packets[1], packet_of(1, 100));
  }
  writer.stop();
}

// A writer just started has nothing to write: it counts as asleep before
// its thread has run, so the first small packet (the first answer after the
// tunnel comes up) leaves from the loop at once. A frame submitted before
// the thread runs is still written by it.
TEST(DeviceWriter, AsleepAsSoonAsStarted) {
  FakeDevice device;
  device.open.store(true);
  vc::DeviceWriter writer(FakeDevice::write, &device);
  ASSERT_TRUE(writer.start());
  EXPECT_TRUE(writer.asleep());
  vc::DeviceFrame& f = writer.next();
  std::vector<uint8_t> bytes = packet_of(7, 100);
  ASSERT_TRUE(f.copy(bytes.data(), bytes.size()));
  writer.submit();
  writer.drain();
  writer.stop();
  std::lock_guard lock(device.mutex);
  ASSERT_EQ(device.packets.size(), 1u);
  EXPECT_EQ(device.packets[0], bytes);
}

TEST(DeviceFrame, RefusesACopyLargerThanItsRoomAndStaysUnchanged) {
  vc::DeviceFrame f;
  std::vector<uint8_t> big(vc::DeviceFrame::kInline + 1, 1);
  EXPECT_FALSE(f.copy(big.data(), big.size()));
  EXPECT_EQ(f.count, 0u);
  EXPECT_EQ(f.length, 0u);
  EXPECT_TRUE(f.copy(big.data(), vc::DeviceFrame::kInline));
  EXPECT_FALSE(f.copy(big.data(), 1));
  EXPECT_EQ(f.length, vc::DeviceFrame::kInline);
}

}  // namespace
