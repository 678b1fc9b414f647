#include "protocol/vless_codec.h"

#include <string.h>

namespace vc::vless {

size_t build_request_header(const uint8_t id[16], const uint8_t* addons, size_t addons_len, uint8_t command,
                            const uint8_t* address, size_t address_len, uint8_t* out) {
  if (addons_len > 255 || address_len > kMaxAddressBytes) return 0;
  size_t i = 0;
  out[i++] = 0;
  memcpy(out + i, id, 16);
  i += 16;
  out[i++] = static_cast<uint8_t>(addons_len);
  if (addons_len > 0) memcpy(out + i, addons, addons_len);
  i += addons_len;
  out[i++] = command;
  if (address_len > 0) memcpy(out + i, address, address_len);
  return i + address_len;
}

std::vector<uint8_t> ResponseStripper::strip(std::span<const uint8_t> in) {
  if (!pending_) return std::vector<uint8_t>(in.begin(), in.end());
  buffer_.insert(buffer_.end(), in.begin(), in.end());
  if (!buffer_.empty()) version_ = buffer_[0];
  if (buffer_.size() < 2) return {};
  size_t header = 2 + static_cast<size_t>(buffer_[1]);
  if (buffer_.size() < header) return {};
  std::vector<uint8_t> rest(buffer_.begin() + static_cast<std::ptrdiff_t>(header), buffer_.end());
  buffer_.clear();
  pending_ = false;
  return rest;
}

}  // namespace vc::vless
