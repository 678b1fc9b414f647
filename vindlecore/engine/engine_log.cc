// The engine's own log lines go to the sink and threshold its host set.
#include <cstdarg>

#include "engine/engine_state.h"

namespace vc {

bool engine_log_enabled(const vc_engine_t* engine, int32_t level) {
  return engine != nullptr && engine->log.enabled(level);
}

}  // namespace vc

extern "C" {

void vc_engine_log(vc_engine_t* engine, int32_t level, const char* text) {
  if (engine != nullptr) engine->log.write(level, text);
}

void vc_engine_logf(vc_engine_t* engine, int32_t level, const char* format, ...) {
  if (format == nullptr || !vc::engine_log_enabled(engine, level)) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  vc::format_log_line(line, format, ap);
  va_end(ap);
  vc_engine_log(engine, level, line);
}

}  // extern "C"
