#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "clash/config_diagnostic.h"
#include "links/scheme_detection.h"

namespace vindle {

// Why a share link could not be read: the kind with its payload. The import
// screens and the command line word it; what() is an English line for logs.
class URIParserError : public std::exception {
 public:
  enum class Kind {
    unsupportedScheme,     // first: the scheme
    unsupportedProtocol,   // first: display name; the refusal, or an older build's stored reason
    invalidFormat,         // first: detail for developers, never shown
    missingRequiredField,  // first: the field key as the reader names it
    emptyInput,
    invalidBase64,
    invalidJSON,
    invalidHost,
    invalidPort,
  };

  static URIParserError unsupportedScheme(std::string scheme) { return {Kind::unsupportedScheme, std::move(scheme)}; }
  static URIParserError unsupportedProtocol(std::string name, SchemeRefusal refusal) {
    return {Kind::unsupportedProtocol, std::move(name), {}, refusal};
  }
  static URIParserError invalidFormat(std::string detail) { return {Kind::invalidFormat, std::move(detail)}; }
  static URIParserError missingRequiredField(std::string key) { return {Kind::missingRequiredField, std::move(key)}; }
  static URIParserError emptyInput() { return {Kind::emptyInput}; }
  static URIParserError invalidBase64() { return {Kind::invalidBase64}; }
  static URIParserError invalidJSON() { return {Kind::invalidJSON}; }
  static URIParserError invalidHost() { return {Kind::invalidHost}; }
  static URIParserError invalidPort() { return {Kind::invalidPort}; }

  Kind kind() const { return kind_; }
  // The payload: scheme, display name, detail or field key; empty for the
  // cases without one.
  const std::string& first() const { return first_; }
  // Why a known protocol is refused (unsupportedProtocol); nothing for the
  // other cases and for a finding an older build stored with its reason in
  // words, which storedReason() then holds as it was kept.
  std::optional<SchemeRefusal> refusal() const { return refusal_; }
  const std::string& storedReason() const { return storedReason_; }

  // The word a finding uses for a field key ("psk" reads "pre-shared key").
  static std::string fieldDisplayName(std::string_view key);
  // A stable name of the case ("invalidPort") for logs and JSON output.
  static const char* kindName(Kind kind);

  // The finding of a list's line this error refused, at `path`; and the error
  // such a finding carries (nothing for a finding of another kind).
  ConfigDiagnostic finding(std::string path) const;
  static std::optional<URIParserError> ofFinding(const ConfigDiagnostic& finding);

  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const URIParserError& other) const {
    return kind_ == other.kind_ && first_ == other.first_ && refusal_ == other.refusal_ &&
           storedReason_ == other.storedReason_;
  }

 private:
  URIParserError(Kind kind, std::string first = {}, std::string storedReason = {},
                 std::optional<SchemeRefusal> refusal = std::nullopt)
      : kind_(kind),
        first_(std::move(first)),
        storedReason_(std::move(storedReason)),
        refusal_(refusal),
        description_(findingText()) {}
  std::string findingText() const;
  std::string reasonForLog() const;

  Kind kind_;
  std::string first_;
  std::string storedReason_;
  std::optional<SchemeRefusal> refusal_;
  std::string description_;
};

// The finding of a list's line that `error` refused: a link's own, or the
// text of another failure as it came.
ConfigDiagnostic refusedLineFinding(const std::exception& error, std::string path);

}  // namespace vindle
