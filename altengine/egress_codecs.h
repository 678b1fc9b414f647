// Byte codecs of the egress handlers, without I/O.
//
// TUIC data frame (big-endian):  03 | stream id (8) | length L (2) | payload (L)
// A payload longer than 65,535 bytes goes out as several frames.
//
// VLESS response header: version (1) | addons length N (1) | addons (N); the
// stream's payload follows. Neither the version nor the addons are checked.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "alt_types.h"

namespace vc::alt {

inline constexpr std::size_t kTuicFrameHeader = 11;
inline constexpr std::size_t kTuicMaxPayload = 65535;

// Appends the frames for payload (one 11-byte frame for an empty payload).
void tuic_encode(std::uint64_t stream_id, std::span<const std::uint8_t> payload, Bytes& out);

// Reassembles the frames of one stream from received bytes. Bytes that cannot
// start a frame are dropped one at a time; frames of other streams are
// consumed and dropped. Holds at most one partial frame.
class TuicFrameParser {
 public:
  explicit TuicFrameParser(std::uint64_t stream_id) : stream_id_(stream_id) {}
  // The payloads completed by in, in order (empty payloads included).
  std::vector<Bytes> feed(std::span<const std::uint8_t> in);
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::uint64_t stream_id_;
  Bytes buffer_;
};

// Removes the VLESS response header from the front of the stream.
class VlessResponseStripper {
 public:
  // The bytes after the header (empty while the header is incomplete).
  Bytes strip(std::span<const std::uint8_t> in);
  bool header_pending() const { return pending_; }

 private:
  bool pending_ = true;
  Bytes buffer_;
};

}  // namespace vc::alt
