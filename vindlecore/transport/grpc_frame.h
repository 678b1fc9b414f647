// The message framing of the gRPC "Tun" stream, without I/O. Each message is
// a 5-byte prefix (compression flag 0, 32-bit big-endian length) and a
// protobuf body holding one bytes field: tag 0x0a, a varint length, the
// bytes. An empty message carries nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace vc::grpc {

// Prefix, tag and the longest varint a message of this layer needs.
constexpr size_t kMessageOverhead = 16;

// Appends one message carrying n bytes.
void append_message(std::vector<uint8_t>& out, const uint8_t* bytes, size_t n);

// Splits the received byte stream into payload and framing.
class MessageReader {
 public:
  struct Result {
    size_t payload = 0;   // payload bytes moved to the front of the buffer
    const char* error = nullptr;  // set when the stream is not gRPC framing
  };
  // Reads n bytes at buf in place: the payload they held ends up at buf[0..).
  Result feed(uint8_t* buf, size_t n);

 private:
  enum State { kPrefix, kTag, kLength, kPayload };
  State state_ = kPrefix;
  uint8_t prefix_[5] = {};
  size_t prefix_fill_ = 0;
  uint32_t message_left_ = 0;
  uint64_t varint_ = 0;
  int shift_ = 0;
  uint64_t payload_left_ = 0;
};

}  // namespace vc::grpc
