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
#pragma once

#include <stddef.h>
#include <stdint.h>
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

  // Writes what is held, then reads and writes on until the source has
  // nothing, the sink takes no more or `reads` reads were made. Once ended
  // or failed it stays so and touches neither side again.
  template <class Read, class Write>
  State pump(Read&& read, Write&& write, int reads = 1) {
    while (state_ != State::kEnded && state_ != State::kFailed) {
      if (sent_ == length_) {
        if (source_ended_) {
          state_ = State::kEnded;
          break;
        }
        if (reads-- <= 0) {
          state_ = State::kWaitingSource;
          break;
        }
        if (buffer_ && length_ >= capacity_ / 2 && capacity_ < max_capacity_) grow();
        if (!buffer_) buffer_.reset(new (std::nothrow) uint8_t[capacity_]);
        if (!buffer_) {
          state_ = State::kFailed;
          break;
        }
        length_ = sent_ = 0;
        ssize_t n = read(buffer_.get(), capacity_);
        if (n == kSourceEnded) {
          source_ended_ = true;
          continue;
        }
        if (n < 0) {
          state_ = State::kFailed;
          break;
        }
        if (n == 0) {
          state_ = State::kWaitingSource;
          break;
        }
        length_ = static_cast<size_t>(n);
      }
      ssize_t w = write(buffer_.get() + sent_, length_ - sent_);
      if (w < 0) {
        state_ = State::kFailed;
        break;
      }
      sent_ += static_cast<size_t>(w);
      moved_ += static_cast<uint64_t>(w);
      if (sent_ < length_) {
        state_ = State::kWaitingSink;
        break;
      }
    }
    return state_;
  }

  State state() const { return state_; }
  bool done() const { return state_ == State::kEnded || state_ == State::kFailed; }
  // Bytes read and not yet taken by the sink.
  size_t held() const { return length_ - sent_; }
  // Bytes the sink took so far.
  uint64_t moved() const { return moved_; }
  // The most one read takes now.
  size_t capacity() const { return capacity_; }

 private:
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
