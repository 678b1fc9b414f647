#include "links/uri_parser_error.h"

#include <cstddef>
#include <iterator>

#include "links/link_text.h"
#include "support/named_value.h"
#include "support/terminal_text.h"
#include "support/text.h"

namespace vindle {

std::string URIParserError::fieldDisplayName(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"uuid", "user ID"},          {"psk", "pre-shared key"}, {"privatekey", "private key"},
      {"password", "password"},     {"auth", "credentials"},   {"server", "server address"},
      {"user", "username"},         {"port", "port"},          {"publickey", "peer public key"},
  };
  std::string lower = ascii::toLower(key);
  for (auto [k, shown] : kNames) {
    if (lower == k) return std::string(shown);
  }
  return std::string(key);
}

namespace {

// Each case's stable name and its finding text when that does not name its
// payload (else empty: findingText composes it).
struct KindTexts {
  URIParserError::Kind kind;
  const char* name;
  const char* description;
};
using K = URIParserError::Kind;
constexpr KindTexts kKindTexts[] = {
    {K::unsupportedScheme, "unsupportedScheme", ""},
    {K::unsupportedProtocol, "unsupportedProtocol", ""},
    {K::invalidFormat, "invalidFormat", "This server link is incomplete or malformed."},
    {K::missingRequiredField, "missingRequiredField", ""},
    {K::emptyInput, "emptyInput", "This doesn't look like a server link."},
    {K::invalidBase64, "invalidBase64", "This server link is corrupted (invalid encoding)."},
    {K::invalidJSON, "invalidJSON", "This server link contains invalid data."},
    {K::invalidHost, "invalidHost", "This server link has no valid address."},
    {K::invalidPort, "invalidPort", "This server link has no valid port."},
};
constexpr KindTexts kNoTexts{K::invalidFormat, "", ""};

constexpr bool oneRowPerCaseInOrder() {
  for (std::size_t i = 0; i < std::size(kKindTexts); ++i) {
    if (kKindTexts[i].kind != static_cast<K>(i)) return false;
  }
  return std::size(kKindTexts) == static_cast<std::size_t>(K::invalidPort) + 1;
}
static_assert(oneRowPerCaseInOrder(), "every case of URIParserError::Kind has its row, in declared order");

const KindTexts& textsOf(URIParserError::Kind kind) { return rowWith(kKindTexts, &KindTexts::kind, kind, kNoTexts); }

// The log line's words for each refusal, after the display name when the
// refusal names it.
struct RefusalLogWords {
  SchemeRefusal refusal;
  bool namesIt;
  const char* words;
};
constexpr RefusalLogWords kRefusalLogWords[] = {
    {SchemeRefusal::unsupportedYet, true, " isn't supported yet."},
    {SchemeRefusal::unrecognized, false, "Vindle Proxy doesn't recognize this link type."},
};
static_assert(std::size(kRefusalLogWords) == kSchemeRefusals.size(), "every refusal has its log words");
constexpr RefusalLogWords kNoLogWords{SchemeRefusal::unrecognized, false, ""};

}  // namespace

// The log line's reason of a refused protocol: its refusal, or the words an
// older build kept.
std::string URIParserError::reasonForLog() const {
  if (!refusal_) return visibleControls(storedReason_);
  const auto& words = rowWith(kRefusalLogWords, &RefusalLogWords::refusal, *refusal_, kNoLogWords);
  return (words.namesIt ? visibleControls(first_) : std::string()) + words.words;
}

// What the link gave shows with its control characters made visible: a NUL
// would end what() early.
std::string URIParserError::findingText() const {
  switch (kind_) {
    case Kind::unsupportedScheme: return "Unrecognized link type \u201C" + visibleControls(first_) + "\u201D.";
    case Kind::unsupportedProtocol: return visibleControls(first_) + " isn't supported. " + reasonForLog();
    case Kind::missingRequiredField:
      return "This server link is missing its " + visibleControls(fieldDisplayName(first_)) + ".";
    default: return textsOf(kind_).description;
  }
}

const char* URIParserError::kindName(Kind kind) { return textsOf(kind).name; }

// A refusal keeps its name in the finding's `other`; an older build kept its
// reason there in words, which reads back as it was kept.
ConfigDiagnostic URIParserError::finding(std::string path) const {
  return {.severity = ConfigDiagnostic::Severity::warning,
          .kind = ConfigDiagnostic::Kind::shareLinkRefused,
          .name = first_,
          .value = kindName(kind_),
          .other = refusal_ ? std::string(schemeRefusalName(*refusal_)) : storedReason_,
          .path = std::move(path)};
}

std::optional<URIParserError> URIParserError::ofFinding(const ConfigDiagnostic& finding) {
  if (finding.kind != ConfigDiagnostic::Kind::shareLinkRefused) return std::nullopt;
  for (const auto& row : kKindTexts) {
    if (finding.value != row.name) continue;
    if (row.kind != Kind::unsupportedProtocol) return URIParserError(row.kind, finding.name, finding.other);
    if (auto refusal = schemeRefusalNamed(finding.other)) return URIParserError(row.kind, finding.name, {}, refusal);
    return URIParserError(row.kind, finding.name, finding.other);
  }
  return std::nullopt;
}

ConfigDiagnostic refusedLineFinding(const std::exception& error, std::string path) {
  if (auto* link = dynamic_cast<const URIParserError*>(&error)) return link->finding(std::move(path));
  return {.severity = ConfigDiagnostic::Severity::warning,
          .kind = ConfigDiagnostic::Kind::described,
          .value = error.what(),
          .path = std::move(path)};
}

}  // namespace vindle
