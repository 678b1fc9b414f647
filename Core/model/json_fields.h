#pragma once

// A record's keyed JSON coding from one table of its fields, so that its
// writer and its reader cannot drift apart. The table lists the fields in the
// order they are written and read (a reader fails at the first bad key):
//
//   const auto kFields = std::tuple{json_fields::required("name", &Rec::name),
//                                   json_fields::defaulted("port", &Rec::port, std::int64_t(80)),
//                                   json_fields::optional("note", &Rec::note)};
//   Json Rec::toJSON() const { return json_fields::write(*this, DateStrategy::iso8601, kFields); }
//
// A key with a reading rule of its own (a check of the value, a fallback for
// a bad one) is a `json_fields::custom("key", &Rec::member, read)` row, read
// by `read(reader, key)`.
//
// A record with the usual pair `toJSON(dates)` and `decode(object, path,
// dates)` gets both from `VINDLE_JSON_FIELD_CODING(Rec, kFields)`; one whose
// operator== compares the same fields (with `json_fields::equal`) gets all
// three from `VINDLE_JSON_FIELD_CODING_AND_EQUALITY(Rec, kFields)`.

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "model/equality.h"
#include "model/json_coding.h"

namespace vindle::json_fields {

// Always written; a missing key fails with keyNotFound, a null with valueNotFound.
template <class R, class T>
struct Required {
  const char* key;
  T R::*member;
};
// Always written; a missing or null key reads `fallback`.
template <class R, class T>
struct Defaulted {
  const char* key;
  T R::*member;
  T fallback;
};
// Written when present; a missing or null key reads as absent.
template <class R, class T>
struct Optional {
  const char* key;
  std::optional<T> R::*member;
};

// Always written; read by `read(reader, key)`.
template <class R, class T, class Read>
struct Custom {
  const char* key;
  T R::*member;
  Read read;
};

template <class R, class T>
Required<R, T> required(const char* key, T R::*member) {
  return {key, member};
}
template <class R, class T>
Defaulted<R, T> defaulted(const char* key, T R::*member, std::type_identity_t<T> fallback) {
  return {key, member, std::move(fallback)};
}
template <class R, class T>
Optional<R, T> optional(const char* key, std::optional<T> R::*member) {
  return {key, member};
}
template <class R, class T, class Read>
Custom<R, T, Read> custom(const char* key, T R::*member, Read read) {
  return {key, member, std::move(read)};
}

namespace detail {

template <class R, class T>
void put(KeyedWriter& w, const R& record, const Required<R, T>& f) {
  w.put(f.key, record.*f.member);
}
template <class R, class T>
void put(KeyedWriter& w, const R& record, const Defaulted<R, T>& f) {
  w.put(f.key, record.*f.member);
}
template <class R, class T>
void put(KeyedWriter& w, const R& record, const Optional<R, T>& f) {
  w.putIfPresent(f.key, record.*f.member);
}
template <class R, class T, class Read>
void put(KeyedWriter& w, const R& record, const Custom<R, T, Read>& f) {
  w.put(f.key, record.*f.member);
}

template <class R, class T>
void take(const KeyedReader& r, R& record, const Required<R, T>& f) {
  record.*f.member = r.required<T>(f.key);
}
template <class R, class T>
void take(const KeyedReader& r, R& record, const Defaulted<R, T>& f) {
  record.*f.member = r.value<T>(f.key, f.fallback);
}
template <class R, class T>
void take(const KeyedReader& r, R& record, const Optional<R, T>& f) {
  record.*f.member = r.optional<T>(f.key);
}
template <class R, class T, class Read>
void take(const KeyedReader& r, R& record, const Custom<R, T, Read>& f) {
  record.*f.member = f.read(r, f.key);
}

}  // namespace detail

template <class R, class... F>
Json write(const R& record, DateStrategy dates, const std::tuple<F...>& fields) {
  KeyedWriter w(dates);
  std::apply([&](const auto&... f) { (detail::put(w, record, f), ...); }, fields);
  return w.take();
}

// Keys the table does not name are ignored; a record starts from its defaults.
template <class R, class... F>
R read(const Json& object, std::string_view path, DateStrategy dates, const std::tuple<F...>& fields) {
  KeyedReader r(object, path, dates);
  R record;
  std::apply([&](const auto&... f) { (detail::take(r, record, f), ...); }, fields);
  return record;
}

// The fields of the table equal in both records, each by model_equality::same.
template <class R, class... F>
bool equal(const R& a, const R& b, const std::tuple<F...>& fields) {
  return std::apply([&](const auto&... f) { return (model_equality::same(a.*f.member, b.*f.member) && ...); }, fields);
}

}  // namespace vindle::json_fields

// Defines `Record::toJSON(DateStrategy)` and `Record::decode(object, path,
// DateStrategy)` from the field table `fields`.
#define VINDLE_JSON_FIELD_CODING(Record, fields)                                                    \
  ::vindle::Json Record::toJSON(::vindle::DateStrategy dates) const {                               \
    return ::vindle::json_fields::write(*this, dates, fields);                                      \
  }                                                                                                 \
  Record Record::decode(const ::vindle::Json& object, std::string_view path, ::vindle::DateStrategy dates) { \
    return ::vindle::json_fields::read<Record>(object, path, dates, fields);                        \
  }

// The same, and `operator==(const Record&, const Record&)` (the record's
// friend) comparing the same fields with `json_fields::equal`.
#define VINDLE_JSON_FIELD_CODING_AND_EQUALITY(Record, fields) \
  VINDLE_JSON_FIELD_CODING(Record, fields)                    \
  bool operator==(const Record& a, const Record& b) { return ::vindle::json_fields::equal(a, b, fields); }
