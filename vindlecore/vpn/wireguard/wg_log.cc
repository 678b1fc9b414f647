// The engine's log events: to the sink installed with set_logging_function
// (one line each: UTC time with microseconds, the message and its fields),
// else to the engine's own log with the "[WG]" tag.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "common/log.h"
#include "vpn/wireguard/wg_tunnel.h"
#include "vpn/wireguard/wireguard.h"

namespace vc::wg {
namespace {

std::atomic<void (*)(const char*)> g_sink{nullptr};

}  // namespace

void log_event(int level, const char* format, ...) {
  void (*sink)(const char*) = g_sink.load();
  if (sink == nullptr && !process_log_enabled(level)) return;
  char message[384];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  if (sink == nullptr) {
    vc_logf(level, "[WG] %s", message);
    return;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm utc{};
  gmtime_r(&ts.tv_sec, &utc);
  char line[448];
  size_t n = strftime(line, sizeof line, "%Y-%m-%dT%H:%M:%S", &utc);
  snprintf(line + n, sizeof line - n, ".%06ldZ %s\n", ts.tv_nsec / 1000, message);
  sink(line);
}

}  // namespace vc::wg

extern "C" bool set_logging_function(void (*fn)(const char* line)) {
  void (*expected)(const char*) = nullptr;
  return fn != nullptr && vc::wg::g_sink.compare_exchange_strong(expected, fn);
}
