#include "egress_codecs.h"

#include <algorithm>

namespace vc::alt {

void tuic_encode(std::uint64_t stream_id, std::span<const std::uint8_t> payload, Bytes& out) {
  do {
    std::size_t n = std::min(payload.size(), kTuicMaxPayload);
    out.push_back(0x03);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(stream_id >> shift));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
    payload = payload.subspan(n);
  } while (!payload.empty());
}

std::vector<Bytes> TuicFrameParser::feed(std::span<const std::uint8_t> in) {
  buffer_.insert(buffer_.end(), in.begin(), in.end());
  std::vector<Bytes> out;
  std::size_t at = 0;
  while (buffer_.size() - at >= kTuicFrameHeader) {
    const std::uint8_t* p = buffer_.data() + at;
    if (p[0] != 0x03) {
      ++at;
      continue;
    }
    std::uint64_t id = 0;
    for (int i = 1; i <= 8; ++i) id = (id << 8) | p[i];
    std::size_t length = (static_cast<std::size_t>(p[9]) << 8) | p[10];
    if (buffer_.size() - at < kTuicFrameHeader + length) break;
    if (id == stream_id_) out.emplace_back(p + kTuicFrameHeader, p + kTuicFrameHeader + length);
    at += kTuicFrameHeader + length;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

}  // namespace vc::alt
