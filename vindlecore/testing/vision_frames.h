// Vision frames written out for tests: the user id (none when empty), the
// command, the content and padding lengths (2 bytes each, big-endian), the
// content, then `padding` bytes of `fill`.
#pragma once

#include <stddef.h>

#include <string>

namespace vc::testing {

inline std::string vision_frame(const std::string& id, int command, const std::string& content, size_t padding,
                                char fill = 'p') {
  std::string f = id;
  f += static_cast<char>(command);
  f += static_cast<char>(content.size() >> 8);
  f += static_cast<char>(content.size() & 0xff);
  f += static_cast<char>(padding >> 8);
  f += static_cast<char>(padding & 0xff);
  return f + content + std::string(padding, fill);
}

}  // namespace vc::testing
