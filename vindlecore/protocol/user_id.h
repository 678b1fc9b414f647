// The 16-byte user id of VLESS and VMess from its UUID text.
#pragma once

#include <stdint.h>

namespace vc {

// Hyphens are skipped; exactly 32 hexadecimal digits must remain. A shorter,
// longer or otherwise malformed text is refused rather than padded, since a
// padded id would authenticate as somebody else or not at all.
inline bool parse_user_id(const char* text, uint8_t out[16]) {
  if (text == nullptr) return false;
  size_t digits = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '-') continue;
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else return false;
    if (digits == 32) return false;
    if (digits % 2 == 0) out[digits / 2] = static_cast<uint8_t>(v << 4);
    else out[digits / 2] = static_cast<uint8_t>(out[digits / 2] | v);
    ++digits;
  }
  return digits == 32;
}

}  // namespace vc
