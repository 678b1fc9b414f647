// Writes to the TUN device on a thread of their own. A write into a TUN
// device runs the receiving kernel's whole input path in the writer's
// context (for a download, the client's TCP receive: about as much as the
// loop's own work on the flow), so the loop thread hands finished packets
// to this thread and goes on with the next upstream read.
//
// The loop thread fills a frame, submits it and later reclaims it; the
// writer thread only reads a frame's bytes and writes them, in the order
// submitted. Bytes a frame refers to lie in stack buffers the frame holds a
// reference to; the loop thread drops those references when it reclaims
// written frames, so every reference count stays on the loop thread. When
// every frame is queued the loop waits for the writer: the device's pace
// bounds what waits here (kSlots packets).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tun/stack.h"
#include "tun/vnet.h"

namespace vc {

// One packet for the device: its pieces in order, behind a virtio-net
// header when the descriptor takes one.
struct DeviceFrame {
  static constexpr size_t kMaxPieces = TcpCoalescer::kMaxPieces + 2;
  static constexpr size_t kInline = 2048;  // headers and small packets are copied here
  int fd = -1;
  bool vnet = false;        // the descriptor takes a virtio-net header first
  bool has_header = false;  // header describes the packet (else a whole one)
  VnetHeader header;
  struct iovec pieces[kMaxPieces];
  size_t count = 0;
  size_t length = 0;  // packet bytes (without the virtio-net header)
  vc_pbuf_t* held[TcpCoalescer::kMaxPieces] = {};
  size_t held_count = 0;

  // Appends a copy of n bytes; false (frame unchanged) when they do not fit.
  bool copy(const void* bytes, size_t n);
  // Appends n bytes that stay where they lie, in a buffer the frame holds.
  bool refer(const void* bytes, size_t n);
  // Takes over one reference to p (dropped when the frame is reclaimed).
  bool hold(vc_pbuf_t* p);
  void reset();

 private:
  uint8_t inline_[kInline];
  size_t copied_ = 0;
};

class DeviceWriter {
 public:
  static constexpr uint32_t kSlots = 64;
  // Writes one frame (writer thread). ctx is the constructor's.
  using WriteFn = void (*)(void* ctx, const DeviceFrame& frame);

  DeviceWriter(WriteFn write, void* ctx) : write_(write), ctx_(ctx) {}
  ~DeviceWriter() { stop(); }
  DeviceWriter(const DeviceWriter&) = delete;
  DeviceWriter& operator=(const DeviceWriter&) = delete;

  // Starts the thread; false when it cannot run (writes stay the caller's).
  bool start();
  bool running() const { return thread_.joinable(); }
  // A cleared frame to fill, waiting while every frame is queued; submit()
  // hands it to the writer. Loop thread only, one frame at a time.
  DeviceFrame& next();
  void submit();
  // True while the writer sleeps with every submitted frame written: a frame
  // the loop writes itself then goes out in order and wakes nobody. Loop
  // thread only.
  bool asleep() const {
    return writer_idle_.load() && written_.load() == submitted_.load(std::memory_order_relaxed);
  }
  // Drops the buffers of the frames written so far.
  void reclaim();
  // Waits until every submitted frame is written, then reclaims.
  void drain();
  // Drains and ends the thread.
  void stop();

 private:
  // How long the writer looks for the next frame before it sleeps. A
  // download's frames come some tens of microseconds apart; waking a
  // sleeping writer for each (a futex call on the loop, a context switch on
  // the writer) cost what the thread gains: on the TUN bench a download
  // moved 7.7 Gbit/s without the spin, 10.2 with it, 8.0 with no writer.
  static constexpr std::chrono::microseconds kSpin{50};
  void run();
  void release(DeviceFrame& frame);
  void wake_writer();
  // Blocks the loop until the writer has moved past `seen` written frames.
  void wait_written(uint32_t seen);

  WriteFn write_;
  void* ctx_;
  DeviceFrame frames_[kSlots];
  std::atomic<uint32_t> submitted_{0};
  std::atomic<uint32_t> written_{0};
  uint32_t reclaimed_ = 0;  // loop thread
  std::atomic<uint32_t> bell_{0};  // rung to wake a sleeping writer
  std::atomic<bool> writer_idle_{false};
  std::atomic<bool> loop_waiting_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vc
