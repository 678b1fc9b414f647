#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vindle {

// JSON values keep their members in insertion order; the writer sorts them when
// the stored form asks for it.
using Json = nlohmann::ordered_json;

struct JSONStyle {
  bool pretty = false;         // two-space indent, "key" : value, one member per line
  bool sortedKeys = false;     // members in byte order of their keys
  bool escapeSlashes = false;  // "/" written as "\/"
};

inline constexpr JSONStyle kCompactJSON{};
inline constexpr JSONStyle kStoredJSON{.pretty = true, .sortedKeys = true};

struct JSONEncodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes `value` byte-stably: the same value gives the same bytes on every run.
// Numbers: integers as integers; doubles that hold a whole number below 2^53 as
// integers, others in their shortest round-trip form. Strings are written as
// UTF-8 with only the escapes JSON requires; invalid UTF-8 becomes U+FFFD.
// Throws JSONEncodingError for NaN or an infinite number, which JSON cannot hold.
std::string writeJSON(const Json& value, JSONStyle style = kCompactJSON);

// The text writeJSON gives for `object` with its member `key` set to the array
// [item(0), ..., item(count - 1)]. `object` holds that member (any value: it
// is not read), so that it takes its place among the others. Each item is
// made, written and let go in turn: a long list never exists as one tree.
std::string writeJSONWithList(const Json& object, std::string_view key, size_t count,
                              const std::function<Json(size_t)>& item, JSONStyle style = kCompactJSON);

// Parses JSON text; nullopt (with a reason in `error` when given) on malformed
// input. Never throws.
std::optional<Json> parseJSON(std::string_view text, std::string* error = nullptr);
// The same, keeping only the named members of a top-level object: the
// others are read past without being built (a record's long server list when
// only its small members are wanted). Any other top-level value is returned
// whole.
std::optional<Json> parseJSONMembers(std::string_view text, const std::vector<std::string_view>& keys,
                                     std::string* error = nullptr);
// The same, with the member `inner` of the top-level member `outer` read
// past without being built (a configuration's long rule list when only its
// settings are wanted); everything else whole.
std::optional<Json> parseJSONWithout(std::string_view text, std::string_view outer, std::string_view inner,
                                     std::string* error = nullptr);

// The deepest array/object nesting of a JSON text, strings skipped (for callers
// that refuse deep documents before parsing them).
size_t jsonNestingDepth(std::string_view text);

// Each record's toJSON(), in the records' order, as one JSON array.
template <class Records>
Json jsonArrayOf(const Records& records) {
  Json out = Json::array();
  for (const auto& record : records) out.push_back(record.toJSON());
  return out;
}

// Lenient member reads: a member of another JSON type counts as missing, and
// so does every member of a value that is no object.
const Json* member(const Json& object, std::string_view key);
std::optional<std::string> stringMember(const Json& object, std::string_view key);
// An integer that fits int64 (no fractions, no larger unsigned value).
std::optional<std::int64_t> integerMember(const Json& object, std::string_view key);
std::optional<bool> boolMember(const Json& object, std::string_view key);
std::optional<double> numberMember(const Json& object, std::string_view key);
const Json* objectMember(const Json& object, std::string_view key);
const Json* arrayMember(const Json& object, std::string_view key);

}  // namespace vindle
