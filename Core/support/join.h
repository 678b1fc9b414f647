#pragma once

// Pieces of text joined by a separator.

#include <string>
#include <string_view>

namespace vindle {

// `pieces` in order, `separator` before each one that follows some text: a
// leading empty piece leaves no separator ({"", "a"} gives "a"), a later one
// does ({"a", "", "b"} gives "a,,b"); no pieces give "".
template <class Pieces>
std::string join(const Pieces& pieces, std::string_view separator) {
  std::string out;
  for (const auto& piece : pieces) {
    if (!out.empty()) out += separator;
    out += piece;
  }
  return out;
}

}  // namespace vindle
