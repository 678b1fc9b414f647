#pragma once

// The one connection controller of the application and the command line:
// activates the tunnel helper, keeps the tunnel preferences, starts and stops
// the tunnel, follows its status, sends it messages and checks the traffic
// after connecting. Everything runs on the executor it is given (the main
// loop); blocking work happens elsewhere and comes back there. No widgets:
// screens and verbs observe it through plain callbacks. What it reports to
// the person comes as codes (vpn_notices.h); the application and the command
// line put them into words (vpn_texts/vpn_texts.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/proxy_server.h"
#include "support/clock.h"
#include "support/serial_queue.h"
#include "vpn/controller/services.h"
#include "vpn/helper/system_extension_manager.h"
#include "vpn/helper/tunnel_manager.h"
#include "vpn/controller/vpn_notices.h"
#include "vpn/controller/vpn_types.h"

namespace vindle::storage {
class AppGroupStore;
class ConfigRepository;
class ServerRepository;
}  // namespace vindle::storage

namespace vindle::vpn {

// Where the controller's log lines go: "VPN" and "Network" categories.
class VPNLog {
 public:
  enum class Level { debug, info, error };
  virtual ~VPNLog() = default;
  virtual void log(Level level, std::string_view category, std::string_view message) = 0;
};

// The application logger (info and error lines reach the shared file log).
class AppVPNLog final : public VPNLog {
 public:
  void log(Level level, std::string_view category, std::string_view message) override;
};

struct VPNControllerServices {
  Executor& main;
  const Clock& clock;
  storage::AppGroupStore& store;
  storage::ServerRepository& servers;
  storage::ConfigRepository& configs;
  TunnelPreferencesStore& preferences;
  TunnelConnection& connection;
  SystemExtensionManager& extension;
  RuleSetResolver& ruleSets;
  WebClient& web;
  ProviderSession& providerSession;
  NotificationAuthorization& notifications;
  InterfaceDefaults& defaults;
  VPNLog& log;
};

struct VPNControllerOptions {
  // Loads the tunnel preferences (activating the helper) at construction, as
  // the application does. The verbs attach instead (see attach()).
  bool loadAtStart = true;
  // The health check's endpoints, in order.
  std::vector<std::string> probeURLs = {
      "https://cp.cloudflare.com/generate_204",
      "https://1.1.1.1/cdn-cgi/trace",
      "https://captive.apple.com/hotspot-detect.html",
      "https://www.google.com/generate_204",
  };
  // The connectivity test's IP-echo endpoint.
  std::string connectivityTestURL = "https://ifconfig.co/ip";
  // Auto-heals of one connection before the warning is shown instead.
  int maxAutoHealsPerConnection = 2;
};

class VPNController {
 public:
  // What changed, for observers.
  enum class Change {
    connectionStatus,
    isLoading,
    lastError,
    globalRoutingMode,
    connectedDate,
    showNotificationPriming,
    fallbackMessage,
    pendingSystemExtensionApproval,
    connectedServer,
    healthCheckFinished,  // a health check ended (passed, warned, healed or gave up)
    sound,                // lastSound() names the sound to play
    isVerifying,          // the pre-connect check of the server began or ended
  };
  using Observer = std::function<void(Change)>;
  using Done = std::function<void()>;
  // Checks that a server answers before the tunnel starts; `done` runs on
  // the main executor with the outcome (the connect goes on either way: the
  // check only tells the person what is happening and leaves a log line).
  using ServerCheck = std::function<void(const ProxyServer& server, std::function<void(bool reachable)> done)>;

  static constexpr std::string_view tunnelBundleID = "com.tassowe.vindleproxy.tunnel";
  static constexpr std::string_view appGroupID = "group.com.tassowe.vindleproxy";
  static constexpr std::string_view kNotificationPrimeShownKey = "vindle.notifPrimeShown";

  VPNController(VPNControllerServices services, VPNControllerOptions options = {});
  ~VPNController();
  VPNController(const VPNController&) = delete;
  VPNController& operator=(const VPNController&) = delete;

  void addObserver(Observer observer) { observers_.push_back(std::move(observer)); }

  // -- published state --------------------------------------------------
  VPNStatus connectionStatus() const { return connectionStatus_; }
  bool isLoading() const { return isLoading_; }
  // Why the last load or connect failed (vpn_texts/ has the words).
  const std::optional<ConnectionProblem>& lastError() const { return lastError_; }
  GlobalRoutingMode globalRoutingMode() const { return globalRoutingMode_; }
  // Stores the mode; a connected tunnel reloads. False when the store
  // refused it: the mode stays the stored one (observers hear it again) and
  // nothing reloads.
  bool setGlobalRoutingMode(GlobalRoutingMode mode);
  std::optional<Clock::WallTime> connectedDate() const { return connectedDate_; }
  bool showNotificationPriming() const { return showNotificationPriming_; }
  // Set while a connected tunnel seems to carry no traffic.
  const std::optional<TrafficWarning>& fallbackMessage() const { return fallbackMessage_; }
  bool pendingSystemExtensionApproval() const { return pendingSystemExtensionApproval_; }
  const std::optional<std::string>& connectedServerName() const { return connectedServerName_; }
  const std::optional<std::string>& connectedServerHost() const { return connectedServerHost_; }
  const std::string& lastSound() const { return lastSound_; }
  // True while connect() waits for its check of the server it will use.
  bool isVerifying() const { return isVerifying_; }
  // Without a check (the command line) connects do not verify.
  void setServerCheck(ServerCheck check) { serverCheck_ = std::move(check); }

  std::string_view statusText() const { return vpn::statusText(connectionStatus_); }
  double connectedDuration() const;
  bool isConnected() const { return connectionStatus_ == VPNStatus::connected; }
  bool hasManager() const { return manager_.has_value(); }
  const std::optional<TunnelPreferences>& manager() const { return manager_; }

  // -- operations -------------------------------------------------------
  void connect(Done done = {});
  void disconnect();
  void toggle(Done done = {});
  void fetchStats(std::function<void(std::optional<TunnelError>, std::optional<std::string>)> done);
  void applySmartDNS(std::function<void(bool)> done);
  void reloadTunnel(Done done = {});
  void applyOnDemand(bool enabled, OnDemandOptions options, std::function<void(std::optional<std::string>)> done);
  void runConnectivityTest(std::function<void(ConnectivityResult)> done);
  void acceptNotificationPriming();
  void declineNotificationPriming();
  void openExtensionSettings() { services_.extension.openSystemSettings(); }
  // The "Can't Connect" alert was answered.
  void clearLastError() { setLastError(std::nullopt); }

  // The initial load of the tunnel preferences (with helper activation).
  void loadManager(Done done = {});
  // Takes the stored preferences and the helper's status without activating
  // or installing anything (the verbs that only look or adjust).
  void attach();

  std::optional<ProxyServer> defaultServer();
  void refreshStatus();

 private:
  void notify(Change change);
  void setLastError(std::optional<ConnectionProblem> problem);
  void setLoading(bool loading);
  void setVerifying(bool verifying);
  // Runs the server check (when there is a server and a checker), then `next`.
  void verifyServer(const std::optional<ProxyServer>& server, Done next);
  bool globalRoutingModeDidSet(GlobalRoutingMode previous);
  void ensureSystemExtensionReady(std::function<void(bool)> done);
  void refreshRuleSets(Done done);
  TunnelPreferences makeManager();
  void updateProviderConfiguration(const std::optional<ProxyServer>& server);
  void applyNetworkScope(TunnelPreferences& preferences);
  std::optional<TunnelError> saveManager();
  void reportStartError(const TunnelError& error);
  void observeStatus();
  void updateConnectedServer(VPNStatus status);
  void checkNotificationPriming();
  void startHealthCheck();
  void runHealthCheck(std::uint64_t check, std::optional<std::string> capturedName);
  void probeTraffic(std::uint64_t check, int attempt, std::function<void(bool)> done);
  void autoHeal(const ProxyServer& server, std::function<void(bool)> done);
  void cancelHealthCheck();
  // Sets the cancel flag of every health probe still in flight.
  void cancelProbesInFlight();
  bool healthCheckCurrent(std::uint64_t check) const { return healthCheckTask_ == check && check != 0; }
  void after(std::chrono::milliseconds delay, Done task);
  // Runs `task` on the main executor if the controller still exists.
  Done onMain(Done task);
  Date now() const;
  void log(VPNLog::Level level, std::string_view message) const;

  VPNControllerServices services_;
  VPNControllerOptions options_;
  std::vector<Observer> observers_;

  VPNStatus connectionStatus_ = VPNStatus::disconnected;
  bool isLoading_ = false;
  std::optional<ConnectionProblem> lastError_;
  GlobalRoutingMode globalRoutingMode_ = GlobalRoutingMode::config;
  std::optional<Clock::WallTime> connectedDate_;
  bool showNotificationPriming_ = false;
  std::optional<TrafficWarning> fallbackMessage_;
  bool pendingSystemExtensionApproval_ = false;
  std::optional<std::string> connectedServerName_;
  std::optional<std::string> connectedServerHost_;
  std::string lastSound_;
  bool isVerifying_ = false;
  ServerCheck serverCheck_;

  std::optional<TunnelPreferences> manager_;
  bool statusObserved_ = false;
  std::uint64_t healthCheckTask_ = 0;  // 0: none running
  // The cancel flags of the health probes' fetches (main queue only).
  std::vector<std::weak_ptr<std::atomic<bool>>> probeCancels_;
  std::uint64_t nextHealthCheck_ = 0;
  bool expectsProxyTraffic_ = false;
  bool refreshListsWhenConnected_ = false;  // a connect's list refresh waits for the tunnel
  std::optional<std::string> activeServerName_;
  std::optional<ProxyServer> activeServer_;
  std::optional<ProxyServer> healTarget_;
  bool isAutoHealing_ = false;
  int autoHealsThisConnection_ = 0;
  // Bumped by every disconnect: a connect that started before it gives up at
  // its next step instead of starting the tunnel afterwards.
  std::uint64_t disconnectGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vindle::vpn
