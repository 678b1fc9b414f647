// FNV-1a, 32 bits: a quick hash of short keys (rule caches, slot choices)
// and the checksum some wire formats define with it. Not for keys a peer
// chooses to collide, nor for anything secret.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>

namespace vc {

inline constexpr uint32_t kFnv32Basis = 0x811c9dc5u;
inline constexpr uint32_t kFnv32Prime = 0x01000193u;

constexpr uint32_t fnv1a32(const uint8_t* p, size_t n) {
  uint32_t h = kFnv32Basis;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnv32Prime;
  return h;
}

constexpr uint32_t fnv1a32(std::string_view s) {
  uint32_t h = kFnv32Basis;
  for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * kFnv32Prime;
  return h;
}

}  // namespace vc
