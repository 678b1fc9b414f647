#pragma once

// Reading a stream of unknown length under a size cap.

#include <algorithm>
#include <cstddef>
#include <istream>
#include <string>

namespace vindle {

// The stream to its end, but never more than cap + 1 bytes: a result longer
// than cap says the input was over it, without holding it whole. The text
// grows as bytes arrive, so a cap of many megabytes costs a short input
// nothing (no buffer of the cap's size is allocated and cleared up front).
inline std::string readCapped(std::istream& in, std::size_t cap) {
  std::string text;
  char buffer[64 * 1024];
  while (text.size() <= cap) {
    std::size_t want = std::min(sizeof buffer, cap + 1 - text.size());
    in.read(buffer, static_cast<std::streamsize>(want));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace vindle
