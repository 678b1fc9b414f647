// One direction of a byte relay: what a source gives goes on to a sink as
// fast as the sink takes it.
//
// The source is read only once every byte of its last read has left, so a
// sink that takes nothing makes this hold one buffer and no more: its owner
// then stops watching the source and watches the sink (back-pressure). The
// source's end comes out after every byte read before it, as kEnded: the
// owner passes it on (a write shutdown of the sink). The buffer is made at
// the first read, so a direction that never carries a byte costs nothing;
// with a larger maximum, a read that filled at least half of it makes the
// next one read into one twice as large (while memory allows), up to that
// maximum (a source that decrypts hands over a little less than it read:
// lengths, tags and a chunk not yet whole stay behind, so it never fills a
// buffer whole).
//
// A direction pumped with a lent buffer (pump_lent) has no read buffer of its
// own: the owner of many directions lends one buffer to each pump, the source
// reads into it and the sink takes from it; only what the sink did not take
// is copied into storage of the direction's own, which goes again once those
// bytes have left. An idle or fully drained direction then holds no memory.
// A direction is pumped in one of the two forms only.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include <memory>
#include <new>
#include <utility>

namespace vc {

class RelayDirection {
 public:
  // What a source's read answers besides a byte count (0: nothing now).
  static constexpr ssize_t kSourceEnded = -1;
  static constexpr ssize_t kSourceFailed = -2;
  // A sink's write answers the bytes it took (0: no room now), or a
  // negative number once it takes no more.

  enum class State {
    kWaitingSource,  // nothing held; the source had nothing (or the read budget is spent)
    kWaitingSink,    // bytes held that the sink had no room for
    kEnded,          // the source ended and every byte before its end left
    kFailed,         // the source or the sink broke, or no buffer could be made
  };

  explicit RelayDirection(size_t capacity, size_t max_capacity = 0)
      : capacity_(capacity), max_capacity_(max_capacity) {}
  // A direction that is only pumped with lent buffers.
  RelayDirection() : RelayDirection(0) {}

  // Writes what is held, then reads and writes on until the source has
  // nothing, the sink takes no more or `reads` reads were made (0: only what
  // is held is written). Once ended or failed it stays so and touches
  // neither side again.
  template <class Read, class Write>
  State pump(Read&& read, Write&& write, int reads = 1) {
    return run(nullptr, 0, read, write, reads);
  }

  // The same, the source reading into `lent` (at most `size` bytes a read),
  // which the direction uses during this call only.
  template <class Read, class Write>
  State pump_lent(uint8_t* lent, size_t size, Read&& read, Write&& write, int reads = 1) {
    return run(lent, size, read, write, reads);
  }

  State state() const { return state_; }
  bool done() const { return state_ == State::kEnded || state_ == State::kFailed; }
  // Bytes read and not yet taken by the sink.
  size_t held() const { return length_ - sent_; }
  // Bytes the sink took so far.
  uint64_t moved() const { return moved_; }
  // The most one read takes now (of the direction's own buffer).
  size_t capacity() const { return capacity_; }
  // Whether the direction holds memory of its own for bytes.
  bool has_buffer() const { return buffer_ != nullptr; }

 private:
  template <class Read, class Write>
  State run(uint8_t* lent, size_t lent_size, Read& read, Write& write, int reads) {
    while (state_ != State::kEnded && state_ != State::kFailed) {
      uint8_t* bytes = buffer_.get();
      if (sent_ == length_) {
        if (lent != nullptr) buffer_.reset();  // the held bytes all left
        if (source_ended_) {
          state_ = State::kEnded;
          break;
        }
        if (reads-- <= 0) {
          state_ = State::kWaitingSource;
          break;
        }
        size_t room = lent_size;
        if (lent == nullptr) {
          if (buffer_ && length_ >= capacity_ / 2 && capacity_ < max_capacity_) grow();
          if (!buffer_) buffer_.reset(new (std::nothrow) uint8_t[capacity_]);
          if (!buffer_) {
            fail();
            break;
          }
          room = capacity_;
        }
        bytes = lent != nullptr ? lent : buffer_.get();
        length_ = sent_ = 0;
        ssize_t n = read(bytes, room);
        if (n == kSourceEnded) {
          source_ended_ = true;
          continue;
        }
        if (n < 0) {
          fail();
          break;
        }
        if (n == 0) {
          state_ = State::kWaitingSource;
          break;
        }
        length_ = static_cast<size_t>(n);
      }
      ssize_t w = write(bytes + sent_, length_ - sent_);
      if (w < 0) {
        fail();
        break;
      }
      sent_ += static_cast<size_t>(w);
      moved_ += static_cast<uint64_t>(w);
      if (sent_ < length_) {
        if (bytes == lent && !keep_rest(lent)) break;
        state_ = State::kWaitingSink;
        break;
      }
    }
    return state_;
  }

  // Copies what the sink left of a read into the lent buffer into storage of
  // the direction's own; false (failed) when none could be made.
  bool keep_rest(const uint8_t* lent) {
    size_t rest = length_ - sent_;
    buffer_.reset(new (std::nothrow) uint8_t[rest]);
    if (!buffer_) {
      fail();
      return false;
    }
    memcpy(buffer_.get(), lent + sent_, rest);
    length_ = rest;
    sent_ = 0;
    return true;
  }

  // Nothing is read or written again: the bytes held are dropped (held()
  // still counts them).
  void fail() {
    state_ = State::kFailed;
    buffer_.reset();
  }

  void grow() {
    size_t larger = capacity_ * 2 < max_capacity_ ? capacity_ * 2 : max_capacity_;
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[larger]);
    if (!bigger) return;  // the old one serves on
    buffer_ = std::move(bigger);
    capacity_ = larger;
  }

  size_t capacity_;
  const size_t max_capacity_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t length_ = 0, sent_ = 0;
  uint64_t moved_ = 0;
  bool source_ended_ = false;
  State state_ = State::kWaitingSource;
};

}  // namespace vc
