// The raw side of a stream codec's reader: the bytes it was fed, held up to a
// fixed read-ahead and taken from the front as frames complete, and the
// reason of the last failure. Result is the reader's own result enum; it must
// have an `error` member.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "stream/stream.h"

namespace vc {

template <typename Result, size_t kCap>
class BoundedReader {
 public:
  // Room left for raw bytes (the reader holds at most kCap).
  size_t room() const { return kCap - rx_.size(); }
  // Takes raw bytes; false (taking none) when more than room() were offered.
  bool feed(const uint8_t* bytes, size_t len) {
    if (len > room()) return false;
    rx_.insert(rx_.end(), bytes, bytes + len);
    return true;
  }
  // Feeds what the layer below has now, at most kChunk bytes and no more than
  // room(): the count taken, 0 when it has nothing yet or the read's own error.
  template <size_t kChunk = 4096>
  ssize_t fill_from(vc_stream_t* inner) {
    uint8_t raw[kChunk];
    ssize_t n = inner->read(inner, raw, std::min(kChunk, room()));
    if (n > 0) feed(raw, static_cast<size_t>(n));
    return n;
  }
  const char* error() const { return error_; }

 protected:
  BoundedReader() = default;
  ~BoundedReader() = default;
  Result fail(const char* why) {
    error_ = why;
    return Result::error;
  }
  // Drops the first n held bytes (a frame or prefix that has been read).
  void consume(size_t n) { rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n)); }

  std::vector<uint8_t> rx_;

 private:
  const char* error_ = "";
};

}  // namespace vc
