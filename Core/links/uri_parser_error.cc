#include "links/uri_parser_error.h"

#include "links/link_text.h"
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

std::string URIParserError::errorDescription() const {
  switch (kind_) {
    case Kind::unsupportedScheme:
      return "Unrecognized link type \u201C" + first_ + "\u201D.";
    case Kind::unsupportedProtocol:
      return first_ + " isn't supported. " + second_;
    case Kind::invalidFormat:
      return "This server link is incomplete or malformed.";
    case Kind::missingRequiredField:
      return "This server link is missing its " + fieldDisplayName(first_) + ".";
    case Kind::emptyInput:
      return "This doesn't look like a server link.";
    case Kind::invalidBase64:
      return "This server link is corrupted (invalid encoding).";
    case Kind::invalidJSON:
      return "This server link contains invalid data.";
    case Kind::invalidHost:
      return "This server link has no valid address.";
    case Kind::invalidPort:
      return "This server link has no valid port.";
  }
  return {};
}

std::string URIParserError::recoverySuggestion() const {
  switch (kind_) {
    case Kind::unsupportedScheme:
      return "Double-check you copied the whole link, or add this server manually.";
    case Kind::unsupportedProtocol:
      return "Pick a server that uses a supported protocol, or add it manually.";
    case Kind::invalidFormat:
    case Kind::invalidBase64:
    case Kind::invalidJSON:
      return "Re-copy the link from its source and try again.";
    case Kind::missingRequiredField:
    case Kind::invalidHost:
    case Kind::invalidPort:
      return "Ask your provider for a complete link, or enter the details manually.";
    case Kind::emptyInput:
      return "Scan or paste a link that starts with a protocol like ss://, vmess://, or vless://.";
  }
  return {};
}

const char* URIParserError::kindName(Kind kind) {
  switch (kind) {
    case Kind::unsupportedScheme: return "unsupportedScheme";
    case Kind::unsupportedProtocol: return "unsupportedProtocol";
    case Kind::invalidFormat: return "invalidFormat";
    case Kind::missingRequiredField: return "missingRequiredField";
    case Kind::emptyInput: return "emptyInput";
    case Kind::invalidBase64: return "invalidBase64";
    case Kind::invalidJSON: return "invalidJSON";
    case Kind::invalidHost: return "invalidHost";
    case Kind::invalidPort: return "invalidPort";
  }
  return "";
}

}  // namespace vindle
