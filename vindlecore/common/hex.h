// The value of one hexadecimal digit, for every reader of hex text in the
// engine (chunk sizes, keys, identifiers). Header-only, so that the pure
// codecs below the engine library use it without linking it.
#pragma once

namespace vc {

// 0 to 15, or -1 for a byte that is no hexadecimal digit (either case).
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vc
