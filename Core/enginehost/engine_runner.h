#pragma once

#include <filesystem>

// The one engine lifecycle service of the tunnel helper: turns an
// EngineConfig into the engine's document, starts, hot-reloads and stops the
// native engine through the bridge, and while it runs samples traffic every
// 30 s and checks subscriptions every hour.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "enginehost/engine_config.h"
#include "enginehost/memory_monitor.h"
#include "enginehost/native_core_bridge.h"
#include "model/subscription.h"
#include "support/date.h"
#include "support/serial_queue.h"

namespace vindle::enginehost {

class EngineError : public std::runtime_error {
 public:
  enum class Kind { unsupportedProtocol, experimentalProtocolDisabled, nativeEngineError, invalidIPConfig, invalidConfig };
  static EngineError invalidConfig();
  Kind kind() const { return kind_; }

 private:
  EngineError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind_;
};

// Downloads a subscription's server list. Only http and https URLs.
class SubscriptionFetcher {
 public:
  virtual ~SubscriptionFetcher() = default;
  struct Result {
    std::vector<ProxyServer> servers;
    std::optional<std::string> error;  // set on failure: a line for the log
  };
  virtual Result fetch(const std::string& url) = 0;
};

// Downloads a subscription over http or https (User-Agent "clash.meta/1.19.0";
// redirects, gzip and the body cap of the download interface) and reads its
// servers in any format subscription import reads. The request carries the engine's bypass mark, so it leaves
// by the uplink rather than through the tunnel.
class HTTPSubscriptionFetcher final : public SubscriptionFetcher {
 public:
  explicit HTTPSubscriptionFetcher(std::optional<std::filesystem::path> caFile = std::nullopt)
      : caFile_(std::move(caFile)) {}
  Result fetch(const std::string& url) override;

 private:
  std::optional<std::filesystem::path> caFile_;
};

// The servers of a subscription payload; lines that are not share links are
// skipped.
std::vector<ProxyServer> parseSubscriptionPayload(std::string_view body);

struct RunnerServices {
  std::function<void(std::string_view, std::string_view)> fileLog;  // (message, level)
  std::function<void(std::string_view, std::string_view)> systemLog;  // (message, level)
  MemoryMonitor* memoryMonitor = nullptr;
  TrafficMonitor* trafficMonitor = nullptr;
  std::function<void(storage::TrafficSample)> logTraffic;
  std::function<void()> flushPrivacyStats;
  // Writes "widgetStats" into the shared defaults; false when they cannot be opened.
  struct WidgetStats {
    std::uint64_t txBytes = 0;
    std::uint64_t rxBytes = 0;
    std::int64_t activeConnections = 0;
    double timestamp = 0;  // seconds since 1970
  };
  std::function<bool(const WidgetStats&)> writeWidgetStats;
  std::function<void()> clearDNSCache;
  // Interception root (certificate DER, key DER); throws when unavailable.
  std::function<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>()> exportRootCADER;
  // Subscriptions: read, store servers, update one (false when the change
  // was not written).
  std::function<std::vector<Subscription>()> subscriptions;
  std::function<std::vector<ProxyServer>()> servers;
  std::function<bool(const ProxyServer&)> appendServer;  // false when the server was not written
  std::function<bool(const Subscription&)> updateSubscription;
  std::shared_ptr<SubscriptionFetcher> subscriptionFetcher;

  static RunnerServices standard();
};

class EngineRunner {
 public:
  EngineRunner(NativeCoreBridge& bridge, RunnerServices services);
  ~EngineRunner();
  EngineRunner(const EngineRunner&) = delete;
  EngineRunner& operator=(const EngineRunner&) = delete;

  static EngineRunner& shared();

  // Returns only when the engine runs; throws EngineError or NativeCoreError.
  void start(const EngineConfig& config, std::int32_t tunFd) { start(config, std::vector<std::int32_t>{tunFd}); }
  // One engine per descriptor (the queues of one TUN device), as the bridge runs them.
  void start(const EngineConfig& config, const std::vector<std::int32_t>& tunFds);
  bool isRunning();
  // Hot reload; a rejected document keeps the running one and throws.
  void reload(const EngineConfig& config);
  // Never blocks on the engine's thread; for the helper's exit path.
  void stopForExit();
  void stop();
  // The bridge's statistics JSON, for the "stats" control message.
  std::string statisticsJSON();
  // {"txBytes":N,"rxBytes":N,"txSpeed":D,"rxSpeed":D,"activeConnections":N},
  // with "groups" (the engine's picks and probe results) while it has groups.
  std::string stats();
  // The most of the groups' text a statistics reply carries.
  static constexpr std::size_t kMaxGroupsText = 64 * 1024;

  std::optional<EngineConfig> currentConfig();
  // The first queue's descriptor (-1 when stopped), and all of them.
  std::int32_t tunFd();
  std::vector<std::int32_t> tunFds();

  // Timer handlers (public for tests).
  void captureTrafficSample();
  void checkSubscriptions();
  void shedMemory(MemoryMonitor::Pressure level);
  // Waits until queued subscription refreshes are done.
  void drainBackgroundWork();

 private:
  void log(std::string_view message, std::string_view level = "INFO");
  void syslog(std::string_view message, std::string_view level = "INFO");
  void installInterception(const EngineConfig& config);
  void tearDownInterception();
  void stopTimersAndMonitor();
  // Forgets the running configuration and logs `line` to both logs.
  void markStopped(std::string_view line);
  void autoUpdateSubscription(const Subscription& subscription, Date now);

  NativeCoreBridge& bridge_;
  RunnerServices services_;
  SerialQueue stateQueue_{"vindle.enginerunner.state"};
  SerialQueue timerQueue_{"vindle.enginerunner.timers"};
  SerialQueue subscriptionQueue_{"vindle.enginerunner.subscriptions"};
  std::atomic<bool> widgetStatsRefused_{false};  // the last widget-stats write failed
  std::atomic<int> shedLevelLogged_{0};  // the level of the last shedding line; 0 after a start
  bool isRunning_ = false;                 // on stateQueue_
  std::optional<EngineConfig> currentConfig_;  // on stateQueue_
  std::vector<std::int32_t> tunFds_;       // on stateQueue_
  std::unique_ptr<Timer> samplerTimer_;
  std::unique_ptr<Timer> subscriptionTimer_;
};

}  // namespace vindle::enginehost
