#include "links/deep_link_import.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>

#include "links/link_text.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle {

namespace {

constexpr std::array<std::string_view, 16> kSupportedSchemes = {
    "http",     "https",     "ss",  "ssr",  "vmess",  "vless", "trojan", "trojan-go",
    "hysteria", "hysteria2", "hy2", "tuic", "anytls", "snell", "wireguard", "sub"};

bool isSupportedScheme(std::string_view scheme) {
  for (auto s : kSupportedSchemes) {
    if (s == scheme) return true;
  }
  return false;
}

bool isBidiControl(UChar32 c) { return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool isWhitespaceOrNewline(UChar32 c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000 || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The first item named `key` (case-insensitively), trimmed; absent when it has
// no value or a blank one.
std::optional<std::string> queryItemValue(const URLComponents& url, std::string_view key) {
  for (const auto& item : url.queryItems()) {
    if (!ascii::equalsIgnoringCase(item.name, key)) continue;
    if (!item.value) return std::nullopt;
    std::string_view v = links::trimWhitespaceAndNewlines(*item.value);
    if (v.empty()) return std::nullopt;
    return std::string(v);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> cleanImportDisplayName(std::string_view name) {
  // Remove bidirectional controls, blank out control characters and collapse
  // white space, scalar by scalar.
  std::string collapsed;
  bool pendingSpace = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  int32_t length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    bool invalid = c < 0;
    if (invalid) c = 0xFFFD;
    if (isBidiControl(c)) continue;
    if (u_charType(c) == U_CONTROL_CHAR) c = ' ';
    if (isWhitespaceOrNewline(c)) {
      pendingSpace = !collapsed.empty();
      continue;
    }
    if (pendingSpace) collapsed.push_back(' ');
    pendingSpace = false;
    if (invalid) {
      collapsed += "\xEF\xBF\xBD";
    } else {
      collapsed.append(name.substr(start, i - start));
    }
  }
  if (collapsed.empty()) return std::nullopt;

  // At most 64 user-perceived characters.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(collapsed);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> graphemes(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !graphemes) return collapsed;
  graphemes->setText(text);
  int32_t count = 0;
  int32_t end = graphemes->first();
  for (int32_t next = graphemes->next(); next != icu::BreakIterator::DONE && count < 64; next = graphemes->next()) {
    end = next;
    ++count;
  }
  if (end >= text.length()) return collapsed;
  std::string cut;
  text.tempSubString(0, end).toUTF8String(cut);
  return cut;
}

std::variant<DeepLinkImportRequest, DeepLinkImportError> DeepLinkImportRequest::fromLink(std::string_view incomingLink) {
  using Error = DeepLinkImportError;
  auto link = parseURL(incomingLink);
  std::optional<std::string> target = link ? queryItemValue(*link, "url") : std::nullopt;
  if (!target) return Error{Error::Kind::missingURL, {}};

  auto url = isValidUTF8(*target) ? parseURL(*target, {.lenientUserInfo = true}) : std::nullopt;
  if (!url || url->scheme.empty()) return Error{Error::Kind::malformedURL, {}};
  std::string scheme = ascii::toLower(url->scheme);
  if (!isSupportedScheme(scheme)) return Error{Error::Kind::unsupportedScheme, scheme};

  bool webAddress = scheme == "http" || scheme == "https";
  DeepLinkImportRequest request;
  request.kind = webAddress ? Kind::subscription : Kind::shareLink;
  if (auto type = queryItemValue(*link, "type")) {
    std::string lower = ascii::toLower(*type);
    if (lower == "sub" || lower == "subscription") {
      if (!webAddress) return Error{Error::Kind::subscriptionRequiresHTTP, {}};
      request.kind = Kind::subscription;
    } else if (lower == "link" || lower == "links" || lower == "node") {
      request.kind = Kind::shareLink;
    } else {
      return Error{Error::Kind::unknownType, lower};
    }
  }
  if (webAddress && url->percentEncodedHost.empty()) return Error{Error::Kind::malformedURL, {}};

  if (auto name = queryItemValue(*link, "name")) request.displayName = cleanImportDisplayName(*name);
  request.url = *target;
  return request;
}

bool DeepLinkImportRequest::usesPlainHTTP() const {
  if (kind != Kind::subscription) return false;
  size_t colon = url.find(':');
  return colon != std::string::npos && ascii::toLower(url.substr(0, colon)) == "http";
}

}  // namespace vindle
