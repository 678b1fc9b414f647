#pragma once

// Hexadecimal text of bytes, both ways: digests, keys, tokens and
// identifiers in logs, links and wire formats.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vindle {

enum class HexCase { lower, upper };

// 0 to 15, or -1 for a byte that is no hexadecimal digit (either case).
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the 2 * size digits of the bytes at `out`, with no terminator: for
// fixed buffers on paths that do not allocate.
void writeHex(const void* bytes, std::size_t size, char* out, HexCase letters = HexCase::lower) noexcept;

// Two digits a byte; with a separator, it stands between the pairs
// ("AB:CD"), never at either end.
std::string hexEncode(std::string_view bytes, HexCase letters = HexCase::lower, char separator = '\0');
inline std::string hexEncode(const void* bytes, std::size_t size, HexCase letters = HexCase::lower,
                             char separator = '\0') {
  return hexEncode(std::string_view(static_cast<const char*>(bytes), size), letters, separator);
}

// The bytes of an even number of digits of either case, with nothing else in
// the text; nullopt otherwise. "" gives "".
std::optional<std::string> hexDecode(std::string_view text);

}  // namespace vindle
