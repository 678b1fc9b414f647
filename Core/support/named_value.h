#pragma once

// Reading a value back from the name it is written as.

#include <iterator>
#include <optional>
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

}  // namespace vindle
