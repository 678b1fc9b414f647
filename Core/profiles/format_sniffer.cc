#include "profiles/format_sniffer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <vector>

#include "clash/yaml_reader.h"
#include "links/base64_url.h"
#include "links/link_text.h"
#include "links/scheme_detection.h"
#include "support/json.h"
#include "support/named_value.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::profiles {

namespace {

constexpr std::array<std::string_view, 7> kFormatNames = {"singbox", "clash", "surgeINI", "wireguardConf",
                                                          "uriList", "base64URIList", "unknown"};
constexpr std::array<std::string_view, 6> kClashKeys = {"proxies",         "proxy-groups",   "rules",
                                                        "proxy-providers", "rule-providers", "sub-rules"};
constexpr std::array<std::string_view, 4> kSections = {"[general]", "[rule]", "[proxy]", "[proxy group]"};

// Character classes over code points.
bool isSpaceOrLineEnd(UChar32 c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}
bool isSpace(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }
bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool isBlank(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

template <typename Pred>
std::string_view trimmed(std::string_view text, Pred pred) {
  auto data = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(data, next, length, c);
    if (c < 0 || !pred(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(data, start, prev, c);
    if (c < 0 || !pred(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

template <typename Pred>
bool containsCodePoint(std::string_view text, Pred pred) {
  auto data = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c >= 0 && pred(c)) return true;
  }
  return false;
}

// Lines at LF or CRLF, empty pieces dropped.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

bool isLinkList(std::string_view text) {
  for (auto line : lines(text)) {
    std::string_view l = trimmed(line, isSpace);
    // A scheme is a short word: look no further into the line for its end.
    size_t separator = l.substr(0, 24).find("://");
    if (separator != std::string_view::npos && serverLinkProtocol(ascii::toLower(l.substr(0, separator))))
      return true;
  }
  return false;
}

// False only for text the YAML reader cannot read as a mapping: no flow
// collection, and every ':' and '?' followed by a visible ASCII character, so
// none is a value or key indicator (those need a blank, a line break or the
// end after them outside flow collections). A base64 blob or a list of share
// links skips the parse this way.
bool mayHoldMapping(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{' || c == '[') return true;
    if (c != ':' && c != '?') continue;
    if (i + 1 == text.size()) return true;
    unsigned char next = static_cast<unsigned char>(text[i + 1]);
    if (next <= 0x20 || next >= 0x7f) return true;
  }
  return false;
}

// The sniff; `links` receives a base64 link list decoded when it is one.
SourceFormat sniffed(std::string_view input, std::optional<std::string>* links) {
  if (input.size() > static_cast<size_t>(INT32_MAX) || !isValidUTF8(input)) return SourceFormat::unknown;
  std::string_view text = trimmed(input, isSpaceOrLineEnd);
  if (text.empty()) return SourceFormat::unknown;
  if (text.front() == '{') {
    if (auto json = parseJSON(text); json && json->is_object() && json->contains("outbounds"))
      return SourceFormat::singbox;
  }
  if (mayHoldMapping(text)) {
    if (auto read = yaml::read(text); read.status == yaml::ReadResult::Status::document && read.root &&
                                      read.root->isMapping()) {
      for (const auto& [key, value] : read.root->pairs()) {
        if (!key || !key->isScalar()) continue;
        for (auto name : kClashKeys)
          if (key->text == name) return SourceFormat::clash;
      }
    }
  }
  auto all = lines(text);
  for (auto line : all) {
    std::string_view l = trimmed(line, isSpace);
    for (auto section : kSections)
      if (ascii::equalsIgnoringCase(l, section)) return SourceFormat::surgeINI;
  }
  for (auto line : all) {
    std::string_view t = trimmed(line, isSpace);
    if (t.empty() || t.front() == '#' || t.front() == ';') continue;
    if (ascii::equalsIgnoringCase(t, "[interface]")) return SourceFormat::wireguardConf;
    break;
  }
  if (isLinkList(text)) return SourceFormat::uriList;
  if (auto decoded = decodeBase64URLData(text); decoded && isValidUTF8(*decoded) && isLinkList(*decoded)) {
    if (links) *links = std::move(decoded);
    return SourceFormat::base64URIList;
  }
  return SourceFormat::unknown;
}

}  // namespace

VINDLE_ENUM_NAMES(SourceFormat, kFormatNames, rawValue, sourceFormatFromRawValue)

SourceFormat ConfigSourceSniffer::sniff(std::string_view text) { return sniffed(text, nullptr); }

ConfigSourceSniffer::Sniffed ConfigSourceSniffer::sniffDecoding(std::string_view text) {
  Sniffed out;
  out.format = sniffed(text, &out.decodedLinks);
  return out;
}

InputKind ConfigSourceSniffer::inputKind(std::string_view input) {
  std::string_view text = trimmed(input, isSpaceOrLineEnd);
  if (text.empty()) return InputKind::unusable;
  if (containsCodePoint(text, isLineBreak)) return InputKind::document;
  bool hasScheme = text.find("://") != std::string_view::npos;
  if (sniff(text) != SourceFormat::unknown && !hasScheme) return InputKind::document;
  if (!hasScheme) return InputKind::unusable;
  if (containsCodePoint(text, isBlank)) return InputKind::unusable;
  return InputKind::link;
}

std::optional<std::string> ConfigSourceSniffer::uriListText(std::string_view text, SourceFormat format) {
  if (format == SourceFormat::uriList) return std::string(text);
  if (format != SourceFormat::base64URIList) return std::nullopt;
  auto decoded = decodeBase64URLData(trimmed(text, isSpaceOrLineEnd));
  if (!decoded || !isValidUTF8(*decoded)) return std::nullopt;
  return decoded;
}

bool ConfigSourceSniffer::opensWithProfileKey(std::string_view text) {
  for (auto line : lines(text))
    for (auto name : kClashKeys)
      if (line.starts_with(name) && line.substr(name.size()).starts_with(":")) return true;
  return false;
}

}  // namespace vindle::profiles
