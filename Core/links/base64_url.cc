#include "links/base64_url.h"

#include "links/link_text.h"
#include "support/base64.h"
#include "support/url.h"

namespace vindle {

std::optional<std::string> decodeBase64URLData(std::string_view text) {
  // Line breaks anywhere are dropped and the URL alphabet read as the
  // standard one, in one copy that is then trimmed and padded in place.
  std::string s(text.size(), '\0');
  char* next = s.data();
  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    *next++ = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  s.resize(static_cast<size_t>(next - s.data()));
  std::string_view kept = links::trimWhitespaceAndNewlines(s);
  if (kept.size() != s.size()) s = std::string(kept);
  s.append((4 - s.size() % 4) % 4, '=');
  return base64Decode(s);
}

std::optional<std::string> decodeBase64URLText(std::string_view text) {
  auto bytes = decodeBase64URLData(text);
  if (!bytes || !isValidUTF8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace vindle
