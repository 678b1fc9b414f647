// Bytes a layer decoded ahead of its reader (the rest of a record, frame or
// chunk the caller had no room for): read() hands them out first, a part at a
// time, and the holder empties once all went. Also the buffer a layer reads
// the layer below into, and the queue of whole datagrams a layer received
// ahead of its reader.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace vc {

// Copies up to cap of the bytes held[pos, size) into buf and moves pos past
// them; once none are left, held is emptied and pos is 0. The count copied.
inline size_t hand_out(std::vector<uint8_t>& held, size_t& pos, uint8_t* buf, size_t cap) {
  size_t n = std::min(cap, held.size() - pos);
  if (n > 0) memcpy(buf, held.data() + pos, n);
  pos += n;
  if (pos == held.size()) {
    held.clear();
    pos = 0;
  }
  return n;
}

// The same for datagrams, one whole per read: copies held[pos, size) into buf
// and empties held. Its length, or 0 (copying nothing, keeping it held) when
// cap is too small for it.
inline size_t hand_out_whole(std::vector<uint8_t>& held, size_t& pos, uint8_t* buf, size_t cap) {
  size_t n = held.size() - pos;
  if (n > cap) return 0;
  return hand_out(held, pos, buf, cap);
}

// For a layer that carries a stream or datagrams: hand_out for a stream,
// hand_out_whole for datagrams. The count copied, or -1 (nothing copied) when
// cap is too small for the held datagram.
inline ssize_t hand_out_as(bool datagram, std::vector<uint8_t>& held, size_t& pos, uint8_t* buf, size_t cap) {
  if (!datagram) return static_cast<ssize_t>(hand_out(held, pos, buf, cap));
  size_t n = hand_out_whole(held, pos, buf, cap);
  return n > 0 ? static_cast<ssize_t>(n) : -1;
}

// The same for a fixed buffer filled up to len: once none are left, len and
// pos are 0.
inline size_t hand_out(const uint8_t* held, size_t& len, size_t& pos, uint8_t* buf, size_t cap) {
  size_t n = std::min(cap, len - pos);
  if (n > 0) memcpy(buf, held + pos, n);
  pos += n;
  if (pos == len) pos = len = 0;
  return n;
}

// Gives an empty read-ahead buffer its size on first use; false when memory
// runs out (the read then reports VC_IO_NO_MEMORY).
inline bool size_on_first_use(std::vector<uint8_t>& buffer, size_t size) noexcept {
  if (!buffer.empty()) return true;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A layer's buffer for one inner read, holding nothing between reads: it
// takes the size asked for the first time and is replaced by a larger one
// when a later read asks for more (a caller with a bigger buffer of its
// own), while memory allows.
class ReadBuffer {
 public:
  // The usable size once at least `want` bytes were asked for: `want` or
  // more, less when memory ran out (0 when there never was a buffer).
  size_t reserve(size_t want) noexcept {
    if (size_ < want) {
      std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[want]);
      if (bigger) {
        bytes_ = std::move(bigger);
        size_ = want;
      }
    }
    return size_;
  }
  uint8_t* data() { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

// Whole datagrams waiting for their reader, oldest first, at most `limit` of
// them: one that arrives while the queue is full is dropped, as UDP may drop
// it. A read takes one datagram, cut to the reader's room.
class DatagramQueue {
 public:
  explicit DatagramQueue(size_t limit) : limit_(limit) {}

  bool empty() const { return held_.empty(); }
  // False when the queue was full and the datagram was dropped.
  bool push(const uint8_t* data, size_t length) {
    if (held_.size() >= limit_) return false;
    held_.emplace_back(data, data + length);
    return true;
  }
  bool push(std::vector<uint8_t>&& datagram) {
    if (held_.size() >= limit_) return false;
    held_.push_back(std::move(datagram));
    return true;
  }
  // Copies the oldest datagram into buf (at most cap of its bytes) and drops
  // it. The count copied; 0 when none is waiting.
  ssize_t pop_into(uint8_t* buf, size_t cap) {
    if (held_.empty()) return 0;
    const std::vector<uint8_t>& d = held_.front();
    size_t n = std::min(d.size(), cap);
    if (n > 0) memcpy(buf, d.data(), n);
    held_.pop_front();
    return static_cast<ssize_t>(n);
  }
  // Everything queued, handed over at once (the queue is empty after).
  std::deque<std::vector<uint8_t>> take_all() { return std::exchange(held_, {}); }

 private:
  size_t limit_;
  std::deque<std::vector<uint8_t>> held_;
};

}  // namespace vc
