#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vindle {

// FNV-1a, 64 bits: a stable short name for a URL or other text.
inline std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The same as 16 lower-case hexadecimal digits.
inline std::string fnv1a64Hex(std::string_view text) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(text)));
  return hex;
}

}  // namespace vindle
