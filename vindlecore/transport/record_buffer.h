// Records of the TLS shape (type, version, 16-bit body length, body) read
// from the layer below into a fixed buffer, for the layers that frame such
// records themselves (ShadowTLS, Cloak).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "common/byte_order.h"
#include "stream/out_queue.h"
#include "stream/stream.h"

namespace vc {

// A hello's extension: its type and its body's length (2 bytes each,
// big-endian), then the body.
inline void append_tls_extension(std::string& out, uint16_t type, const std::string& body) {
  append_be16(out, type);
  append_be16(out, static_cast<uint16_t>(body.size()));
  out += body;
}

// The server_name extension naming one host (a list of one host_name entry).
inline void append_server_name_extension(std::string& out, const char* name, size_t length) {
  std::string list;
  append_be16(list, static_cast<uint16_t>(length + 3));
  list += '\0';
  append_be16(list, static_cast<uint16_t>(length));
  list.append(name, length);
  append_tls_extension(out, 0x0000, list);
}

template <size_t kCapacity>
class RecordBuffer {
 public:
  const uint8_t* data() const { return buf_; }
  uint8_t* data() { return buf_; }
  size_t size() const { return len_; }
  // The layer below reached its end or failed.
  bool at_end() const { return at_end_; }
  bool has_header() const { return len_ >= 5; }
  // The first record's announced body length (its header must be in).
  size_t body() const { return (static_cast<size_t>(buf_[3]) << 8) | buf_[4]; }
  bool complete() const { return has_header() && len_ >= 5 + body(); }
  void drop(size_t n) {
    memmove(buf_, buf_ + n, len_ - n);
    len_ -= n;
  }
  // Pushes what `out` holds, lets the layer below flush and poll, then reads
  // until the buffer is full or that layer has nothing more for now.
  void pull(vc_stream_t* inner, OutQueue& out) {
    out.push(inner);
    if (inner->flush != nullptr) inner->flush(inner);
    if (inner->poll != nullptr) inner->poll(inner);
    while (len_ < kCapacity && !at_end_) {
      ssize_t n = inner->read(inner, buf_ + len_, kCapacity - len_);
      if (n == 0) break;
      if (n < 0) {
        at_end_ = true;
        break;
      }
      len_ += static_cast<size_t>(n);
    }
  }

 private:
  uint8_t buf_[kCapacity];
  size_t len_ = 0;
  bool at_end_ = false;
};

}  // namespace vc
