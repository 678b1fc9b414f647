#pragma once

// The text functions every share-link reader shares: query maps, host and port,
// user info, parameter aliases and the AmneziaWG settings text.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "links/uri_parser_error.h"
#include "support/json.h"

namespace vindle {

// Link parameters: unique keys in the order they were first met.
class QueryParameters {
 public:
  using Pair = std::pair<std::string, std::string>;

  // Sets `key`; a key already present keeps its place and takes the new value.
  void set(std::string key, std::string value);
  // Adds `key` only when it is not present yet.
  void setIfAbsent(std::string key, std::string value);

  const std::string* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::optional<std::string> value(std::string_view key) const;

  bool empty() const { return pairs_.empty(); }
  size_t size() const { return pairs_.size(); }
  std::vector<Pair>::const_iterator begin() const { return pairs_.begin(); }
  std::vector<Pair>::const_iterator end() const { return pairs_.end(); }

 private:
  // Links carry a handful of parameters: a linear search serves them best. The
  // index is built only for long parameter lists.
  static constexpr size_t kIndexThreshold = 16;
  size_t position(std::string_view key) const;

  std::vector<Pair> pairs_;
  std::unordered_map<std::string, size_t> index_;
};

struct HostPort {
  std::string host;
  std::int64_t port = 0;  // 0 when the text has none
};

namespace URIParser {

// The text before the first "?" and the parameters after it. A query that is
// itself base64 of text with "=" is decoded first.
std::pair<std::string, QueryParameters> splitQuery(std::string_view text);

// "&amp;" forms are undone, the text is split at "&", keys stay as written and
// values are percent-decoded when they decode. A later key replaces an earlier.
QueryParameters parseQuery(std::string_view query);

// "host:port", "[v6]:port", "host" or a bare IPv6 literal. Throws invalidHost
// for an empty host before ":" and invalidPort for an empty or non-numeric port.
HostPort splitHostPort(std::string_view text);

// Splits at the first ":"; each part absent when empty.
std::pair<std::optional<std::string>, std::optional<std::string>> splitUserInfo(const std::optional<std::string>& text);

// The first non-empty value among `keys`, compared without regard to case.
std::optional<std::string> queryValue(const QueryParameters& parameters, std::initializer_list<std::string_view> keys);

// The text unless it is absent, empty or exactly "none".
std::optional<std::string> valueUnlessNone(const std::optional<std::string>& text);

// The first of `keys` whose value is a non-empty string, or a number (booleans
// included, as "1" and "0") given as its decimal text.
std::optional<std::string> jsonString(const Json& object, std::initializer_list<std::string_view> keys);

// Key pairs with lower-cased keys, in the map's order.
std::vector<std::pair<std::string, std::string>> lowercasedKeyPairs(const QueryParameters& parameters);
// A map of pairs in which the first pair of a key wins.
QueryParameters dictionaryKeepingFirst(const std::vector<std::pair<std::string, std::string>>& pairs);

std::vector<std::string> stringsFromPieces(const std::vector<std::string_view>& pieces);

// The AmneziaWG junk-packet and header settings of a map with lower-cased keys
// as one JSON object of strings ({"jc":"4","jmin":"40"}); nothing when no key
// has a usable value. Values that are not numbers are left out.
std::optional<std::string> amneziaWGSettingsJSON(const QueryParameters& lowercasedParameters);

}  // namespace URIParser

namespace links {
// True when the value, lower-cased, is "1", "true" or "yes".
bool readsTrue(const std::string* value);
// True as soon as one of `keys` (exact) reads true.
bool flag(const QueryParameters& parameters, std::initializer_list<std::string_view> keys);
// Percent-decodes; nothing when an escape is malformed or the text is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);
}  // namespace links

}  // namespace vindle
