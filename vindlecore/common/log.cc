#include "common/log.h"

#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "vindlecore/vindlecore.h"

namespace vc {
namespace {

LogSink& process_sink() {
  static LogSink s;
  return s;
}

// The engine whose loop this thread runs logs here.
thread_local const LogSink* t_engine_sink = nullptr;

// Where a line without an engine goes from this thread.
const LogSink& sink() {
  const LogSink* own = t_engine_sink;
  return own != nullptr && own->cb.load(std::memory_order_relaxed) != nullptr ? *own : process_sink();
}

// Each thread's own: an engine's loop thread formats its layers' lines and
// drives its QUIC connections, whose clock must never step back.
thread_local uint64_t t_last_ns = 0;
thread_local uint64_t t_formatted = 0;
thread_local bool t_backwards_logged = false;

}  // namespace

int64_t system_wall_seconds() { return static_cast<int64_t>(::time(nullptr)); }

void set_process_log_sink(vc_log_cb cb, void* ud) {
  process_sink().ud.store(ud);
  process_sink().cb.store(cb);
}
void set_process_log_threshold(int32_t level) { process_sink().threshold.store(level); }
bool process_log_enabled(int32_t level) { return sink().enabled(level); }
void set_thread_log_sink(const LogSink* own) { t_engine_sink = own; }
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

void vc_log(int32_t level, const char* text) { vc::sink().write(level, text); }

void vc_set_process_log_callback(vc_log_cb cb, void* ud, int32_t level) {
  vc::set_process_log_sink(cb, ud);
  vc::set_process_log_threshold(level < VC_LOG_TRACE ? VC_LOG_TRACE : level > VC_LOG_ERROR ? VC_LOG_ERROR : level);
}

void vc_logf(int32_t level, const char* format, ...) {
  if (!vc::process_log_enabled(level) || format == nullptr) return;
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
