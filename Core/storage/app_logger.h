#pragma once

#include <mutex>
#include <string_view>

#include "support/system_log.h"

namespace vindle::storage {

// A system-log identity: subsystem plus category.
struct Logger {
  std::string_view subsystem;
  std::string_view category;

  void log(SystemLogLevel level, std::string_view message) const { systemLog(subsystem, category, level, message); }
  void debug(std::string_view m) const { log(SystemLogLevel::debug, m); }
  void info(std::string_view m) const { log(SystemLogLevel::info, m); }
  void error(std::string_view m) const { log(SystemLogLevel::error, m); }
  void fault(std::string_view m) const { log(SystemLogLevel::fault, m); }
};

// The subsystems every service logs under.
namespace log_subsystem {
inline constexpr std::string_view app = "com.tassowe.vindleproxy";
inline constexpr std::string_view core = "com.tassowe.vindleproxy.core";
inline constexpr std::string_view tunnel = "com.tassowe.vindleproxy.tunnel";
inline constexpr std::string_view appServers = "com.tassowe.vindleproxy.app";
}  // namespace log_subsystem

// A service of the shared library layer logs under "...core" with its type name.
constexpr Logger coreLogger(std::string_view typeName) { return Logger{log_subsystem::core, typeName}; }
constexpr Logger tunnelLogger(std::string_view typeName) { return Logger{log_subsystem::tunnel, typeName}; }

// Labels of the services' serial queues.
namespace queue_label {
inline constexpr std::string_view cron = "com.tassowe.vindleproxy.cron";
inline constexpr std::string_view engineRunner = "com.tassowe.vindleproxy.tunnel.engine-runner";
inline constexpr std::string_view tunnelTimers = "com.tassowe.vindleproxy.tunnel.timers";
inline constexpr std::string_view fileLoggerIO = "com.tassowe.vindleproxy.core.filelogger.io";
inline constexpr std::string_view memoryMonitor = "com.tassowe.vindleproxy.memory-monitor";
inline constexpr std::string_view haBackend = "com.tassowe.vindleproxy.habackend";
inline constexpr std::string_view scriptHost = "com.tassowe.vindleproxy.scripthost";
inline constexpr std::string_view systemInfo = "com.tassowe.vindleproxy.system-info";
inline constexpr std::string_view udpRelay = "com.tassowe.vindleproxy.udp-relay";
inline constexpr std::string_view smartDNS = "com.tassowe.vindleproxy.smartdns";
inline constexpr std::string_view iCloud = "com.tassowe.vindleproxy.icloud";
inline constexpr std::string_view sqliteStoreWrite = "com.tassowe.vindleproxy.core.sqlitestore.write";
}  // namespace queue_label

// Fixed identifiers and settings keys services are created with.
namespace service_keys {
inline constexpr std::string_view rootKeyTag = "com.tassowe.vindleproxy.rootCAKey";
inline constexpr std::string_view rootCertTag = "com.tassowe.vindleproxy.rootCACert";
inline constexpr std::string_view geoIPMirror = "geoip.mirrorBaseURL";
inline constexpr std::string_view geoIPLastUpdated = "geoip.lastUpdated";
inline constexpr std::string_view privacyStats = "privacyStats.v1";
inline constexpr std::string_view clashProfiles = "clash_profiles";
inline constexpr std::string_view clashActiveProfile = "clash_active_profile";
inline constexpr std::string_view providerDirectoryCache = "providerDirectory.envelope.v1";
inline constexpr std::string_view remoteConfigCache = "remoteConfig.envelope.v1";
}  // namespace service_keys

// The application's general categories; info, error and fault also go to vpn.log.
class AppLogger {
 public:
  AppLogger() = delete;
  static constexpr Logger lifecycle{log_subsystem::app, "Lifecycle"};
  static constexpr Logger vpn{log_subsystem::app, "VPN"};
  static constexpr Logger network{log_subsystem::app, "Network"};
  static constexpr Logger storage{log_subsystem::app, "Storage"};

  static void info(std::string_view message, const Logger& logger);
  static void error(std::string_view message, const Logger& logger);
  static void fault(std::string_view message, const Logger& logger);
  static void debug(std::string_view message, const Logger& logger);
  static void log(std::string_view message, const Logger& logger, SystemLogLevel type, std::string_view fileLevel);
};

// A flag shared by callbacks that race; exactly one compareExchange(false, true)
// succeeds.
class AtomicBool {
 public:
  explicit AtomicBool(bool initial = false) : value_(initial) {}
  bool value() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  bool exchange(bool desired) {
    std::lock_guard guard(lock_);
    bool previous = value_;
    value_ = desired;
    return previous;
  }
  bool compareExchange(bool expected, bool desired) {
    std::lock_guard guard(lock_);
    if (value_ != expected) return false;
    value_ = desired;
    return true;
  }

 private:
  mutable std::mutex lock_;
  bool value_;
};

}  // namespace vindle::storage
