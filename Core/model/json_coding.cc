#include "model/json_coding.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vindle {

namespace {
// Years 0001 to 9999: the span the ISO 8601 form writes with four digits and
// reads back.
constexpr double kEarliestUnixSeconds = -62135596800.0;
constexpr double kLatestUnixSeconds = 253402300799.0;

std::string describe(DecodingError::Kind kind, const std::string& path, const std::string& detail) {
  std::string out = path.empty() ? std::string("(top level)") : path;
  out += ": ";
  out += decodingErrorKindName(kind);
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  return out;
}
}  // namespace

DecodingError::DecodingError(Kind k, std::string p, std::string d)
    : std::runtime_error(describe(k, p, d)), kind(k), path(std::move(p)), detail(std::move(d)) {}

std::string_view decodingErrorKindName(DecodingError::Kind kind) {
  switch (kind) {
    case DecodingError::Kind::keyNotFound: return "key not found";
    case DecodingError::Kind::valueNotFound: return "value not found";
    case DecodingError::Kind::typeMismatch: return "type mismatch";
    case DecodingError::Kind::dataCorrupted: return "data corrupted";
  }
  return "decoding error";
}

std::string codingPathJoin(std::string_view parent, std::string_view key) {
  std::string out(parent);
  if (!out.empty()) out.push_back('.');
  out += key;
  return out;
}

std::string codingPathIndex(std::string_view parent, size_t index) {
  std::string out(parent);
  out += '[';
  out += std::to_string(index);
  out += ']';
  return out;
}

std::string_view jsonTypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "unknown";
  }
}

void throwTypeMismatch(std::string_view path, std::string_view expected, const Json& found) {
  std::string detail = "expected ";
  detail += expected;
  detail += ", found ";
  detail += jsonTypeName(found);
  throw DecodingError(DecodingError::Kind::typeMismatch, std::string(path), std::move(detail));
}

void throwDataCorrupted(std::string_view path, std::string detail) {
  throw DecodingError(DecodingError::Kind::dataCorrupted, std::string(path), std::move(detail));
}

std::string decodeString(const Json& value, std::string_view path) {
  if (!value.is_string()) throwTypeMismatch(path, "string", value);
  return value.get<std::string>();
}

std::int64_t decodeInt(const Json& value, std::string_view path) {
  switch (value.type()) {
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throwDataCorrupted(path, "number does not fit in a 64-bit integer");
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      // 443.0 is the integer 443; 1.5 is not an integer.
      double d = value.get<double>();
      if (!std::isfinite(d) || d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        throwDataCorrupted(path, "number is not a 64-bit integer");
      return static_cast<std::int64_t>(d);
    }
    default: throwTypeMismatch(path, "integer", value);
  }
}

bool decodeBool(const Json& value, std::string_view path) {
  if (!value.is_boolean()) throwTypeMismatch(path, "boolean", value);
  return value.get<bool>();
}

double decodeDouble(const Json& value, std::string_view path) {
  if (!value.is_number()) throwTypeMismatch(path, "number", value);
  double d = value.get<double>();
  if (!std::isfinite(d)) throwDataCorrupted(path, "number is not finite");
  return d;
}

Uuid decodeUuid(const Json& value, std::string_view path) {
  if (!value.is_string()) throwTypeMismatch(path, "string", value);
  auto id = Uuid::parse(value.get_ref<const std::string&>());
  if (!id) throwDataCorrupted(path, "attempted to decode UUID from invalid UUID string");
  return *id;
}

Date decodeDate(const Json& value, std::string_view path, DateStrategy dates) {
  switch (dates) {
    case DateStrategy::iso8601: {
      if (!value.is_string()) throwTypeMismatch(path, "string", value);
      auto date = parseISO8601(value.get_ref<const std::string&>());
      if (!date) throwDataCorrupted(path, "expected date string to be ISO8601-formatted");
      return *date;
    }
    case DateStrategy::referenceSeconds: {
      Date date = Date::fromReferenceSeconds(decodeDouble(value, path));
      // A date outside years 1 to 9999 could not be stored in the ISO form
      // and read back, which would make the whole stored list unreadable.
      if (date.unixSeconds() < kEarliestUnixSeconds || date.unixSeconds() >= kLatestUnixSeconds + 1)
        throwDataCorrupted(path, "date outside the years 1 to 9999");
      return date;
    }
  }
  throwDataCorrupted(path, "unknown date form");
}

Json encodeDate(Date date, DateStrategy dates) {
  switch (dates) {
    case DateStrategy::iso8601: {
      double unix = std::clamp(date.unixSeconds(), kEarliestUnixSeconds, kLatestUnixSeconds);
      if (!std::isfinite(unix)) unix = 0;
      return formatISO8601(Date::fromUnixSeconds(unix));
    }
    case DateStrategy::referenceSeconds: return date.referenceSeconds();
  }
  return nullptr;
}

KeyedReader::KeyedReader(const Json& object, std::string_view path, DateStrategy dates)
    : object_(object), path_(path), dates_(dates) {
  if (!object.is_object()) throwTypeMismatch(path, "object", object);
}

const Json* KeyedReader::find(std::string_view key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& KeyedReader::requiredValue(std::string_view key) const {
  auto it = object_.find(key);
  if (it == object_.end())
    throw DecodingError(DecodingError::Kind::keyNotFound, pathOf(key), "no value for the key");
  if (it->is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, pathOf(key), "expected a value, found null");
  return *it;
}

}  // namespace vindle
