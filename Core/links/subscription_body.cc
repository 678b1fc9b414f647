#include "links/subscription_body.h"

#include "links/base64_url.h"
#include "links/link_text.h"
#include "links/uri_parser.h"

namespace vindle::links {

std::vector<std::string> subscriptionLines(std::string_view text) {
  std::string_view trimmed = trimWhitespaceAndNewlines(text);
  if (URIParser::looksLikeWireGuardConfig(trimmed)) return {std::string(text)};
  std::string body(text);
  if (body.find("://") == std::string::npos) {
    std::string compact;
    for (char c : trimmed)
      if (c != '\r' && c != '\n' && c != ' ' && c != '\t') compact.push_back(c);
    if (auto decoded = decodeBase64URLText(compact)) body = std::move(*decoded);
  }
  // A line that ends in CR LF is one line: the break is one, not two, or
  // every line after the first of a list saved on Windows would be counted
  // twice over in messages.
  body = replaceAll(body, "\r\n", "\n");
  std::vector<std::string> lines;
  for (auto line : splitLines(body)) lines.emplace_back(line);
  return lines;
}

}  // namespace vindle::links
