#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle {

struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;  // absent for "key" without "="
  bool operator==(const URLQueryItem&) const = default;
};

struct URLParseOptions {
  // Share links often carry unencoded base64 ("/", "+", "=") in the user info.
  // With this set the user info runs to the last "@" before the first "?" or
  // "#", so "ss://a/b=@host:1" keeps "a/b=" as its user. Without it the
  // authority ends at the first "/", "?" or "#" as URLs define.
  bool lenientUserInfo = false;
};

// The parts of a URL, kept percent-encoded as written; the accessors without
// the prefix decode them.
struct URLComponents {
  std::string scheme;  // as written; compare case-insensitively
  bool hasAuthority = false;
  std::optional<std::string> percentEncodedUser;
  std::optional<std::string> percentEncodedPassword;
  std::string percentEncodedHost;  // IPv6 literals without their brackets
  bool hostIsIPv6Literal = false;
  std::optional<std::int64_t> port;  // absent when not written or written empty
  std::string percentEncodedPath;
  std::optional<std::string> percentEncodedQuery;
  std::optional<std::string> percentEncodedFragment;

  std::optional<std::string> user() const;
  std::optional<std::string> password() const;
  std::string host() const;
  std::string path() const;
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;

  // Query items in order, duplicates kept. "+" stays "+" unless `plusAsSpace`.
  // Empty pieces ("a=1&&b=2") are skipped.
  std::vector<URLQueryItem> queryItems(bool plusAsSpace = false) const;
  // The value of the first item named `name` (exact match).
  std::optional<std::string> queryValue(std::string_view name, bool plusAsSpace = false) const;

  // "host" or "[v6]" followed by ":port" when a port is set.
  std::string hostAndPort() const;
  // Reassembles the URL from its encoded parts.
  std::string string() const;
};

// Parses an absolute URL ("scheme:" required). Returns nullopt with a reason in
// `error` for a missing scheme, an unclosed "[", or a port that is not digits.
std::optional<URLComponents> parseURL(std::string_view text, URLParseOptions options = {},
                                      std::string* error = nullptr);

// Decodes %XX escapes. nullopt for a malformed escape or a result that is not
// valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace = false);
// Decodes what it can and keeps malformed escapes as written. Never fails.
std::string percentDecodeLenient(std::string_view text, bool plusAsSpace = false);
// Escapes every byte outside the unreserved set (ALPHA DIGIT - . _ ~) and `keep`.
std::string percentEncode(std::string_view text, std::string_view keep = {});

bool isValidUTF8(std::string_view text);
bool isIPv4Literal(std::string_view text);
bool isIPv6Literal(std::string_view text);  // without brackets; a "%zone" suffix is allowed

// A host as it stands before ":port" in an authority or an endpoint: a host
// holding ':' (an IPv6 address) in brackets unless it has them already.
std::string bracketedHost(std::string_view host);

}  // namespace vindle
