// The output queue of a layer: encrypted or framed bytes the layer below (or
// the socket) has not taken yet. Starts at 8192 bytes and doubles; the
// consumed prefix is dropped before appending once all of it, or at least
// 4096 bytes and half of what is held, was taken (so moving bytes down costs
// no more than taking them did). Writers stop accepting above kHighMark
// (`admit`), so the queue holds at most the mark plus one write.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>
#include <vector>

#include "stream/stream.h"

namespace vc {

class OutQueue {
 public:
  // A write accepts nothing while more than this remains queued.
  static constexpr size_t kHighMark = 131071;

  size_t queued() const { return bytes_.size() - pos_; }
  bool over_mark() const { return queued() > kHighMark; }
  // The first byte not taken yet.
  const uint8_t* data() const { return bytes_.data() + pos_; }
  // Marks n queued bytes as taken.
  void consume(size_t n) {
    pos_ += n;
    if (pos_ >= bytes_.size()) {
      bytes_.clear();
      pos_ = 0;
    }
  }

  // Makes room for appending; null when memory runs out.
  std::vector<uint8_t>* prepare(size_t extra) {
    if (pos_ != 0 && (pos_ == bytes_.size() || (pos_ >= 4096 && pos_ * 2 >= bytes_.size()))) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
      pos_ = 0;
    }
    try {
      size_t need = bytes_.size() + extra;
      if (need > bytes_.capacity()) {
        size_t cap = bytes_.capacity() == 0 ? 8192 : bytes_.capacity();
        while (cap < need) cap *= 2;
        bytes_.reserve(cap);
      }
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return &bytes_;
  }

  bool append(const uint8_t* b, size_t n) {
    std::vector<uint8_t>* v = prepare(n);
    if (v == nullptr) return false;
    v->insert(v->end(), b, b + n);
    return true;
  }

  // Pushes queued bytes to the inner write until empty or it answers 0.
  // Returns 0, or the inner write's negative answer (VC_IO_WRITE_CLOSED
  // kept, others VC_IO_FAILED).
  int push(vc_stream_t* inner) {
    while (queued() > 0) {
      ssize_t n = inner->write(inner, data(), queued());
      if (n == 0) break;
      if (n < 0) return n == VC_IO_WRITE_CLOSED ? VC_IO_WRITE_CLOSED : VC_IO_FAILED;
      consume(static_cast<size_t>(n));
    }
    return 0;
  }

  // The end of a queuing layer's write that took len bytes: pushes, then len,
  // or VC_IO_WRITE_CLOSED when the inner layer's sending ended and
  // VC_IO_INNER_FAILED when it failed otherwise.
  ssize_t accepted(vc_stream_t* inner, size_t len) {
    int p = push(inner);
    if (p < 0) return p == VC_IO_WRITE_CLOSED ? VC_IO_WRITE_CLOSED : VC_IO_INNER_FAILED;
    return static_cast<ssize_t>(len);
  }

  // The start of a queuing layer's write: pushes what is queued. 1 when the
  // write may queue more, 0 when it must accept nothing yet (over the mark),
  // or push's negative answer.
  int admit(vc_stream_t* inner) {
    int p = push(inner);
    if (p < 0) return p;
    return over_mark() ? 0 : 1;
  }

  // The owner's end of sending, after every queued byte: asked for here, it
  // reaches the inner layer's shutdown_write once the queue is empty (now,
  // or in a later push by flush_into, poll_into or carry_end).
  void end_after(vc_stream_t* inner) {
    end_pending_ = true;
    carry_end(inner);
  }
  void carry_end(vc_stream_t* inner) {
    if (!end_pending_ || inner == nullptr || push(inner) < 0 || queued() > 0) return;
    end_pending_ = false;
    if (inner->shutdown_write != nullptr) inner->shutdown_write(inner);
  }
  bool end_pending() const { return end_pending_; }
  // For a layer that may pass the owner's end on only once its own set-up is
  // through: hold_end keeps the end back; carry_end_when hands it to
  // end_after once ready, then carries an end already on its way.
  void hold_end() { end_held_ = true; }
  void carry_end_when(vc_stream_t* inner, bool ready) {
    if (end_held_ && ready) {
      end_held_ = false;
      end_after(inner);
    }
    carry_end(inner);
  }
  // An end asked for and not passed to the inner layer yet.
  bool end_owed() const { return end_held_ || end_pending_; }

  // A queuing layer's flush: pushes, then flushes the inner layer. The bytes
  // still queued here and below (an end not passed on yet counts as one),
  // or -1 when either failed.
  int flush_into(vc_stream_t* inner) {
    if (inner == nullptr || push(inner) < 0) return -1;
    carry_end(inner);
    int r = inner->flush != nullptr ? inner->flush(inner) : 0;
    if (r < 0) return -1;
    return static_cast<int>(queued()) + r + (end_pending_ ? 1 : 0);
  }
  // A queuing layer's poll: pushes, then lets the inner layer poll. A layer
  // that holds the owner's end back (hold_end) says whether it is `ready`.
  void poll_into(vc_stream_t* inner, bool ready = true) {
    if (inner == nullptr) return;
    push(inner);
    carry_end_when(inner, ready);
    if (inner->poll != nullptr) inner->poll(inner);
  }

  void wipe() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    pos_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  bool end_pending_ = false;
  bool end_held_ = false;
};

}  // namespace vc
