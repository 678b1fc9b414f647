#include "support/system_log.h"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace vindle {

namespace {
std::atomic<bool> g_enabled{true};

int priorityOf(SystemLogLevel level) {
  switch (level) {
    case SystemLogLevel::debug: return LOG_DEBUG;
    case SystemLogLevel::info: return LOG_INFO;
    case SystemLogLevel::notice: return LOG_NOTICE;
    case SystemLogLevel::error: return LOG_ERR;
    case SystemLogLevel::fault: return LOG_CRIT;
  }
  return LOG_INFO;
}

bool journalAvailable() {
  static const bool available = ::access("/run/systemd/journal/socket", W_OK) == 0;
  return available;
}

// Whether syslog() has a socket to write to. Without one it tries to connect
// again for every message (three system calls) and drops it; the socket is
// looked for again once a second, so a syslog daemon that starts later is used.
bool syslogReachable() {
  static std::atomic<std::int64_t> checkedSecond{-1};
  static std::atomic<bool> reachable{false};
  std::int64_t second =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (checkedSecond.load(std::memory_order_relaxed) != second) {
    reachable.store(::access(_PATH_LOG, W_OK) == 0, std::memory_order_relaxed);
    checkedSecond.store(second, std::memory_order_relaxed);
  }
  return reachable.load(std::memory_order_relaxed);
}
}  // namespace

void setSystemLogEnabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

void systemLog(std::string_view subsystem, std::string_view category, SystemLogLevel level,
               std::string_view message) {
  if (!g_enabled.load(std::memory_order_relaxed)) return;
  int priority = priorityOf(level);
  if (journalAvailable()) {
    std::string msg = "MESSAGE=" + std::string(message);
    std::string sub = "VINDLE_SUBSYSTEM=" + std::string(subsystem);
    std::string cat = "VINDLE_CATEGORY=" + std::string(category);
    std::string pri = "PRIORITY=" + std::to_string(priority);
    struct iovec iov[5] = {
        {msg.data(), msg.size()},
        {sub.data(), sub.size()},
        {cat.data(), cat.size()},
        {pri.data(), pri.size()},
        {const_cast<char*>("SYSLOG_IDENTIFIER=vindleproxy"), sizeof("SYSLOG_IDENTIFIER=vindleproxy") - 1},
    };
    if (sd_journal_sendv(iov, 5) == 0) return;
  }
  if (!syslogReachable()) return;
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog("vindleproxy", LOG_PID | LOG_NDELAY, LOG_USER); });
  ::syslog(priority, "[%.*s] %.*s", static_cast<int>(category.size()), category.data(),
           static_cast<int>(message.size()), message.data());
}

}  // namespace vindle
