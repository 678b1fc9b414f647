// Engine log sinks and clocks. Lines start with a bracketed component tag;
// levels: 0 trace, 1 debug, 2 info, 3 warning, 4 error.
//
// The threshold is checked before a line is formatted: a line below it costs
// one comparison. Arguments that take work to compute are guarded with
// vc::thread_log_enabled / vc::engine_log_enabled.
//
// Every line has an owner's sink: an engine's (its host's callback), or that
// of the services object its engines share (the host's callback for work
// beside any engine: the resolver thread, standalone probes, interception
// peers). A thread names its sink once, where it starts that work
// (vc::LogScope); a line on a thread that named none is dropped.
#pragma once

#include <stdarg.h>
#include <sys/types.h>

#include <atomic>

#include "vindlecore/vindlecore.h"

extern "C" {
// Lines of layers that know no engine: to the calling thread's sink (an
// engine's loop thread: that engine's; the resolver thread, a probe's call:
// their services'), none when the thread named no sink.
void vc_log(int32_t level, const char* text);
void vc_logf(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The handle's own sink.
void vc_engine_log(vc_engine_t* engine, int32_t level, const char* text);
void vc_engine_logf(vc_engine_t* engine, int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Monotonic milliseconds (lwIP's clock too).
uint64_t sys_now(void);
// Monotonic nanoseconds that never decrease on the calling thread (a QUIC or
// WireGuard session is driven by one thread: its engine's loop, or the
// standalone probe's).
uint64_t vc_clock_now_ns(void);
}

namespace vc {

// The threshold until a host sets one.
constexpr int32_t kDefaultLogLevel = VC_LOG_INFO;

// A destination for log lines: the host's callback, its user data and the
// threshold below which lines are dropped unformatted. Any thread.
struct LogSink {
  std::atomic<vc_log_cb> cb{nullptr};
  std::atomic<void*> ud{nullptr};
  std::atomic<int32_t> threshold{kDefaultLogLevel};

  bool enabled(int32_t level) const {
    return cb.load(std::memory_order_relaxed) != nullptr && level >= threshold.load(std::memory_order_relaxed);
  }
  void write(int32_t level, const char* text) const {
    vc_log_cb c = cb.load();
    if (c != nullptr && text != nullptr && level >= threshold.load()) c(ud.load(), level, text);
  }
  // The host's callback (null: lines are dropped) and its threshold, held to
  // 0..4. Any thread.
  void set(vc_log_cb callback, void* user_data) {
    ud.store(user_data);
    cb.store(callback);
  }
  void set_threshold(int32_t level) {
    threshold.store(level < VC_LOG_TRACE ? VC_LOG_TRACE : level > VC_LOG_ERROR ? VC_LOG_ERROR : level);
  }
};

// Names the sink of vc_log and vc_logf on the calling thread while the scope
// lasts (null: none), and gives back the one named before at its end. The
// sink outlives the scope. Set where a thread starts an owner's work: an
// engine's loop, the resolver thread, a probe's or a host call's body.
class LogScope {
 public:
  explicit LogScope(const LogSink* sink);
  ~LogScope();
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  const LogSink* previous_;
};
// The calling thread's sink (null: none).
const LogSink* thread_log_sink();
// Whether a line at the level reaches the calling thread's sink.
bool thread_log_enabled(int32_t level);
bool engine_log_enabled(const vc_engine_t* engine, int32_t level);
// Lines the calling thread formatted so far (tests count them to see that
// filtered lines are not).
uint64_t log_lines_formatted();
// Formats a line of at most 511 characters (and counts it).
void format_log_line(char (&line)[512], const char* format, va_list ap);

// Wall-clock seconds, the clock of expiring tables (which tests give their own).
using WallSecondsFn = int64_t (*)();
int64_t system_wall_seconds();

// Milliseconds of the monotonic clock, for time-outs and idle limits.
uint64_t monotonic_ms();

// A layer's failure: logs "[tag] error: what" as an error line and gives back
// code, the answer of the read or write that failed.
inline ssize_t layer_error(const char* tag, const char* what, ssize_t code) {
  vc_logf(4, "[%s] error: %s", tag, what);
  return code;
}

}  // namespace vc
