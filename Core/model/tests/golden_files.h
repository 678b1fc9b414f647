#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vindle::testing {

// A golden file's text without its final line break.
inline std::string readGolden(const std::string& name) {
  std::ifstream in(std::string(VINDLE_MODEL_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace vindle::testing
