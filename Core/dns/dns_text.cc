#include "dns/dns_text.h"

#include <atomic>

#include "support/text.h"

namespace vindle::dns::text {

std::string trimmed(std::string_view s, bool lineBreaks) {
  return std::string(lineBreaks ? unicode::trimSpace(s) : unicode::trimBlanks(s));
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
