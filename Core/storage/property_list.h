#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/date.h"

namespace vindle::storage {

// A property-list value as the settings suite and the credential file hold it.
struct PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::map<std::string, PlistValue>;
struct PlistData {
  std::string bytes;
  bool operator==(const PlistData&) const = default;
};

struct PlistValue {
  std::variant<bool, std::int64_t, double, std::string, Date, PlistData, PlistArray, PlistDict> value;

  PlistValue() : value(false) {}
  template <typename T>
  PlistValue(T v) : value(std::move(v)) {}  // NOLINT: implicit on purpose
  PlistValue(int v) : value(std::int64_t{v}) {}
  PlistValue(const char* v) : value(std::string(v)) {}

  template <typename T>
  const T* get() const { return std::get_if<T>(&value); }
  bool operator==(const PlistValue&) const = default;
};

// Parses an XML or binary property list whose root is a dictionary.
std::optional<PlistDict> parsePropertyListDictionary(std::string_view bytes);
// Writes an XML property list.
std::string writePropertyListXML(const PlistDict& dict);
// writePropertyListXML of the same entries as PlistData values, without
// building those values first (a credentials file may hold tens of thousands).
std::string writeDataDictionaryXML(const std::map<std::string, std::string>& entries);
// Reads back, in time linear in its size, a text in exactly the form
// writeDataDictionaryXML writes for keys of printable ASCII: what
// parsePropertyListDictionary gives for it, as bytes. Nothing for any other
// text (another layout, a binary list, keys out of order), which the general
// reader then reads; its dictionaries cost time quadratic in their items.
std::optional<std::map<std::string, std::string>> readDataDictionaryXML(std::string_view text);

}  // namespace vindle::storage
