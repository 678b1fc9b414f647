// Bytes a layer decoded ahead of its reader (the rest of a record, frame or
// chunk the caller had no room for): read() hands them out first, a part at a
// time, and the holder empties once all went. Also the buffer a layer reads
// the layer below into.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>
#include <memory>
#include <new>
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

}  // namespace vc
