#include "protocol/anytls_frame.h"

#include <stdio.h>
#include <string.h>

#include "common/target_codec.h"
#include "support/hex.h"

namespace vc::anytls {

void put_frame(uint8_t command, uint32_t stream_id, const uint8_t* payload, size_t length, std::vector<uint8_t>& out) {
  const uint8_t h[kHeader] = {command,
                              static_cast<uint8_t>(stream_id >> 24),
                              static_cast<uint8_t>(stream_id >> 16),
                              static_cast<uint8_t>(stream_id >> 8),
                              static_cast<uint8_t>(stream_id),
                              static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length)};
  out.insert(out.end(), h, h + kHeader);
  if (length > 0) out.insert(out.end(), payload, payload + length);
}

FrameHeader read_header(const uint8_t* p) {
  FrameHeader h;
  h.command = p[0];
  h.stream_id = (uint32_t{p[1]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 8) | p[4];
  h.length = static_cast<uint16_t>((p[5] << 8) | p[6]);
  return h;
}

void put_auth(const uint8_t hash[32], std::vector<uint8_t>& out) {
  static const char kSettingsText[] = "v=2\nclient=anytls/0.0.12\npadding-md5=75cff2ad89aadf5e257059ee571ebe11";
  static_assert(sizeof kSettingsText - 1 == 69);
  out.insert(out.end(), hash, hash + 32);
  out.push_back(0);
  out.push_back(0);
  put_frame(kSettings, 0, reinterpret_cast<const uint8_t*>(kSettingsText), sizeof kSettingsText - 1, out);
}

bool put_open(uint32_t stream_id, const vc_target_t& target, std::vector<uint8_t>& out) {
  uint8_t address[kMaxAddressBytes];
  size_t n = encode_target(kSocksAddress, target, address);
  if (n == 0) return false;
  put_frame(kSyn, stream_id, nullptr, 0, out);
  put_frame(kPsh, stream_id, address, n, out);
  return true;
}

std::string pool_key(const char* server, int port, const uint8_t hash[32]) {
  std::string key(server != nullptr ? server : "", server != nullptr ? strnlen(server, 255) : 0);
  char mid[32];
  snprintf(mid, sizeof mid, "|%d|", port);
  key += mid;
  key += vindle::hexEncode(hash, 8);
  if (key.size() > 299) key.resize(299);
  return key;
}

}  // namespace vc::anytls
