#include "links/link_text.h"

#include "support/text.h"

namespace vindle::links {

namespace {

// Decodes the code point at the start of `text`; 0 bytes for invalid UTF-8.
char32_t decodeFirst(std::string_view text, size_t& length) {
  auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || text.size() < n) {
    length = 0;
    return 0;
  }
  char32_t cp = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) {
      length = 0;
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  length = n;
  return cp;
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isSpaceSeparator(char32_t c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) { return unicode::trimSpace(text); }
std::string_view trimWhitespace(std::string_view text) { return unicode::trimBlanks(text); }

bool startsWithWhitespaceOrNewline(std::string_view text, size_t& length) {
  if (text.empty()) return false;
  char32_t c = decodeFirst(text, length);
  return length != 0 && (isSpaceSeparator(c) || isLineBreak(c));
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = INT64_MIN;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::vector<std::string_view> splitOnceOmittingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != separator) continue;
    if (i == start) {  // an empty piece is passed over and does not use up the split
      start = i + 1;
      continue;
    }
    parts.push_back(text.substr(start, i - start));
    if (i + 1 < text.size()) parts.push_back(text.substr(i + 1));
    return parts;
  }
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

std::vector<std::string_view> splitLines(std::string_view text) { return unicode::splitLines(text); }

std::string_view firstLine(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t n = 0;
    char32_t c = decodeFirst(text.substr(i), n);
    if (n == 0) n = 1;
    else if (isLineBreak(c)) break;
    i += n;
  }
  return text.substr(0, i);
}

bool startsWithLineBreak(std::string_view text, size_t& length) {
  if (text.empty()) return false;
  char32_t c = decodeFirst(text, length);
  return length != 0 && isLineBreak(c);
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (true) {
    size_t at = text.find(from, start);
    if (at == std::string_view::npos || from.empty()) {
      out.append(text.substr(start));
      return out;
    }
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
}

}  // namespace vindle::links
