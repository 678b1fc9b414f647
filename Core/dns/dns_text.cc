#include "dns/dns_text.h"

#include <atomic>

namespace vindle::dns::text {

namespace {

// Width of the white-space character starting at i, or 0. Line breaks
// (LF, VT, FF, CR, U+0085, U+2028, U+2029) count only when asked for.
std::size_t spaceWidth(std::string_view s, std::size_t i, bool lineBreaks) {
  std::size_t left = s.size() - i;
  auto u = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(s[i + k])); };
  unsigned c = u(0);
  if (c == ' ' || c == '\t') return 1;
  if (c >= '\n' && c <= '\r') return lineBreaks ? 1 : 0;
  if (left >= 2 && c == 0xC2 && (u(1) == 0xA0 || (lineBreaks && u(1) == 0x85))) return 2;
  if (left < 3) return 0;
  if (c == 0xE1 && u(1) == 0x9A && u(2) == 0x80) return 3;
  if (c == 0xE2 && u(1) == 0x80 && (u(2) <= 0x8A || u(2) == 0xAF)) return 3;
  if (c == 0xE2 && u(1) == 0x80 && (u(2) == 0xA8 || u(2) == 0xA9)) return lineBreaks ? 3 : 0;
  if (c == 0xE2 && u(1) == 0x81 && u(2) == 0x9F) return 3;
  if (c == 0xE3 && u(1) == 0x80 && u(2) == 0x80) return 3;
  return 0;
}

}  // namespace

std::string trimmed(std::string_view s, bool lineBreaks) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t w = spaceWidth(s, b, lineBreaks);
    if (w == 0) break;
    b += w;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t w = 0;
    for (std::size_t k = 1; k <= 3 && k <= e - b; ++k) {
      if (spaceWidth(s.substr(0, e), e - k, lineBreaks) == k) {
        w = k;
        break;
      }
    }
    if (w == 0) break;
    e -= w;
  }
  return std::string(s.substr(b, e - b));
}

std::string repairedUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    std::uint32_t cp = 0;
    if (ok) {
      cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      for (std::size_t k = 1; k < len && ok; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (d & 0x3F);
      }
      if (ok && ((len == 2 && cp < 0x80) || (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                 (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
        ok = false;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace vindle::dns::text

namespace vindle::dns {

namespace {
std::atomic<bool> g_debugLogging{false};
}

bool debugLogging() { return g_debugLogging.load(std::memory_order_relaxed); }
void setDebugLogging(bool on) { g_debugLogging.store(on, std::memory_order_relaxed); }

}  // namespace vindle::dns
