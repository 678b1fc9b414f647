#include "enginehost/engine_log_line.h"

namespace vindle::enginehost {

EngineFileLine engineFileLine(int level, std::string_view text) {
  std::string_view tag = "LOG";
  std::string_view fileLevel = "INFO";
  switch (level) {
    case 0: tag = "TRACE"; fileLevel = "DEBUG"; break;
    case 1: tag = "DEBUG"; fileLevel = "DEBUG"; break;
    case 2: tag = "INFO"; fileLevel = "INFO"; break;
    case 3: tag = "WARN"; fileLevel = "WARNING"; break;
    case 4: tag = "ERROR"; fileLevel = "ERROR"; break;
    default: break;
  }
  constexpr std::string_view kOpen = "[C-CORE/";
  EngineFileLine line{std::string(), fileLevel};
  line.text.reserve(kOpen.size() + tag.size() + 2 + text.size());
  line.text += kOpen;
  line.text += tag;
  line.text += "] ";
  line.text += text;
  return line;
}

}  // namespace vindle::enginehost
