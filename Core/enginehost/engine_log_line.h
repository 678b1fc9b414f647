#pragma once

#include <string>
#include <string_view>

namespace vindle::enginehost {

// An engine log line as the host files it: "[C-CORE/<TAG>] <text>" at the
// file log's level for the engine's level (trace and debug file as DEBUG,
// warning as WARNING).
struct EngineFileLine {
  std::string text;
  std::string_view level;
};
EngineFileLine engineFileLine(int level, std::string_view text);

}  // namespace vindle::enginehost
