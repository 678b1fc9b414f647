#pragma once

#include <string>

#include "testing/child_process.h"

namespace vindle::testing {

// A golden file's text without its final line break.
inline std::string readGolden(const std::string& name) {
  std::string text = readFile(std::string(VINDLE_MODEL_GOLDEN_DIR) + "/" + name);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace vindle::testing
