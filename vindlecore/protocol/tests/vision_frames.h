// Vision frames as a server sends them, written out for the layer tests:
// the user id (none when empty), the command, the content and padding
// lengths (2 bytes each, big-endian), the content, then the padding.
#pragma once

#include <stddef.h>

#include <string>

namespace vc::testing {

inline std::string vision_frame(const std::string& id, int command, const std::string& content, size_t padding) {
  std::string f = id;
  f += static_cast<char>(command);
  f += static_cast<char>(content.size() >> 8);
  f += static_cast<char>(content.size() & 0xff);
  f += static_cast<char>(padding >> 8);
  f += static_cast<char>(padding & 0xff);
  return f + content + std::string(padding, 'p');
}

}  // namespace vc::testing
