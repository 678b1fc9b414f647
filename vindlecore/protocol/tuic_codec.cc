#include "protocol/tuic_codec.h"

#include <cctype>
#include <cstring>

#include "support/hex.h"

namespace vc::tuic {

namespace {

constexpr size_t kFragmentData = 1149;
constexpr size_t kMaxPayloadPlusAddress = 292994;

void put_port(std::vector<uint8_t>& out, uint16_t port) {
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port));
}

const char* name_of(const vc_target_t& t) { return reinterpret_cast<const char*>(t.addr); }

}  // namespace

bool parse_uuid(const char* text, uint8_t out[16]) {
  if (text == nullptr) return false;
  int digits = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '-') continue;
    int v = vindle::hexDigitValue(*p);
    if (v < 0 || digits >= 32) return false;
    if (digits % 2 == 0) out[digits / 2] = static_cast<uint8_t>(v << 4);
    else out[digits / 2] |= static_cast<uint8_t>(v);
    ++digits;
  }
  return digits == 32;
}

size_t address_length(const vc_target_t& t) {
  switch (t.addr_type) {
    case VC_ADDR_IPV4: return 5;
    case VC_ADDR_IPV6: return 17;
    case VC_ADDR_DOMAIN: return 2 + strnlen(name_of(t), sizeof t.addr);
    default: return 0;
  }
}

namespace {

// Type bytes of one address form: IPv4, IPv6, name.
struct AddressTypes {
  uint8_t ipv4, ipv6, name;
};
constexpr AddressTypes kTuicTypes{0x01, 0x02, 0x00};
constexpr AddressTypes kSocksTypes{1, 4, 3};

bool put_typed_address(std::vector<uint8_t>& out, const vc_target_t& t, const AddressTypes& types) {
  switch (t.addr_type) {
    case VC_ADDR_IPV4:
      out.push_back(types.ipv4);
      out.insert(out.end(), t.addr, t.addr + 4);
      break;
    case VC_ADDR_IPV6:
      out.push_back(types.ipv6);
      out.insert(out.end(), t.addr, t.addr + 16);
      break;
    case VC_ADDR_DOMAIN: {
      size_t n = strnlen(name_of(t), sizeof t.addr);
      if (n == 0 || n > 255) return false;
      out.push_back(types.name);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), t.addr, t.addr + n);
      break;
    }
    default:
      return false;
  }
  put_port(out, t.port);
  return true;
}

}  // namespace

bool put_address(std::vector<uint8_t>& out, const vc_target_t& t) { return put_typed_address(out, t, kTuicTypes); }

bool put_socks_address(std::vector<uint8_t>& out, const vc_target_t& t) {
  return put_typed_address(out, t, kSocksTypes);
}

std::vector<uint8_t> authenticate(uint8_t version, const uint8_t uuid[16], const uint8_t token[32]) {
  std::vector<uint8_t> out = {version, kAuthenticate};
  out.insert(out.end(), uuid, uuid + 16);
  out.insert(out.end(), token, token + 32);
  return out;
}

bool connect_request(const vc_target_t& target, std::vector<uint8_t>* out) {
  *out = {kVersion, kConnect};
  return put_address(*out, target);
}

bool juicity_request(uint8_t network, const vc_target_t& target, std::vector<uint8_t>* out) {
  *out = {network};
  return put_socks_address(*out, target);
}

std::vector<uint8_t> dissociate(uint16_t assoc_id) {
  return {kVersion, kDissociate, static_cast<uint8_t>(assoc_id >> 8), static_cast<uint8_t>(assoc_id)};
}

std::vector<std::vector<uint8_t>> packet_fragments(uint16_t assoc_id, uint16_t packet_id, const vc_target_t& target,
                                                   const uint8_t* payload, size_t length) {
  std::vector<std::vector<uint8_t>> out;
  size_t a = address_length(target);
  if (a == 0 || length + a > kMaxPayloadPlusAddress) return out;
  size_t total = (length + a) / kFragmentData + 1;
  size_t at = 0;
  for (size_t i = 0; i < total; ++i) {
    size_t cap = i == 0 ? kFragmentData - 1 - a : kFragmentData;
    size_t n = length - at < cap ? length - at : cap;
    std::vector<uint8_t> f = {kVersion,
                              kPacket,
                              static_cast<uint8_t>(assoc_id >> 8),
                              static_cast<uint8_t>(assoc_id),
                              static_cast<uint8_t>(packet_id >> 8),
                              static_cast<uint8_t>(packet_id),
                              static_cast<uint8_t>(total),
                              static_cast<uint8_t>(i),
                              static_cast<uint8_t>(n >> 8),
                              static_cast<uint8_t>(n)};
    if (i == 0) {
      if (!put_address(f, target)) return {};
    } else {
      f.push_back(0xff);
    }
    f.insert(f.end(), payload + at, payload + at + n);
    at += n;
    out.push_back(std::move(f));
  }
  return out;
}

Parse parse_packet(const uint8_t* p, size_t n, Packet* out) {
  if (n >= 1 && p[0] != kVersion) return Parse::kBad;
  if (n >= 2 && p[1] != kPacket) return Parse::kBad;
  if (n < 11) return Parse::kIncomplete;
  out->assoc_id = static_cast<uint16_t>(p[2] << 8 | p[3]);
  out->packet_id = static_cast<uint16_t>(p[4] << 8 | p[5]);
  out->fragment_total = p[6];
  out->fragment_id = p[7];
  size_t size = static_cast<size_t>(p[8] << 8 | p[9]);
  if (out->fragment_total == 0 || out->fragment_id >= out->fragment_total) return Parse::kBad;
  out->address_type = p[10];
  size_t at = 11;
  switch (p[10]) {
    case 0xff: break;
    case 0x01: at += 4 + 2; break;
    case 0x02: at += 16 + 2; break;
    case 0x00:
      if (n < 12) return Parse::kIncomplete;
      at += 1 + p[11] + 2;
      break;
    default: return Parse::kBad;
  }
  if (out->fragment_id > 0 && p[10] != 0xff) return Parse::kBad;
  if (n < at + size) return Parse::kIncomplete;
  out->payload = p + at;
  out->length = size;
  out->size = at + size;
  return Parse::kDone;
}

Parse parse_juicity_frame(const uint8_t* p, size_t n, size_t* size, const uint8_t** payload, size_t* length) {
  if (n < 1) return Parse::kIncomplete;
  size_t at;
  switch (p[0]) {
    case 1: at = 1 + 4 + 2; break;
    case 4: at = 1 + 16 + 2; break;
    case 3:
      if (n < 2) return Parse::kIncomplete;
      at = 2 + p[1] + 2;
      break;
    default: return Parse::kBad;
  }
  if (n < at + 2) return Parse::kIncomplete;
  size_t len = static_cast<size_t>(p[at] << 8 | p[at + 1]);
  if (n < at + 2 + len) return Parse::kIncomplete;
  *payload = p + at + 2;
  *length = len;
  *size = at + 2 + len;
  return Parse::kDone;
}

}  // namespace vc::tuic
