// Test vectors written as hexadecimal text, bytes shown as hex in
// expectations, and the counting input of published vectors. A vector that
// is no even run of digits fails the test.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/hex.h"

namespace vc::testing {

inline std::string hex(const uint8_t* p, size_t n) { return vindle::hexEncode(p, n); }
inline std::string hex(std::span<const uint8_t> bytes) { return vindle::hexEncode(bytes.data(), bytes.size()); }

inline std::vector<uint8_t> unhex(std::string_view text) {
  auto bytes = vindle::hexDecode(text);
  if (!bytes) {
    ADD_FAILURE() << "not a hex vector: " << text;
    return {};
  }
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

// 0, 1, 2, ... (mod 256): the input and key of many published vectors.
inline std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

}  // namespace vc::testing
