#include "support/text.h"

#include <cstdint>

namespace vindle::ascii {

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toLower(c);
  return out;
}

std::string toUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toUpper(c);
  return out;
}

std::string_view trimLeft(std::string_view text, std::string_view chars) {
  size_t first = text.find_first_not_of(chars);
  return first == std::string_view::npos ? text.substr(text.size()) : text.substr(first);
}

std::string_view trimRight(std::string_view text, std::string_view chars) {
  size_t last = text.find_last_not_of(chars);
  return last == std::string_view::npos ? text.substr(0, 0) : text.substr(0, last + 1);
}

std::string_view trim(std::string_view text, std::string_view chars) { return trimRight(trimLeft(text, chars), chars); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (toLower(a[i]) != toLower(b[i])) return false;
  return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (equalsIgnoringCase(text.substr(i, part.size()), part)) return true;
  return false;
}

std::vector<std::string_view> splitAtAny(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t at = text.find_first_of(separators); at != std::string_view::npos;
       at = text.find_first_of(separators, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::string_view> splitAtAnyOmittingEmpty(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  for (std::string_view piece : splitAtAny(text, separators))
    if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  return splitAtAny(text, std::string_view(&separator, 1));
}

std::vector<std::string_view> splitOmittingEmpty(std::string_view text, char separator) {
  return splitAtAnyOmittingEmpty(text, std::string_view(&separator, 1));
}

}  // namespace vindle::ascii

namespace vindle::unicode {
namespace {

// Byte length of the blank (or, with `lineBreaks`, line break) that starts at
// `i`, or 0.
size_t spaceWidth(std::string_view s, size_t i, bool lineBreaks) {
  size_t left = s.size() - i;
  auto u = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(s[i + k])); };
  unsigned c = u(0);
  if (c == ' ' || c == '\t') return 1;
  if (c >= '\n' && c <= '\r') return lineBreaks ? 1 : 0;
  if (left >= 2 && c == 0xC2 && (u(1) == 0xA0 || (lineBreaks && u(1) == 0x85))) return 2;
  if (left < 3) return 0;
  if (c == 0xE1 && u(1) == 0x9A && u(2) == 0x80) return 3;
  if (c == 0xE2 && u(1) == 0x80 && ((u(2) >= 0x80 && u(2) <= 0x8A) || u(2) == 0xAF)) return 3;
  if (c == 0xE2 && u(1) == 0x80 && (u(2) == 0xA8 || u(2) == 0xA9)) return lineBreaks ? 3 : 0;
  if (c == 0xE2 && u(1) == 0x81 && u(2) == 0x9F) return 3;
  if (c == 0xE3 && u(1) == 0x80 && u(2) == 0x80) return 3;
  return 0;
}

// Byte length of the line break that starts at `i`, or 0.
size_t lineBreakWidth(std::string_view s, size_t i) {
  return spaceWidth(s, i, false) == 0 ? spaceWidth(s, i, true) : 0;
}

std::string_view trimmed(std::string_view s, bool lineBreaks) {
  while (!s.empty()) {
    size_t w = spaceWidth(s, 0, lineBreaks);
    if (w == 0) break;
    s.remove_prefix(w);
  }
  // A lead byte never continues another sequence, so a match that ends the
  // text is a whole character.
  while (!s.empty()) {
    size_t w = 0;
    for (size_t k = 1; k <= 3 && k <= s.size(); ++k) {
      if (spaceWidth(s, s.size() - k, lineBreaks) == k) {
        w = k;
        break;
      }
    }
    if (w == 0) break;
    s.remove_suffix(w);
  }
  return s;
}

}  // namespace

std::string_view trimBlanks(std::string_view text) { return trimmed(text, false); }
std::string_view trimSpace(std::string_view text) { return trimmed(text, true); }

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t width = lineBreakWidth(text, i)) {
      lines.push_back(text.substr(start, i - start));
      i += width;
      start = i;
    } else {
      ++i;
    }
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  std::size_t left = text.size() - at;
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (len > left) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}

std::string repairedUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t len = utf8SequenceLength(text, i)) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace vindle::unicode
