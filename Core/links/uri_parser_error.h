#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "clash/config_diagnostic.h"

namespace vindle {

// Why a share link could not be read: the kind with its payload. The import
// screens and the command line word it; what() is an English line for logs.
class URIParserError : public std::exception {
 public:
  enum class Kind {
    unsupportedScheme,     // first: the scheme
    unsupportedProtocol,   // first: display name, second: reason
    invalidFormat,         // first: detail for developers, never shown
    missingRequiredField,  // first: the field key as the reader names it
    emptyInput,
    invalidBase64,
    invalidJSON,
    invalidHost,
    invalidPort,
  };

  static URIParserError unsupportedScheme(std::string scheme) { return {Kind::unsupportedScheme, std::move(scheme)}; }
  static URIParserError unsupportedProtocol(std::string name, std::string reason) {
    return {Kind::unsupportedProtocol, std::move(name), std::move(reason)};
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
  const std::string& second() const { return second_; }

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
    return kind_ == other.kind_ && first_ == other.first_ && second_ == other.second_;
  }

 private:
  URIParserError(Kind kind, std::string first = {}, std::string second = {})
      : kind_(kind), first_(std::move(first)), second_(std::move(second)), description_(findingText()) {}
  std::string findingText() const;

  Kind kind_;
  std::string first_;
  std::string second_;
  std::string description_;
};

// The finding of a list's line that `error` refused: a link's own, or the
// text of another failure as it came.
ConfigDiagnostic refusedLineFinding(const std::exception& error, std::string path);

}  // namespace vindle
