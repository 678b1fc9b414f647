// Byte codecs of the egress handlers, without I/O.
//
// TUIC data frame (big-endian):  03 | stream id (8) | length L (2) | payload (L)
// A payload longer than 65,535 bytes goes out as several frames.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "alt_types.h"
#include "protocol/vless_codec.h"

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

// The VLESS response header comes off with the engine's one stripper.
using VlessResponseStripper = vc::vless::ResponseStripper;

}  // namespace vc::alt
