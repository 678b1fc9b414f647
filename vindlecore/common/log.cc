#include "common/log.h"

#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "vindlecore/vindlecore.h"

namespace vc {
namespace {

// The sink the owner of this thread's work named (LogScope).
thread_local const LogSink* t_sink = nullptr;

// Each thread's own: an engine's loop thread formats its layers' lines and
// drives its QUIC connections, whose clock must never step back.
thread_local uint64_t t_last_ns = 0;
thread_local uint64_t t_formatted = 0;
thread_local bool t_backwards_logged = false;

}  // namespace

int64_t system_wall_seconds() { return static_cast<int64_t>(::time(nullptr)); }

LogScope::LogScope(const LogSink* sink) : previous_(t_sink) { t_sink = sink; }
LogScope::~LogScope() { t_sink = previous_; }
const LogSink* thread_log_sink() { return t_sink; }
bool thread_log_enabled(int32_t level) {
  const LogSink* own = t_sink;
  return own != nullptr && own->enabled(level);
}
uint64_t log_lines_formatted() { return t_formatted; }

void format_log_line(char (&line)[512], const char* format, va_list ap) {
  ++t_formatted;
  vsnprintf(line, sizeof line, format, ap);
}


uint64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace vc

extern "C" {

void vc_log(int32_t level, const char* text) {
  if (const vc::LogSink* own = vc::t_sink) own->write(level, text);
}

void vc_logf(int32_t level, const char* format, ...) {
  if (!vc::thread_log_enabled(level) || format == nullptr) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  vc::format_log_line(line, format, ap);
  va_end(ap);
  vc_log(level, line);
}

uint64_t sys_now(void) { return vc::monotonic_ms(); }

uint64_t vc_clock_now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
  if (now < vc::t_last_ns) {
    if (!vc::t_backwards_logged) {
      vc::t_backwards_logged = true;
      vc_log(4, "[TIME] clock went backwards — clamping (ngtcp2 aborts the process on a non-monotonic timestamp)");
    }
    return vc::t_last_ns;
  }
  vc::t_last_ns = now;
  return now;
}

}  // extern "C"
