// The length of a proxy request header at the start of what an in-test
// server received, once it is complete (else 0): enough of VLESS and Trojan
// for servers that answer and then echo the payload.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vc::testing {

// Trojan: password hash, CR LF, command, address, port, CR LF.
inline size_t trojan_header(const std::string& in) {
  if (in.size() < 60) return 0;
  size_t at = 59;
  uint8_t type = static_cast<uint8_t>(in[at++]);
  if (type == 1) at += 4;
  else if (type == 3) at += 1 + static_cast<uint8_t>(in[at]);
  else at += 16;
  at += 4;
  return in.size() >= at ? at : 0;
}

// VLESS: version, user id, add-ons, command, port, address.
inline size_t vless_header(const std::string& in) {
  if (in.size() < 18) return 0;
  size_t at = 18 + static_cast<uint8_t>(in[17]);
  if (in.size() < at + 4) return 0;
  at += 3;  // command, port
  // Address types: 1 IPv4, 2 a name (length first), 3 IPv6.
  uint8_t type = static_cast<uint8_t>(in[at++]);
  if (type == 1) at += 4;
  else if (type == 2) at += (in.size() > at ? 1 + static_cast<uint8_t>(in[at]) : 1000000);
  else at += 16;
  return in.size() >= at ? at : 0;
}

}  // namespace vc::testing
