#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vindle::profiles::testing {

// A fixture file's bytes, empty when it cannot be read.
inline std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

}  // namespace vindle::profiles::testing
