#include "support/base64.h"

#include <array>
#include <cstdint>

namespace vindle {

namespace {
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The 6-bit value of each byte in one alphabet ("+/", "-_" or both), or -1
// for a byte outside it.
using DecodeTable = std::array<std::int8_t, 256>;
constexpr DecodeTable makeTable(bool standard, bool url) {
  DecodeTable t{};
  for (auto& v : t) v = -1;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<std::int8_t>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0' + 52);
  if (standard) t['+'] = 62, t['/'] = 63;
  if (url) t['-'] = 62, t['_'] = 63;
  return t;
}
constexpr DecodeTable kStandardTable = makeTable(true, false);
constexpr DecodeTable kUrlTable = makeTable(false, true);
constexpr DecodeTable kEitherTable = makeTable(true, true);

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
  const DecodeTable& table = options.eitherAlphabet                      ? kEitherTable
                             : options.alphabet == Base64Alphabet::url ? kUrlTable
                                                                       : kStandardTable;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  char* next = out.data();
  std::uint32_t acc = 0;
  int bits = 0;
  size_t symbols = 0;  // alphabet characters seen
  size_t pads = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      ++pads;
      continue;
    }
    int v = table[c];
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
      *next++ = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  out.resize(static_cast<size_t>(next - out.data()));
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
