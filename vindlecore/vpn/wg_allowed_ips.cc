#include "vpn/wg_allowed_ips.h"

#include <arpa/inet.h>
#include <string.h>

#include <charconv>
#include <string>

namespace vc::vpn {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool covers(const uint8_t* prefix, uint8_t bits, const uint8_t* address) {
  size_t whole = bits / 8;
  if (memcmp(prefix, address, whole) != 0) return false;
  if (bits % 8 == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - bits % 8));
  return (prefix[whole] & mask) == (address[whole] & mask);
}

}  // namespace

AllowedIps AllowedIps::parse(std::string_view text) {
  AllowedIps out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view entry = trimmed(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (entry.empty()) continue;
    out.configured_ = true;
    Prefix p;
    std::string_view host = entry;
    int bits = -1;
    if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
      host = trimmed(entry.substr(0, slash));
      std::string_view length = trimmed(entry.substr(slash + 1));
      auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bits);
      if (error != std::errc() || end != length.data() + length.size()) bits = 1000;
    }
    std::string address(host);
    if (inet_pton(AF_INET, address.c_str(), p.bytes) == 1) {
      p.v6 = false;
      if (bits < 0) bits = 32;
      if (bits > 32) {
        ++out.unreadable_;
        continue;
      }
    } else if (inet_pton(AF_INET6, address.c_str(), p.bytes) == 1) {
      p.v6 = true;
      if (bits < 0) bits = 128;
      if (bits > 128) {
        ++out.unreadable_;
        continue;
      }
    } else {
      ++out.unreadable_;
      continue;
    }
    p.bits = static_cast<uint8_t>(bits);
    out.prefixes_.push_back(p);
  }
  return out;
}

bool AllowedIps::allows(const InnerAddr& address) const {
  if (!configured_) return true;
  for (const Prefix& p : prefixes_)
    if (p.v6 == address.v6 && covers(p.bytes, p.bits, address.bytes)) return true;
  return false;
}

bool AllowedIps::allows_packet(const uint8_t* packet, size_t length, bool destination) const {
  if (!configured_) return true;
  if (packet == nullptr || length < 1) return false;
  InnerAddr a;
  uint8_t version = packet[0] >> 4;
  if (version == 4) {
    if (length < 20) return false;
    memcpy(a.bytes, packet + (destination ? 16 : 12), 4);
  } else if (version == 6) {
    if (length < 40) return false;
    a.v6 = true;
    memcpy(a.bytes, packet + (destination ? 24 : 8), 16);
  } else {
    return false;
  }
  return allows(a);
}

}  // namespace vc::vpn
