#include "links/url_redaction.h"

#include <array>

#include "links/link_text.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle {

namespace {

constexpr std::array<std::string_view, 7> kShapeKeepingSchemes = {"http",    "https", "vindleproxy", "vindle",
                                                                  "vazededazevo", "clash", "stash"};

constexpr std::string_view kRedacted = "<redacted>";

bool isSchemeCharacter(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of an absolute URL, or empty when the text has none.
std::string_view schemeOf(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    if (!isSchemeCharacter(text[i], i == 0)) return {};
  }
  return text.substr(0, colon);
}

// The extension of the last path component ("yaml" of "/a/profile.yaml").
std::string pathExtension(const std::string& path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return std::string(name.substr(dot + 1));
}

}  // namespace

std::string redactedForLog(std::string_view url) {
  std::string_view rawScheme = schemeOf(url);
  if (rawScheme.empty()) return "<malformed-url>";
  std::string scheme = ascii::toLower(rawScheme);

  // Like a URL parser, refuse text with blanks or control characters, so no
  // line break or terminal escape reaches a log line.
  bool clean = true;
  for (unsigned char c : url) clean = clean && c > 0x20 && c != 0x7F;

  if (scheme == "file") {
    std::string extension;
    if (auto parts = clean ? parseURL(url) : std::nullopt) extension = percentEncode(pathExtension(parts->path()));
    return extension.empty() ? "file://<redacted>" : "file://<redacted>." + extension;
  }

  bool keepsShape = false;
  for (auto s : kShapeKeepingSchemes) keepsShape = keepsShape || s == scheme;
  std::string out = scheme + "://";
  auto parts = keepsShape && clean ? parseURL(url) : std::nullopt;
  if (!parts) return out + std::string(kRedacted);

  if (parts->percentEncodedUser || parts->percentEncodedPassword) out += "<redacted>@";
  if (!parts->percentEncodedHost.empty()) {
    out += parts->hostIsIPv6Literal ? "[" + parts->percentEncodedHost + "]" : parts->percentEncodedHost;
    if (parts->port) out += ":" + std::to_string(*parts->port);
  }
  if (!parts->percentEncodedPath.empty() && parts->percentEncodedPath != "/") out += "/<redacted>";
  auto items = parts->queryItems();
  if (!items.empty()) {
    out += "?";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += "&";
      out += percentEncode(items[i].name, "!$'()*+,;:@/?");
    }
    out += "=<redacted>";
  }
  if (parts->percentEncodedFragment) out += "#<redacted>";
  return out;
}

}  // namespace vindle
