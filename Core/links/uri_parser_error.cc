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

}  // namespace

// What the link gave shows with its control characters made visible: a NUL
// would end what() early.
std::string URIParserError::findingText() const {
  switch (kind_) {
    case Kind::unsupportedScheme: return "Unrecognized link type \u201C" + visibleControls(first_) + "\u201D.";
    case Kind::unsupportedProtocol: return visibleControls(first_) + " isn't supported. " + visibleControls(second_);
    case Kind::missingRequiredField:
      return "This server link is missing its " + visibleControls(fieldDisplayName(first_)) + ".";
    default: return textsOf(kind_).description;
  }
}

const char* URIParserError::kindName(Kind kind) { return textsOf(kind).name; }

ConfigDiagnostic URIParserError::finding(std::string path) const {
  return {.severity = ConfigDiagnostic::Severity::warning,
          .kind = ConfigDiagnostic::Kind::shareLinkRefused,
          .name = first_,
          .value = kindName(kind_),
          .other = second_,
          .path = std::move(path)};
}

std::optional<URIParserError> URIParserError::ofFinding(const ConfigDiagnostic& finding) {
  if (finding.kind != ConfigDiagnostic::Kind::shareLinkRefused) return std::nullopt;
  for (const auto& row : kKindTexts)
    if (finding.value == row.name) return URIParserError(row.kind, finding.name, finding.other);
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
