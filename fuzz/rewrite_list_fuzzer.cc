#include <cstdint>
#include <string_view>

#include "model/rewrite_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = vindle::model::parseRewriteList(text);
  if (result.skippedHeaderRegex < 0 || result.skippedUnsupported < 0) __builtin_trap();
  // Host names are unique and scripts carry an argument.
  for (std::size_t i = 0; i < result.hostnames.size(); ++i) {
    if (result.hostnames[i].empty()) __builtin_trap();
    for (std::size_t k = i + 1; k < result.hostnames.size(); ++k)
      if (result.hostnames[i] == result.hostnames[k]) __builtin_trap();
  }
  for (const auto& s : result.scripts) {
    if (s.scriptPath.empty() || s.name.empty()) __builtin_trap();
  }
  return 0;
}
