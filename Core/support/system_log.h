#pragma once

#include <string_view>

namespace vindle {

enum class SystemLogLevel { debug, info, notice, error, fault };

// Writes one line to the system log under a subsystem ("com.tassowe.vindleproxy")
// and a category ("ServerRepository", "tunnel", ...). Goes to the journal when
// journald runs, otherwise to syslog. Thread-safe; never blocks on a full log.
void systemLog(std::string_view subsystem, std::string_view category, SystemLogLevel level,
               std::string_view message);

// Turns the system log off (tests that must not spam the journal) or back on.
void setSystemLogEnabled(bool enabled);

}  // namespace vindle
