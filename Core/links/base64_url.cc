#include "links/base64_url.h"

#include "links/link_text.h"
#include "support/base64.h"
#include "support/url.h"

namespace vindle {

std::optional<std::string> decodeBase64URLData(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 3);
  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    s.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
  }
  std::string padded(links::trimWhitespaceAndNewlines(s));
  while (padded.size() % 4 != 0) padded.push_back('=');
  return base64Decode(padded);
}

std::optional<std::string> decodeBase64URLText(std::string_view text) {
  auto bytes = decodeBase64URLData(text);
  if (!bytes || !isValidUTF8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace vindle
