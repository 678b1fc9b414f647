#include "tun/device_writer.h"

#include <pthread.h>
#include <string.h>

#include <chrono>
#include <system_error>

namespace vc {

bool DeviceFrame::copy(const void* bytes, size_t n) {
  if (count == kMaxPieces || n > kInline - copied_) return false;
  memcpy(inline_ + copied_, bytes, n);
  pieces[count++] = {inline_ + copied_, n};
  copied_ += n;
  length += n;
  return true;
}

bool DeviceFrame::refer(const void* bytes, size_t n) {
  if (count == kMaxPieces) return false;
  pieces[count++] = {const_cast<void*>(bytes), n};
  length += n;
  return true;
}

bool DeviceFrame::hold(vc_pbuf_t* p) {
  if (held_count == TcpCoalescer::kMaxPieces) return false;
  held[held_count++] = p;
  return true;
}

void DeviceFrame::reset() {
  fd = -1;
  vnet = false;
  has_header = false;
  header = VnetHeader{};
  count = 0;
  length = 0;
  copied_ = 0;
}

bool DeviceWriter::start() {
  if (running()) return true;
  stopping_.store(false);
  // Nothing is queued yet: until the new thread has run, a small frame goes
  // out from the loop as it would to a sleeping writer, instead of waiting
  // for a thread a loaded machine may take milliseconds to schedule (the
  // first answer after the tunnel came up was slower than the next by that).
  writer_idle_.store(true);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  pthread_setname_np(thread_.native_handle(), "vc.tun.write");
  return true;
}

DeviceFrame& DeviceWriter::next() {
  uint32_t at = submitted_.load(std::memory_order_relaxed);
  if (at - reclaimed_ == kSlots) reclaim();
  while (at - reclaimed_ == kSlots) {
    // Every frame is queued: wait for the writer to finish one.
    uint32_t seen = written_.load(std::memory_order_acquire);
    if (seen != reclaimed_) {
      reclaim();
      break;
    }
    wait_written(seen);
    reclaim();
  }
  DeviceFrame& f = frames_[at % kSlots];
  f.reset();
  return f;
}

void DeviceWriter::submit() {
  submitted_.fetch_add(1);
  wake_writer();
}

void DeviceWriter::wake_writer() {
  if (!writer_idle_.load()) return;
  bell_.fetch_add(1);
  bell_.notify_one();
}

void DeviceWriter::wait_written(uint32_t seen) {
  loop_waiting_.store(true);
  wake_writer();
  if (written_.load() == seen) written_.wait(seen);
  loop_waiting_.store(false);
}

void DeviceWriter::release(DeviceFrame& frame) {
  for (size_t i = 0; i < frame.held_count; ++i) vc_pbuf_free(frame.held[i]);
  frame.held_count = 0;
}

void DeviceWriter::reclaim() {
  uint32_t done = written_.load(std::memory_order_acquire);
  while (reclaimed_ != done) release(frames_[reclaimed_++ % kSlots]);
}

void DeviceWriter::drain() {
  if (running()) {
    uint32_t want = submitted_.load(std::memory_order_relaxed);
    for (uint32_t seen = written_.load(); seen != want; seen = written_.load()) wait_written(seen);
  }
  reclaim();
}

void DeviceWriter::stop() {
  if (!running()) {
    reclaim();
    return;
  }
  drain();
  stopping_.store(true);
  bell_.fetch_add(1);
  bell_.notify_one();
  thread_.join();
  reclaim();
}

void DeviceWriter::run() {
  uint32_t at = written_.load();
  for (;;) {
    uint32_t end = submitted_.load(std::memory_order_acquire);
    if (end == at) {
      // A short spin takes the next frame without a sleep and a wake-up.
      auto until = std::chrono::steady_clock::now() + kSpin;
      while (end == at && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        end = submitted_.load(std::memory_order_acquire);
      }
    }
    if (end == at) {
      uint32_t bell = bell_.load();
      writer_idle_.store(true);
      end = submitted_.load();
      if (end == at) {
        if (stopping_.load()) {
          writer_idle_.store(false);
          return;
        }
        bell_.wait(bell);
      }
      writer_idle_.store(false);
      continue;
    }
    while (at != end) {
      write_(ctx_, frames_[at % kSlots]);
      ++at;
      // Sequentially consistent, as the loop's side is: a waiting loop sets
      // loop_waiting_ and then reads written_, the writer stores written_
      // and then reads loop_waiting_, so one of the two sees the other. A
      // release store could pass the read after it, leaving the loop asleep
      // on a count already reached with nobody to wake it.
      written_.store(at);
      if (loop_waiting_.load()) written_.notify_one();
    }
  }
}

}  // namespace vc
