// The lines of a client's head after its first (the request line), as the
// proxy codecs walk them: each line without its LF, a CR left in place.
// Internal to this library.
#pragma once

#include <string_view>

namespace vc::localproxy {

// Calls stop(line) for each line after the first until it returns true;
// whether one did.
template <class Stop>
bool any_line_after_first(std::string_view head, Stop stop) {
  size_t pos = head.find('\n');
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    size_t start = pos + 1;
    size_t end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (stop(line)) return true;
    pos = end;
  }
  return false;
}

}  // namespace vc::localproxy
