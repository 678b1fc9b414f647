#pragma once

// The tunnel provider: starts the tunnel (configuration, network settings,
// TUN hand-over to the engine, engine launch), answers the application's messages, follows
// sleep, wake and network path changes and tears everything down at stop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "control_protocol.h"
#include "local_proxy_server.h"
#include "network_path.h"
#include "network_settings.h"
#include "packet_bridge.h"
#include "support/serial_queue.h"
#include "support/unique_fd.h"
#include "tunnel_log.h"
#include "tunnel_services.h"

namespace vindle::tunnel {

// The provider's own errors.
enum class TunnelError { tunnelFileDescriptorUnavailable = 0, invalidAppMessage = 1 };
std::string_view tunnelErrorDescription(TunnelError error);

// A start's outcome as the start completion sees it: no error, or the text of
// the first error that ended the start.
using StartCompletion = std::function<void(const std::optional<std::string>& error)>;

// The start options the application sends; logged, and "serverId" names the
// server the start must run.
using StartOptions = std::map<std::string, Json>;

// The start option holding the secrets the application read for the start:
// an object of lower-case server id to password. The helper may be unable to
// read the owner's credential file (its service user), so the application
// hands over what the chosen server needs. Taken out before the options are
// logged; never logged or stored.
inline constexpr std::string_view kStartCredentialsKey = "credentials";

// What a start asks of the stored data.
struct StartRequest {
  std::optional<Uuid> serverID;  // the server the application shows as connected
  // nullopt: no secrets came with the start (the helper reads its own).
  std::optional<std::map<std::string, std::string>> credentials;
};

// Takes the secrets out of `options` and reads the requested server. An
// option that is present but malformed gives `error`.
StartRequest takeStartRequest(std::optional<StartOptions>& options, std::string& error);

// Not a server, a flag and a queue: the stats server's running state.
class StatsServer {
 public:
  void start();
  void stop();
  bool isRunning();

 private:
  std::mutex mutex_;
  bool isRunning_ = false;
};

// What the start and the reload work out from the stored data.
struct TunnelSelection {
  // Why the start cannot run what it asked for (the requested server is not
  // readable, or its secret is missing); nothing else is set then.
  std::optional<std::string> error;
  bool fallback = false;  // no active entry: the fallback configuration
  std::string entryName;
  AppConfiguration configuration;
  std::optional<ProfileInput> profile;
  std::optional<ProxyServer> server;
  bool ipv6 = false;
};

// The one server and configuration choice of start and reload. With `log`
// set it writes the start's lines. With a requested server only that server
// is run (with the request's secret), or the selection fails: a start that
// asked for a server never runs without it.
TunnelSelection selectTunnelConfiguration(TunnelStore& store, TunnelLog* log, const StartRequest* request = nullptr);

// The configuration used without an active entry.
AppConfiguration fallbackConfiguration();

// Stop reasons (the values the application reports with "disconnected").
inline constexpr int kStopReasonNone = 0;
inline constexpr int kStopReasonUserInitiated = 1;
inline constexpr int kStopReasonProviderFailed = 2;
inline constexpr int kStopReasonNoNetwork = 3;
inline constexpr int kStopReasonSleep = 15;
// Whether a stop for `reason` is one the user should hear about.
bool stopReasonNotifies(int reason);

struct ProviderDependencies {
  TunnelStore& store;
  TunnelNetwork& network;
  TunnelEngine& engine;
  AccountConnector& accounts;
  TunnelLog& log;
  Executor& executor;  // the stop after a failed launch, the path monitor's ready timer
  // Pushed state changes (the control socket's "state" events).
  std::function<void(TunnelState, std::optional<int> stopReason)> publishState;
  // Repairs the shared directory's permissions (root only, never widening).
  std::function<void(const std::string& directory)> repairPermissions;
  // Ends the process after the stop; tests record the call instead.
  std::function<void(int status)> exitProcess;
  // The resident size of the process in bytes; nullopt when unknown.
  std::function<std::optional<std::uint64_t>()> residentMemory;
  std::function<HostAddresses(const std::string&)> resolver;
  Duration pathReadyDelay = std::chrono::seconds(3);
  LocalProxyLimits localProxyLimits;
};

class PacketTunnelProvider {
 public:
  explicit PacketTunnelProvider(ProviderDependencies dependencies);
  ~PacketTunnelProvider();
  PacketTunnelProvider(const PacketTunnelProvider&) = delete;
  PacketTunnelProvider& operator=(const PacketTunnelProvider&) = delete;

  // Starts the tunnel; `completion` is called exactly once.
  void startTunnel(const std::optional<StartOptions>& options, StartCompletion completion);
  // Tears down and calls exitProcess(0).
  void stopTunnel(int reason);
  // nullopt is "no data".
  std::optional<std::string> handleAppMessage(std::string_view message);
  // The application's messages with a reply that says whether the work
  // succeeded ("reload" only "ok" when the engine took the configuration).
  struct MessageOutcome {
    bool ok = false;
    std::string body;
  };
  MessageOutcome dispatchAppMessage(std::string_view message);
  void sleep();
  void wake();
  // A new network path (from the path monitor).
  void handlePathUpdate(const NetworkPath& path);

  void logMemory(std::string_view label);

  // Tests and the control socket.
  StatsServer& statsServer() { return statsServer_; }
  LocalProxyServer& localProxyServer() { return localProxyServer_; }
  std::optional<TunnelNetworkSettings> currentSettings();
  // True once the engine runs on the TUN device.
  bool isPacketPathRunning() const { return isPacketPathRunning_.load(); }
  // The TUN descriptor handed to the engine; -1 when there is none.
  int engineFd() const;
  bool isStarted() const { return started_.load(); }
  TunRouteOptions routeOptions();

 private:
  void buildAndApplyEngineConfig(std::optional<ProxyServer> server, TunnelSelection selection,
                                 const StartCompletion& completion);
  void startWithFallbackConfig(std::optional<ProxyServer> server, const StartCompletion& completion);
  // Runs `task` (an account sign-in, then the start) apart from the caller.
  void runAccountTask(std::function<void()> task);
  // The configuration `build` makes; nothing once the start failed, for an
  // error of the build (logged as "Failed to build <systemName>" and
  // "Tunnel: <logName> build failed") or a server the engine cannot run.
  std::optional<enginehost::EngineConfig> engineConfigOrFail(const std::function<enginehost::EngineConfig()>& build,
                                                             const std::optional<ProxyServer>& server,
                                                             const char* systemName, const char* logName,
                                                             const StartCompletion& completion);
  void failStart(const std::string& error, const StartCompletion& completion);
  std::optional<ProxyServer> refreshAccountServer(const ProxyServer& server);
  void applyNetworkSettings(std::optional<enginehost::EngineConfig> config, bool ipv6, const std::string& serverName,
                            const StartCompletion& completion);
  void failNetworkSettings(const std::error_code& error, const StartCompletion& completion);
  // Routes and DNS onto the prepared device, then "connected"; false when
  // the settings were refused (the start has failed then).
  bool finishNetworkSettings(const TunnelNetworkSettings& settings, const std::string& serverName,
                             const StartCompletion& completion);
  // The error of a launch that failed; nullopt once the engine reads the device.
  std::optional<std::string> launchEngine(const enginehost::EngineConfig& config);
  void persistConnectionState(bool connected, const std::string& serverName);
  bool reloadEngineConfiguration(std::string& error);
  // The engine's statistics with "networkPath": "none" while no path exists.
  std::string statsWithNetworkPath(std::string stats);
  void reapplyAfterPathChange();
  void publish(TunnelState state, std::optional<int> reason = std::nullopt);
  void info(const std::string& line);

  ProviderDependencies deps_;
  StatsServer statsServer_;
  LocalProxyServer localProxyServer_;
  std::mutex mutex_;  // the fields below
  std::optional<TunnelNetworkSettings> currentSettings_;
  TunRouteOptions routes_;
  std::optional<NetworkPath> lastPath_;
  std::atomic<bool> pathMonitorReady_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> isPacketPathRunning_{false};
  std::vector<UniqueFd> engineFds_;  // one per TUN queue, each read by its own engine
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex reloadMutex_;  // serialises reloads and the launch
  std::thread accountTask_;
  StartRequest request_;  // what the start asked for; reloads keep it (guarded by reloadMutex_)
};

}  // namespace vindle::tunnel
