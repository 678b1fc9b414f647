#include "support/base64.h"

#include <array>
#include <cstdint>

namespace vindle {

namespace {
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The 6-bit value of `c`, or -1 when it is not in the chosen alphabet.
int decodeChar(unsigned char c, Base64Alphabet alphabet, bool either) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  bool standard = either || alphabet == Base64Alphabet::standard;
  bool url = either || alphabet == Base64Alphabet::url;
  if (standard && c == '+') return 62;
  if (standard && c == '/') return 63;
  if (url && c == '-') return 62;
  if (url && c == '_') return 63;
  return -1;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet, bool padding) {
  const char* table = alphabet == Base64Alphabet::url ? kUrl : kStandard;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    out.push_back(table[(v >> 6) & 63]);
    out.push_back(table[v & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    if (padding) out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    out.push_back(table[(v >> 6) & 63]);
    if (padding) out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text, Base64DecodeOptions options) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  size_t symbols = 0;  // alphabet characters seen
  size_t pads = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      ++pads;
      continue;
    }
    int v = decodeChar(c, options.alphabet, options.eitherAlphabet);
    if (v < 0) {
      if (options.ignoreWhitespace && isSpace(c)) continue;
      if (options.ignoreUnknown) continue;
      return std::nullopt;
    }
    if (pads > 0) return std::nullopt;  // data after padding
    ++symbols;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  size_t rem = symbols % 4;
  if (rem == 1) return std::nullopt;  // 6 bits cannot form a byte
  if (pads > 2) return std::nullopt;
  if (options.requirePadding) {
    if ((symbols + pads) % 4 != 0) return std::nullopt;
    if (pads != (rem == 0 ? 0u : 4 - rem)) return std::nullopt;
  } else if (pads != 0 && pads != (rem == 0 ? 0u : 4 - rem)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace vindle
