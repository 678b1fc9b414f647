#pragma once

// Reading a value back from the name it is written as.

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vindle {

// The first of `values` whose `name(value)` equals `text` (exactly, letter
// case included); nothing when none does.
template <class Values, class Name, class Text>
auto valueNamed(const Values& values, Name name, const Text& text)
    -> std::optional<std::decay_t<decltype(*std::begin(values))>> {
  for (const auto& value : values) {
    if (name(value) == text) return value;
  }
  return std::nullopt;
}

// The first of `rows` whose member `key` equals `value`; `fallback` when none
// does. For small constant tables that give each enumerator its texts.
template <class Row, std::size_t N, class Key>
constexpr const Row& rowWith(const Row (&rows)[N], Key Row::*key, const std::type_identity_t<Key>& value,
                             const Row& fallback) {
  for (const Row& row : rows) {
    if (row.*key == value) return row;
  }
  return fallback;
}

// The first entry of `values` whose member `key` equals `wanted`; null when
// none does. For finding one entry of a list by its id or its name; the
// pointer is to a const entry when `values` is const.
template <class Values, class Row, class Key, class Wanted>
auto entryWith(Values& values, Key Row::*key, const Wanted& wanted) -> decltype(&*std::begin(values)) {
  for (auto& value : values) {
    if (value.*key == wanted) return &value;
  }
  return nullptr;
}

// Every row's member `column`, in the rows' order: for a table that gives each
// enumerator, in their declared order, its texts, every enumerator.
template <class Row, std::size_t N, class Value>
constexpr std::array<Value, N> columnOf(const std::array<Row, N>& rows, Value Row::*column) {
  std::array<Value, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = rows[i].*column;
  return out;
}

// The member `column` of the first of `rows` whose member `key` equals
// `value`; nothing when none does.
template <class Row, std::size_t N, class Key, class Value>
constexpr std::optional<Value> columnWhere(const std::array<Row, N>& rows, Key Row::*key,
                                           const std::type_identity_t<Key>& value, Value Row::*column) {
  for (const Row& row : rows) {
    if (row.*key == value) return row.*column;
  }
  return std::nullopt;
}

// Names of an enumeration numbered 0, 1, ... kept in one table indexed by the
// enumerator's number: the name of `value`, `fallback` (empty unless given)
// for a number past the end.
template <class E, std::size_t N>
constexpr std::string_view nameAt(const std::array<std::string_view, N>& names, E value,
                                  std::string_view fallback = {}) {
  auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : fallback;
}

// The enumerator whose name in such a table is `text` (exactly); the first
// when two share it; nothing when none has it.
template <class E, std::size_t N>
constexpr std::optional<E> enumeratorNamed(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Every enumerator that such a table names, in their order.
template <class E, std::size_t N>
constexpr std::array<E, N> enumeratorsOf(const std::array<std::string_view, N>&) {
  std::array<E, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<E>(i);
  return out;
}

}  // namespace vindle

// Defines `rawValueFn(E)` and `fromRawValueFn(text)` over `names`, a table of
// the enumerators' written names indexed by their number (nameAt and
// enumeratorNamed above). The function names may be qualified by their class.
#define VINDLE_ENUM_NAMES(E, names, rawValueFn, fromRawValueFn)                    \
  std::string_view rawValueFn(E value) { return ::vindle::nameAt(names, value); } \
  std::optional<E> fromRawValueFn(std::string_view text) { return ::vindle::enumeratorNamed<E>(names, text); }

// The same, and `allFn()`: every enumerator the table names, in their order.
#define VINDLE_ENUM_NAMES_AND_ALL(E, names, rawValueFn, fromRawValueFn, allFn)             \
  VINDLE_ENUM_NAMES(E, names, rawValueFn, fromRawValueFn)                                  \
  const std::array<E, std::tuple_size_v<std::remove_cvref_t<decltype(names)>>>& allFn() { \
    static constexpr auto all = ::vindle::enumeratorsOf<E>(names);                         \
    return all;                                                                            \
  }
