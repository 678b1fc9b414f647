#pragma once

// Keyed JSON coding shared by the model records.
//
// Readers follow one set of rules: a null reads like a missing key, keys a
// record does not define are ignored, and a value of the wrong JSON type fails
// the record with a DecodingError naming the key path. Writers leave absent
// optional fields out (never a null) and insert keys in field order; the
// caller's JSONStyle decides whether the stored text sorts them.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/date.h"
#include "support/json.h"
#include "support/uuid.h"

namespace vindle {

// How a document carries its dates. The settings store writes ISO 8601 with
// whole seconds; documents written without a date form carry seconds since the
// 2001 reference date as a JSON number.
enum class DateStrategy {
  iso8601,
  referenceSeconds,
};

struct DecodingError : std::runtime_error {
  enum class Kind {
    keyNotFound,    // a required key is missing
    valueNotFound,  // a required key holds null
    typeMismatch,   // a value of another JSON type
    dataCorrupted,  // the right type but not a valid value (unknown keyword, bad UUID, ...)
  };

  DecodingError(Kind kind, std::string path, std::string detail);

  Kind kind;
  std::string path;    // "members[0].port"; empty for the top level
  std::string detail;  // why, without the path
};

std::string_view decodingErrorKindName(DecodingError::Kind kind);

// Path text of a member key or an array index below `parent`.
std::string codingPathJoin(std::string_view parent, std::string_view key);
std::string codingPathIndex(std::string_view parent, size_t index);

// Name of the JSON type of `value` ("string", "integer", "null", ...).
std::string_view jsonTypeName(const Json& value);

[[noreturn]] void throwTypeMismatch(std::string_view path, std::string_view expected, const Json& found);
[[noreturn]] void throwDataCorrupted(std::string_view path, std::string detail);

// Scalar readers; each throws DecodingError (typeMismatch or dataCorrupted).
std::string decodeString(const Json& value, std::string_view path);
// A JSON integer, or a number with no fraction that fits in 64 bits.
std::int64_t decodeInt(const Json& value, std::string_view path);
bool decodeBool(const Json& value, std::string_view path);
double decodeDouble(const Json& value, std::string_view path);
Uuid decodeUuid(const Json& value, std::string_view path);
Date decodeDate(const Json& value, std::string_view path, DateStrategy dates);

Json encodeDate(Date date, DateStrategy dates);

// Value coding by type. Records provide
//   static T decode(const Json&, std::string_view path, DateStrategy)
//   Json toJSON(DateStrategy) const
// and enumerations specialise JSONCoder themselves.
template <class T, class = void>
struct JSONCoder {
  static T decode(const Json& value, std::string_view path, DateStrategy dates) {
    return T::decode(value, path, dates);
  }
  static Json encode(const T& value, DateStrategy dates) { return value.toJSON(dates); }
};

template <>
struct JSONCoder<std::string> {
  static std::string decode(const Json& v, std::string_view path, DateStrategy) { return decodeString(v, path); }
  static Json encode(const std::string& v, DateStrategy) { return v; }
};
template <>
struct JSONCoder<std::int64_t> {
  static std::int64_t decode(const Json& v, std::string_view path, DateStrategy) { return decodeInt(v, path); }
  static Json encode(std::int64_t v, DateStrategy) { return v; }
};
template <>
struct JSONCoder<bool> {
  static bool decode(const Json& v, std::string_view path, DateStrategy) { return decodeBool(v, path); }
  static Json encode(bool v, DateStrategy) { return v; }
};
template <>
struct JSONCoder<double> {
  static double decode(const Json& v, std::string_view path, DateStrategy) { return decodeDouble(v, path); }
  static Json encode(double v, DateStrategy) { return v; }
};
template <>
struct JSONCoder<Uuid> {
  static Uuid decode(const Json& v, std::string_view path, DateStrategy) { return decodeUuid(v, path); }
  static Json encode(const Uuid& v, DateStrategy) { return v.string(); }
};
template <>
struct JSONCoder<Date> {
  static Date decode(const Json& v, std::string_view path, DateStrategy dates) { return decodeDate(v, path, dates); }
  static Json encode(Date v, DateStrategy dates) { return encodeDate(v, dates); }
};

template <class T>
struct JSONCoder<std::vector<T>> {
  static std::vector<T> decode(const Json& v, std::string_view path, DateStrategy dates) {
    if (!v.is_array()) throwTypeMismatch(path, "array", v);
    std::vector<T> out;
    out.reserve(v.size());
    size_t i = 0;
    for (const auto& item : v) out.push_back(JSONCoder<T>::decode(item, codingPathIndex(path, i++), dates));
    return out;
  }
  static Json encode(const std::vector<T>& v, DateStrategy dates) {
    Json::array_t out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(JSONCoder<T>::encode(item, dates));
    return Json(std::move(out));
  }
};

// Maps are written with their keys in byte order, so the text is stable
// whatever order the source document used.
template <class T>
struct JSONCoder<std::map<std::string, T>> {
  static std::map<std::string, T> decode(const Json& v, std::string_view path, DateStrategy dates) {
    if (!v.is_object()) throwTypeMismatch(path, "object", v);
    std::map<std::string, T> out;
    for (const auto& [key, item] : v.items()) out[key] = JSONCoder<T>::decode(item, codingPathJoin(path, key), dates);
    return out;
  }
  static Json encode(const std::map<std::string, T>& v, DateStrategy dates) {
    // Keys of a map are unique: the object is built without searching it.
    Json::object_t out;
    out.reserve(v.size());
    for (const auto& [key, item] : v) out.emplace_back(key, JSONCoder<T>::encode(item, dates));
    return Json(std::move(out));
  }
};

// Reads the members of one JSON object.
class KeyedReader {
 public:
  // Throws typeMismatch when `object` is not a JSON object.
  KeyedReader(const Json& object, std::string_view path, DateStrategy dates);

  // The value under `key`, or null when the key is missing or holds null.
  const Json* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::string pathOf(std::string_view key) const { return codingPathJoin(path_, key); }
  const std::string& path() const { return path_; }
  DateStrategy dates() const { return dates_; }

  // Missing key: keyNotFound; null: valueNotFound.
  template <class T>
  T required(std::string_view key) const {
    return JSONCoder<T>::decode(requiredValue(key), pathOf(key), dates_);
  }
  // Missing or null: nullopt.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    return JSONCoder<T>::decode(*v, pathOf(key), dates_);
  }
  // Missing or null: `fallback`.
  template <class T>
  T value(std::string_view key, T fallback) const {
    const Json* v = find(key);
    if (!v) return fallback;
    return JSONCoder<T>::decode(*v, pathOf(key), dates_);
  }

  const Json& requiredValue(std::string_view key) const;

 private:
  const Json& object_;
  std::string path_;
  DateStrategy dates_;
};

// Writes the members of one JSON object in call order. The members are
// gathered first and the object is built once: an ordered object copies its
// members (values included) each time it grows, which for a record holding a
// long list meant copying the whole list.
class KeyedWriter {
 public:
  explicit KeyedWriter(DateStrategy dates) : dates_(dates) {}

  template <class T>
  void put(const char* key, const T& value) {
    member(key) = JSONCoder<T>::encode(value, dates_);
  }
  // Absent values leave no key.
  template <class T>
  void putIfPresent(const char* key, const std::optional<T>& value) {
    if (value) member(key) = JSONCoder<T>::encode(*value, dates_);
  }
  void putJSON(const char* key, Json value) { member(key) = std::move(value); }

  DateStrategy dates() const { return dates_; }
  Json take() {
    Json::object_t object;
    object.reserve(members_.size());
    for (auto& [key, value] : members_) object.emplace_back(std::move(key), std::move(value));
    members_.clear();
    return Json(std::move(object));
  }

 private:
  // A key written again keeps its first place and takes the new value.
  Json& member(const char* key) {
    for (auto& [name, value] : members_)
      if (name == key) return value;
    return members_.emplace_back(key, Json()).second;
  }

  std::vector<std::pair<std::string, Json>> members_;
  DateStrategy dates_;
};

// A list of records whose bad entries are dropped: each failure is kept in
// `errors` (with its index in the path) and the good entries are returned in
// order. A value that is not an array fails as a whole.
template <class T>
std::vector<T> decodeListSkippingBad(const Json& value, DateStrategy dates, std::vector<DecodingError>* errors,
                                     std::string_view path = {}) {
  if (!value.is_array()) throwTypeMismatch(path, "array", value);
  std::vector<T> out;
  size_t i = 0;
  for (const auto& item : value) {
    try {
      out.push_back(JSONCoder<T>::decode(item, codingPathIndex(path, i), dates));
    } catch (const DecodingError& e) {
      if (errors) errors->push_back(e);
    }
    ++i;
  }
  return out;
}

// A list of records that fails as a whole at its first bad entry.
template <class T>
std::vector<T> decodeList(const Json& value, DateStrategy dates, std::string_view path = {}) {
  return JSONCoder<std::vector<T>>::decode(value, path, dates);
}

template <class T>
Json encodeList(const std::vector<T>& values, DateStrategy dates) {
  return JSONCoder<std::vector<T>>::encode(values, dates);
}

// Helper for enumerations with stored texts: specialise JSONCoder with this.
template <class E, std::string_view (*RawValue)(E), std::optional<E> (*FromRaw)(std::string_view)>
struct RawValueCoder {
  static E decode(const Json& v, std::string_view path, DateStrategy) {
    if (!v.is_string()) throwTypeMismatch(path, "string", v);
    const auto& text = v.get_ref<const std::string&>();
    if (auto e = FromRaw(text)) return *e;
    throwDataCorrupted(path, "not a valid value: \"" + text + "\"");
  }
  static Json encode(E e, DateStrategy) { return std::string(RawValue(e)); }
};

}  // namespace vindle
