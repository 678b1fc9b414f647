#include "providers/connect_link.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "support/text.h"
#include "support/url.h"

namespace vindle::providers {

namespace {

bool isHTTPSWithHost(const URLComponents& url) {
  std::string scheme = ascii::toLower(url.scheme);
  return scheme == "https" && url.hasAuthority && !url.percentEncodedHost.empty();
}

// A query value encoded so that it stays one value: besides what a URL never
// holds raw, "&", "=", "+" and "#" are escaped.
std::string encodeQueryPart(std::string_view text) { return percentEncode(text, "!$'()*,;:@/?"); }

}  // namespace

std::optional<std::string> connectLinkURL(const Provider& provider) {
  bool connectMode = false;
  std::string text;
  if (provider.connectURL) {
    connectMode = true;
    text = std::string(ascii::trim(*provider.connectURL, ascii::kBlanks));
  } else if (provider.website) {
    text = std::string(ascii::trim(*provider.website, ascii::kBlanks));
  } else {
    return std::nullopt;
  }
  auto url = parseURL(text);
  if (!url || !isHTTPSWithHost(*url)) return std::nullopt;
  // Items already present keep their encoded form; appended ones are encoded.
  std::vector<std::string> parts;
  std::vector<std::string> names;
  if (url->percentEncodedQuery) {
    for (const auto& item : url->queryItems()) names.push_back(item.name);
    std::string_view query = *url->percentEncodedQuery;
    while (!query.empty()) {
      auto amp = query.find('&');
      auto part = query.substr(0, amp);
      if (!part.empty()) parts.emplace_back(part);
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  auto has = [&](std::string_view name) {
    for (const auto& n : names) {
      if (n == name) return true;
    }
    return false;
  };
  auto append = [&](std::string_view name, std::string_view value) {
    parts.push_back(encodeQueryPart(name) + "=" + encodeQueryPart(value));
    names.emplace_back(name);
  };
  if (connectMode) {
    if (!has("client")) append("client", kConnectClient);
    if (!has("callback")) append("callback", kConnectCallback);
  }
  if (provider.referral && !provider.referral->empty() && !has("ref")) append("ref", *provider.referral);
  if (parts.empty()) {
    url->percentEncodedQuery.reset();
  } else {
    std::string query;
    for (const auto& p : parts) {
      if (!query.empty()) query += '&';
      query += p;
    }
    url->percentEncodedQuery = query;
  }
  return url->string();
}

bool supportsOneTap(const Provider& provider) {
  if (!provider.connectURL) return false;
  auto url = parseURL(*provider.connectURL);
  // The badge promises a page that opens: only when the link is built too
  // (blanks after "https://" parse as a host here, and are trimmed there).
  return url && isHTTPSWithHost(*url) && connectLinkURL(provider).has_value();
}

std::optional<std::string> normalizedHex(std::string_view text) {
  std::string t = ascii::toUpper(std::string(ascii::trim(text, ascii::kBlanks)));
  if (!t.empty() && t.front() == '#') t.erase(0, 1);
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (t.size() == 3) t = std::string{t[0], t[0], t[1], t[1], t[2], t[2]};
  if (t.size() != 6) return std::nullopt;
  return "#" + t;
}

std::string paletteHex(std::string_view id) {
  static constexpr std::array<const char*, 6> kPalette{"#3B6FD4", "#2E7D6F", "#7A4FBF",
                                                       "#C2531F", "#1F7A8C", "#A33B6F"};
  std::uint64_t h = 5381;
  for (unsigned char c : id) h = h * 33 + c;
  return kPalette[h % kPalette.size()];
}

std::string accentHex(const Provider& provider) {
  static const std::map<std::string, std::string, std::less<>> kKnown{
      {"marzban", "#2E7D6F"}, {"v2board", "#3B6FD4"}, {"sspanel", "#7A4FBF"},    {"airvpn", "#4666C1"},
      {"mullvad", "#F6A609"}, {"ivpn", "#4B8EF2"},    {"proton", "#6D4AFF"},     {"windscribe", "#00AEEF"},
      {"ovpn", "#1E4F9A"},    {"other", "#6E7781"}};
  if (provider.accentHex) {
    if (auto hex = normalizedHex(*provider.accentHex)) return *hex;
  }
  if (auto it = kKnown.find(provider.id); it != kKnown.end()) return it->second;
  return paletteHex(provider.id);
}

namespace {

// The first `count` user-perceived characters of a UTF-8 text, upper-cased.
std::string leadingCharacters(const std::string& text, int count) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  int32_t end = u.length();
  if (U_SUCCESS(status)) {
    it->setText(u);
    int32_t pos = it->first();
    for (int i = 0; i < count; ++i) {
      int32_t next = it->next();
      if (next == icu::BreakIterator::DONE) break;
      pos = next;
    }
    end = pos;
  }
  icu::UnicodeString head(u, 0, end);
  head.toUpper(icu::Locale::getRoot());
  std::string out;
  head.toUTF8String(out);
  return out;
}

}  // namespace

std::string monogram(const Provider& provider) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : provider.name) {
    if (c == ' ' || c == '/' || c == '-') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  if (parts.empty()) return "?";
  if (parts.size() == 1) return leadingCharacters(parts[0], 2);
  return leadingCharacters(parts[0], 1) + leadingCharacters(parts[1], 1);
}

std::string logoAssetName(const Provider& provider) { return "provider." + provider.id; }

}  // namespace vindle::providers
