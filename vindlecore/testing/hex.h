// Test vectors written as hexadecimal text, and bytes shown as hex in
// expectations. A vector that is no even run of digits fails the test.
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

}  // namespace vc::testing
