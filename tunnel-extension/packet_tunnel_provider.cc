#include "packet_tunnel_provider.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "enginehost/stored_state.h"
#include "storage/config_repository.h"
#include "storage/credential_store.h"
#include "support/json.h"
#include "support/named_value.h"
#include "support/system_log.h"

namespace vindle::tunnel {
namespace {

constexpr std::string_view kSubsystem = "com.tassowe.vindleproxy.tunnel";

void providerLog(SystemLogLevel level, const std::string& text) {
  systemLog(kSubsystem, "PacketTunnelProvider", level, text);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

std::string serverLine(const ProxyServer& server) {
  return server.name + " — " + server.host + ":" + std::to_string(server.port) + " [" +
         std::string(rawValue(server.type)) + "]";
}

std::optional<ProxyServer> defaultServer(TunnelStore& store) {
  auto id = store.defaultServerID();
  if (!id) return std::nullopt;
  return enginehost::serverWithID(store.servers(), id);
}

// The server a start runs: the requested one (with the secret the request
// carried), else the stored default. `error` says why a requested server
// cannot run; the tunnel then never starts without it.
std::optional<ProxyServer> chooseServer(TunnelStore& store, const StartRequest* request, std::string& error) {
  std::optional<ProxyServer> server;
  if (!request || !request->serverID) {
    server = defaultServer(store);
  } else {
    for (auto& candidate : store.servers())
      if (candidate.id == *request->serverID) {
        server = std::move(candidate);
        break;
      }
    if (!server) {
      error = "the selected server (" + request->serverID->string() +
              ") is not in the server list the tunnel helper can read";
      if (auto why = store.unreadableServerList()) error += ": " + *why;
      return std::nullopt;
    }
  }
  if (!server) return std::nullopt;
  if (request && request->credentials) {
    auto it = request->credentials->find(server->id.lowercaseString());
    if (it != request->credentials->end()) server->password = it->second;
    else server->password.reset();
    // The other secrets the start carried; a list the application has not
    // rewritten yet may still hold the rest itself.
    std::string prefix = server->id.lowercaseString() + ":";
    for (auto secret = request->credentials->lower_bound(prefix);
         secret != request->credentials->end() && secret->first.starts_with(prefix); ++secret)
      server->putSecret(std::string_view(secret->first).substr(prefix.size()), secret->second);
  } else if (auto why = store.unreadableCredentials()) {
    error = "the tunnel helper cannot read the password of “" + server->name + "” (" + *why +
            ") and the start did not carry it";
    return std::nullopt;
  }
  return server;
}

}  // namespace

StartRequest takeStartRequest(std::optional<StartOptions>& options, std::string& error) {
  StartRequest request;
  if (!options) return request;
  auto secrets = options->find(std::string(kStartCredentialsKey));
  if (secrets != options->end()) {
    Json value = std::move(secrets->second);
    options->erase(secrets);
    if (!value.is_object()) {
      error = "the start's credentials are not an object";
    } else {
      std::map<std::string, std::string> credentials;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it.value().is_string()) {
          error = "the start's credentials hold a value that is not text";
          break;
        }
        // "<server id>" (the password) or "<server id>:<field>".
        std::string key = it.key();
        size_t colon = key.find(':');
        auto id = Uuid::parse(key.substr(0, colon));
        if (id) key = id->lowercaseString() + (colon == std::string::npos ? "" : key.substr(colon));
        credentials[key] = it.value().get<std::string>();
      }
      request.credentials = std::move(credentials);
    }
  }
  auto id = options->find("serverId");
  if (id != options->end()) {
    std::optional<Uuid> parsed;
    if (id->second.is_string()) parsed = Uuid::parse(id->second.get<std::string>());
    if (parsed) request.serverID = parsed;
    else if (error.empty()) error = "the start's serverId is not a server identifier";
  }
  return request;
}

constexpr std::array<std::string_view, 2> kTunnelErrorDescriptions{"Unable to locate the tunnel file descriptor.",
                                                                    "Unsupported app message."};

std::string_view tunnelErrorDescription(TunnelError error) { return nameAt(kTunnelErrorDescriptions, error); }

void StatsServer::start() {
  std::lock_guard lock(mutex_);
  if (isRunning_) return;
  isRunning_ = true;
  systemLog(kSubsystem, "StatsServer", SystemLogLevel::info, "Stats server started");
}

void StatsServer::stop() {
  std::lock_guard lock(mutex_);
  if (!isRunning_) return;
  isRunning_ = false;
  systemLog(kSubsystem, "StatsServer", SystemLogLevel::info, "Stats server stopped");
}

bool StatsServer::isRunning() {
  std::lock_guard lock(mutex_);
  return isRunning_;
}

std::optional<std::int64_t> accountServerID(const ProxyServer& server) {
  constexpr std::string_view prefix = "astrill:";
  if (!server.providerRef || !server.providerRef->starts_with(prefix)) return std::nullopt;
  std::string_view digits = std::string_view(*server.providerRef).substr(prefix.size());
  if (digits.empty() || digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(std::string(digits));
}

std::optional<AccountConnectResult> UnavailableAccountConnector::authenticateForConnect(const ProxyServer& server,
                                                                                        Date) {
  if (!accountServerID(server)) return std::nullopt;
  throw std::runtime_error("account sign-in is not available in this build");
}

bool stopReasonNotifies(int reason) {
  switch (reason) {
    case 1:
    case 5:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 15:
    case 16:
      return false;
    default:
      return true;
  }
}

AppConfiguration fallbackConfiguration() { return enginehost::fallbackConfiguration(); }

TunnelSelection selectTunnelConfiguration(TunnelStore& store, TunnelLog* log, const StartRequest* request) {
  auto info = [&](const std::string& line) {
    if (log) log->log(line, TunnelLogLevel::info);
  };
  auto system = [&](SystemLogLevel level, const std::string& line) {
    if (log) providerLog(level, line);
  };
  TunnelSelection selection;
  // The same choice as every other engine run (serve, engine-config).
  std::optional<storage::ConfigEntry> entry = enginehost::activeEntry(store.activeConfigID(), store.configEntries());
  if (!entry) {
    system(SystemLogLevel::error, "No active config found — falling back to direct mode (no proxy engine)");
    system(SystemLogLevel::info, "No active config — starting tunnel with default settings");
    info("Tunnel: no active config — building fallback");
    selection.fallback = true;
    selection.configuration = fallbackConfiguration();
    std::string error;
    selection.server = chooseServer(store, request, error);
    selection.ipv6 = selection.configuration.general.ipv6;
    if (!error.empty()) {
      system(SystemLogLevel::error, "Fallback: " + error);
      selection.error = error;
    } else if (!selection.server) {
      system(SystemLogLevel::info, "Fallback: no server — local mode");
      info("Tunnel: fallback — local mode (no server)");
    } else {
      const auto& s = *selection.server;
      system(SystemLogLevel::info,
             "Fallback: resolved server " + s.name + " — " + s.host + ":" + std::to_string(s.port));
      info("Tunnel: fallback resolved server " + s.name + " (" + s.host + ":" + std::to_string(s.port) + " " +
           std::string(rawValue(s.type)) + ")");
    }
    return selection;
  }
  selection.entryName = entry->name;
  selection.profile = store.activeProfileInput();
  selection.configuration = entry->configuration;
  if (!selection.profile) {
    if (auto resolved = store.resolveProxyGroups(selection.configuration)) {
      selection.configuration = std::move(resolved->configuration);
      selection.profile = std::move(resolved->input);
      auto groups = std::to_string(selection.profile->input.policyGroups.size());
      auto outbounds = std::to_string(selection.profile->input.outbounds.size());
      system(SystemLogLevel::info, "Proxy groups: " + groups + " groups, " + outbounds + " outbounds");
      info("Tunnel: proxy groups — " + groups + " groups, " + outbounds + " outbounds");
    }
  }
  const auto& general = selection.configuration.general;
  selection.ipv6 = general.ipv6 || store.ipv6Enabled();
  system(SystemLogLevel::info, "Active config loaded: " + entry->name);
  system(SystemLogLevel::info, "DNS servers: " + joined(general.dnsServer, ", "));
  system(SystemLogLevel::info, std::string("IPv6 enabled: ") + (selection.ipv6 ? "1" : "0"));
  system(SystemLogLevel::info, std::string("UDP relay: ") + (general.udpRelay ? "1" : "0"));
  system(SystemLogLevel::info, "Rules count: " + std::to_string(selection.configuration.rules.size()));
  std::string error;
  selection.server = chooseServer(store, request, error);
  if (!error.empty()) {
    system(SystemLogLevel::error, "Selected server unavailable: " + error);
    selection.error = error;
    return selection;
  }
  if (selection.profile) {
    if (!selection.server) selection.server = selection.profile->primaryServer;
    auto outbounds = std::to_string(selection.profile->input.outbounds.size());
    auto groups = std::to_string(selection.profile->input.policyGroups.size());
    system(SystemLogLevel::info, "Clash profile active — " + outbounds + " outbounds, " + groups + " groups");
    info("Tunnel: clash profile — " + outbounds + " outbounds, " + groups + " groups");
  }
  if (!selection.server) {
    system(SystemLogLevel::info, "No server selected — running in local mode (DNS, ad-block, rules active)");
    info("Tunnel: no server selected — local mode (DNS, ad-block, rules)");
  } else {
    system(SystemLogLevel::info, "Selected server: " + serverLine(*selection.server));
    info("Tunnel: selected server = " + serverLine(*selection.server));
  }
  return selection;
}

PacketTunnelProvider::PacketTunnelProvider(ProviderDependencies dependencies)
    : deps_(std::move(dependencies)), localProxyServer_(deps_.log, deps_.localProxyLimits) {}

PacketTunnelProvider::~PacketTunnelProvider() {
  if (accountTask_.joinable()) accountTask_.join();
  alive_->store(false);
}

void PacketTunnelProvider::info(const std::string& line) { deps_.log.log(line, TunnelLogLevel::info); }

void PacketTunnelProvider::publish(TunnelState state, std::optional<int> reason) {
  if (deps_.publishState) deps_.publishState(state, reason);
}

void PacketTunnelProvider::logMemory(std::string_view label) {
  if (!deps_.residentMemory) return;
  auto bytes = deps_.residentMemory();
  if (!bytes) return;
  char size[32];
  std::snprintf(size, sizeof(size), "%.2f", static_cast<double>(*bytes) / 1048576.0);
  info("[" + std::string(label) + "] RSS=" + size + " MB");
}

std::optional<TunnelNetworkSettings> PacketTunnelProvider::currentSettings() {
  std::lock_guard lock(mutex_);
  return currentSettings_;
}

TunRouteOptions PacketTunnelProvider::routeOptions() {
  std::lock_guard lock(mutex_);
  return routes_;
}

int PacketTunnelProvider::engineFd() const { return engineFds_.empty() ? -1 : engineFds_.front().get(); }

void PacketTunnelProvider::startTunnel(const std::optional<StartOptions>& startOptions, StartCompletion completion) {
  // The completion runs exactly once, whichever step ends the start.
  auto called = std::make_shared<std::atomic<bool>>(false);
  StartCompletion once = [called, completion = std::move(completion)](const std::optional<std::string>& error) {
    if (!called->exchange(true) && completion) completion(error);
  };
  if (started_.exchange(true)) {
    once(std::string("the tunnel was already started"));
    return;
  }
  publish(TunnelState::connecting);
  providerLog(SystemLogLevel::info, "Starting packet tunnel");
  info("Tunnel: startTunnel called");
  logMemory("startTunnel");
  if (::geteuid() == 0 && deps_.repairPermissions)
    if (auto directory = deps_.store.sharedDirectory()) deps_.repairPermissions(*directory);
  // Path updates are only recorded until the monitor has settled.
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  deps_.executor.postAfter(deps_.pathReadyDelay, [this, alive] {
    if (auto flag = alive.lock(); flag && flag->load() && !pathMonitorReady_.exchange(true))
      info("Tunnel: path monitor settled — path changes are followed from now on");
  });

  std::optional<StartOptions> given = startOptions;
  std::string requestError;
  StartRequest request = takeStartRequest(given, requestError);
  const auto& options = given;
  if (!options) {
    providerLog(SystemLogLevel::error, "Tunnel started with nil options");
    deps_.log.log("Tunnel: started with nil options", TunnelLogLevel::warning);
  } else {
    std::vector<std::string> keys;
    for (const auto& [key, value] : *options) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    providerLog(SystemLogLevel::info, "Tunnel options: " + joined(keys, ", "));
    info("Tunnel: options keys = " + joined(keys, ", "));
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = options->find(key);
      if (it == options->end() || !it->second.is_string()) return std::nullopt;
      return it->second.get<std::string>();
    };
    if (auto mode = text("routingMode")) {
      providerLog(SystemLogLevel::info, "Routing mode: " + *mode);
      info("Tunnel: routing mode = " + *mode);
    }
    auto host = text("serverHost");
    auto type = text("serverType");
    if (host && type) {
      providerLog(SystemLogLevel::info, "Server from options: " + *host + " (" + *type + ")");
      info("Tunnel: server = " + *host + " (" + *type + ")");
    }
  }

  if (auto unsafe = deps_.store.unsafeConfiguration()) {
    deps_.log.log("Tunnel: refusing the stored configuration — " + *unsafe, TunnelLogLevel::error);
    publish(TunnelState::disconnected, kStopReasonNone);
    once("the stored configuration is not safe to use: " + *unsafe);
    return;
  }
  if (!requestError.empty()) {
    failStart(requestError, once);
    return;
  }
  TunnelSelection selection;
  {
    std::lock_guard serial(reloadMutex_);
    request_ = std::move(request);
    if (request_.credentials) {
      auto secret = request_.credentials->find(std::string(storage::kLocalProxyPasswordItem));
      if (secret != request_.credentials->end()) deps_.store.setLocalProxyPassword(secret->second);
    }
    selection = selectTunnelConfiguration(deps_.store, &deps_.log, &request_);
  }
  if (selection.error) {
    failStart(*selection.error, once);
    return;
  }
  if (selection.fallback) {
    // Without an active configuration an account server still authenticates
    // first: its stored keys may be stale and its socket is the one to use.
    auto fallbackServer = std::move(selection.server);
    if (fallbackServer && accountServerID(*fallbackServer)) {
      runAccountTask([this, server = *fallbackServer, once]() mutable {
        auto refreshed = refreshAccountServer(server);
        startWithFallbackConfig(refreshed ? refreshed : server, once);
      });
      return;
    }
    startWithFallbackConfig(std::move(fallbackServer), once);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    routes_.tunExcludedRoutes = selection.configuration.general.tunExcludedRoutes;
    routes_.tunIncludedRoutes = selection.configuration.general.tunIncludedRoutes;
    routes_.hideVpnIcon = selection.configuration.general.hideVpnIcon;
  }
  auto server = selection.server;
  if (server && accountServerID(*server)) {
    // The account sign-in talks to the network: it runs apart from the caller.
    runAccountTask([this, server = *server, selection = std::move(selection), once]() mutable {
      auto refreshed = refreshAccountServer(server);
      buildAndApplyEngineConfig(refreshed ? refreshed : server, std::move(selection), once);
    });
    return;
  }
  buildAndApplyEngineConfig(std::move(server), std::move(selection), once);
}

void PacketTunnelProvider::runAccountTask(std::function<void()> task) {
  // A task of an earlier start has finished its start by now; reap it before
  // the next one takes its place.
  if (accountTask_.joinable()) accountTask_.join();
  accountTask_ = std::thread(std::move(task));
}

std::optional<ProxyServer> PacketTunnelProvider::refreshAccountServer(const ProxyServer& server) {
  try {
    auto result = deps_.accounts.authenticateForConnect(server, Date::now());
    if (!result) return std::nullopt;
    if (result->socket < 0) {
      info("Tunnel: Astrill OpenWeb " + server.name + " refreshed at connect");
    } else {
      deps_.engine.adoptWireGuardSocket(result->socket);
      info("Tunnel: Astrill authenticated " + server.name + " at connect; WireGuard uses the auth socket");
    }
    return result->server;
  } catch (const std::exception& error) {
    deps_.log.log("Tunnel: Astrill connect auth failed for " + server.name + ": " + error.what(),
                  TunnelLogLevel::warning);
    return std::nullopt;
  }
}

void PacketTunnelProvider::buildAndApplyEngineConfig(std::optional<ProxyServer> server, TunnelSelection selection,
                                                     const StartCompletion& completion) {
  std::string mode = deps_.store.globalRoutingMode();
  std::optional<enginehost::EngineInput> profile;
  if (selection.profile) profile = selection.profile->input;
  auto built = engineConfigOrFail(
      [&] { return deps_.store.buildEngineConfig(selection.configuration, server, mode, profile); }, server,
      "engine config", "engine config", completion);
  if (!built) return;
  enginehost::EngineConfig config = std::move(*built);
  if (!config.server) {
    providerLog(SystemLogLevel::info, "Engine config built — local mode (direct backend)");
    info("Tunnel: engine config built — local mode (direct backend)");
  } else {
    std::string type(rawValue(config.server->type));
    providerLog(SystemLogLevel::info, "Engine config built — backend=" + type);
    info("Tunnel: engine config built — backend=" + type);
  }
  applyNetworkSettings(std::move(config), selection.ipv6, server ? server->name : "Direct", completion);
}

std::optional<enginehost::EngineConfig> PacketTunnelProvider::engineConfigOrFail(
    const std::function<enginehost::EngineConfig()>& build, const std::optional<ProxyServer>& server,
    const char* systemName, const char* logName, const StartCompletion& completion) {
  enginehost::EngineConfig config;
  try {
    config = build();
  } catch (const std::exception& error) {
    providerLog(SystemLogLevel::error, std::string("Failed to build ") + systemName + ": " + error.what());
    deps_.log.log(std::string("Tunnel: ") + logName + " build failed — " + error.what(), TunnelLogLevel::error);
    publish(TunnelState::disconnected, kStopReasonNone);
    completion(std::string(error.what()));
    return std::nullopt;
  }
  if (server && !config.server) {
    // Never DIRECT under the server's name.
    failStart("the engine cannot run the server “" + server->name + "” (" + std::string(rawValue(server->type)) + ")",
              completion);
    return std::nullopt;
  }
  return config;
}

void PacketTunnelProvider::failStart(const std::string& error, const StartCompletion& completion) {
  deps_.log.log("Tunnel: start failed — " + error, TunnelLogLevel::error);
  publish(TunnelState::disconnected, kStopReasonNone);
  completion(error);
}

void PacketTunnelProvider::startWithFallbackConfig(std::optional<ProxyServer> server,
                                                   const StartCompletion& completion) {
  std::string mode = deps_.store.globalRoutingMode();
  AppConfiguration configuration = fallbackConfiguration();
  auto built = engineConfigOrFail(
      [&] { return deps_.store.buildEngineConfig(configuration, server, mode, std::nullopt); }, server,
      "fallback engine config", "fallback config", completion);
  if (!built) return;
  enginehost::EngineConfig config = std::move(*built);
  applyNetworkSettings(std::move(config), configuration.general.ipv6, server ? server->name : "Local", completion);
}

void PacketTunnelProvider::applyNetworkSettings(std::optional<enginehost::EngineConfig> config, bool ipv6,
                                                const std::string& serverName, const StartCompletion& completion) {
  // The helper's own local proxy serves only a port the engine's listener
  // does not already hold.
  if (deps_.store.localProxyEnabled()) {
    std::int64_t port = deps_.store.localProxyPort();
    if (port < 1) port = 7890;
    if (config && config->localProxy.isEnabled() && config->localProxy.port == port) {
      info("Tunnel: local proxy on port " + std::to_string(port) + " is served by the engine");
    } else {
      // LAN access and the credentials as the builder settled them: without
      // the stored password a set username keeps LAN clients out.
      LocalProxyCredentials credentials;
      bool allowLAN = deps_.store.localProxyAllowLAN();
      if (config) {
        allowLAN = config->localProxy.allowLAN;
        credentials = {config->localProxy.username, config->localProxy.password};
      }
      localProxyServer_.start(port, allowLAN, std::move(credentials));
    }
  }
  std::optional<std::string> proxyHost;
  if (config && config->server && !config->server->host.empty()) proxyHost = config->server->host;
  TunnelNetworkSettings settings = buildNetworkSettings(ipv6, proxyHost, routeOptions(), deps_.log, deps_.resolver);
  for (const auto& line : networkSettingsLogLines(settings)) providerLog(SystemLogLevel::info, line);
  {
    std::lock_guard lock(mutex_);
    currentSettings_ = settings;
  }
  // The device comes first and the engine runs on it before any route or the
  // resolver points there: nothing holds the packets of a device that nobody
  // reads, so the first lookups after "connected" would be lost.
  if (std::error_code error = deps_.network.prepareDevice(settings)) {
    failNetworkSettings(error, completion);
    return;
  }
  if (!config) {
    finishNetworkSettings(settings, serverName, completion);
    providerLog(SystemLogLevel::error,
                "Tunnel started without engine config — this should not happen. Traffic may not flow.");
    deps_.log.log("Tunnel: no engine config provided", TunnelLogLevel::warning);
    return;
  }
  std::vector<int> queues = deps_.network.packetQueueFds();
  if (queues.empty()) queues.push_back(-1);  // fails the hand-over below, with its log lines
  std::vector<UniqueFd> handed;
  for (int queue : queues) {
    auto handle = handOverTunDescriptor(queue, deps_.log);
    if (!handle) {
      publish(TunnelState::disconnected, kStopReasonNone);
      completion(std::string(tunnelErrorDescription(TunnelError::tunnelFileDescriptorUnavailable)));
      return;
    }
    handed.push_back(std::move(handle->fd));
  }
  engineFds_ = std::move(handed);
  {
    // Held through the launch: a reload waits for the engine it reloads.
    std::lock_guard serial(reloadMutex_);
    if (auto failure = launchEngine(*config)) {
      publish(TunnelState::disconnected, kStopReasonProviderFailed);
      completion(*failure);
      // What the start made (the device, the local proxy) goes with the
      // helper, as after any failed start.
      std::weak_ptr<std::atomic<bool>> alive = alive_;
      deps_.executor.post([this, alive] {
        if (auto flag = alive.lock(); flag && flag->load()) stopTunnel(kStopReasonProviderFailed);
      });
      return;
    }
  }
  if (!finishNetworkSettings(settings, serverName, completion)) return;
  info("STEP-12: packet path up, about to start statsServer");
  logMemory("after packet path starts");
  statsServer_.start();
  info("STEP-13: ALL DONE — tunnel fully operational");
}

void PacketTunnelProvider::failNetworkSettings(const std::error_code& error, const StartCompletion& completion) {
  providerLog(SystemLogLevel::error, "Failed to apply tunnel settings: " + error.message());
  deps_.log.log("Tunnel: setTunnelNetworkSettings failed — " + error.message(), TunnelLogLevel::error);
  publish(TunnelState::disconnected, kStopReasonNone);
  completion(error.message());
}

bool PacketTunnelProvider::finishNetworkSettings(const TunnelNetworkSettings& settings, const std::string& serverName,
                                                 const StartCompletion& completion) {
  if (std::error_code error = deps_.network.apply(settings)) {
    failNetworkSettings(error, completion);
    return false;
  }
  providerLog(SystemLogLevel::info, "Tunnel network settings applied successfully");
  info("Tunnel: network settings applied successfully");
  logMemory("after setTunnelNetworkSettings");
  persistConnectionState(true, serverName);
  info("STEP-7: persistConnectionState done, calling completionHandler(nil)");
  publish(TunnelState::connected);
  completion(std::nullopt);
  info("STEP-8: completionHandler returned, the engine already reads the TUN device");
  return true;
}

std::optional<std::string> PacketTunnelProvider::launchEngine(const enginehost::EngineConfig& config) {
  if (stopping_.load()) return std::string("the tunnel is stopping");
  info("STEP-9: about to start EngineRunner");
  try {
    std::vector<int> fds;
    for (const auto& fd : engineFds_) fds.push_back(fd.get());
    deps_.engine.start(config, fds);
  } catch (const std::exception& error) {
    deps_.log.log(std::string("STEP-FAIL: engine start threw: ") + error.what(), TunnelLogLevel::error);
    statsServer_.stop();
    persistConnectionState(false, "Direct");
    // The engines did not take the descriptors: they go with the failed launch.
    engineFds_.clear();
    return std::string(error.what());
  }
  info("STEP-10: EngineRunner.start() returned OK");
  logMemory("after engine starts");
  // The engine reads and writes the TUN device on its own loop thread (its
  // start returns once every loop watches its queue): nothing to pump here.
  info("STEP-11: engine reads the TUN device itself, engine_fd=" + std::to_string(engineFd()) +
       (engineFds_.size() > 1 ? " queues=" + std::to_string(engineFds_.size()) : ""));
  isPacketPathRunning_.store(true);
  return std::nullopt;
}

void PacketTunnelProvider::persistConnectionState(bool connected, const std::string& serverName) {
  deps_.store.persistConnectionState(connected, serverName);
}

void PacketTunnelProvider::stopTunnel(int reason) {
  if (stopping_.exchange(true)) return;
  info("STOP-1: stopTunnel called, reason=" + std::to_string(reason));
  if (::geteuid() == 0 && deps_.repairPermissions)
    if (auto directory = deps_.store.sharedDirectory()) deps_.repairPermissions(*directory);
  pathMonitorReady_.store(false);
  isPacketPathRunning_.store(false);
  info("STOP-2: cancelling engineReadSource");
  bool engineRunning = deps_.engine.isRunning();
  if (engineFds_.empty()) {
    info("STOP-3: engine TUN descriptor already -1, nothing to close");
  } else if (engineRunning) {
    // A loop thread that is still finishing its pass may read it: it stays
    // open until the process ends.
    info("STOP-3: engine TUN descriptor fd=" + std::to_string(engineFd()) + " stays with the stopping engine");
  } else {
    info("STOP-3: closing engine TUN descriptor fd=" + std::to_string(engineFd()));
    engineFds_.clear();
  }
  if (engineRunning) {
    info("STOP-4: stopping EngineRunner (exit path, no join)");
    deps_.engine.stopForExit();
    info("STOP-5: EngineRunner stopped OK");
  } else {
    info("STOP-4: EngineRunner not running, skip");
  }
  statsServer_.stop();
  persistConnectionState(false, "Direct");
  localProxyServer_.stop();
  // Linux has no system to take the tunnel's routes, DNS and device away.
  deps_.network.teardown();
  info("Tunnel: network settings removed");
  // The application posts the disconnect notice from this event.
  publish(TunnelState::disconnected, reason);
  info("STOP-6: calling completionHandler, stopTunnel done");
  info("STOP-7: _exit(0) for clean teardown");
  if (deps_.exitProcess) deps_.exitProcess(0);
}

std::optional<std::string> PacketTunnelProvider::handleAppMessage(std::string_view message) {
  auto outcome = dispatchAppMessage(message);
  if (!outcome.ok) return std::nullopt;
  return outcome.body;
}

PacketTunnelProvider::MessageOutcome PacketTunnelProvider::dispatchAppMessage(std::string_view message) {
  std::string word = normalizeControlKind(message);
  if (word.empty()) return {false, "empty or undecodable message"};
  providerLog(SystemLogLevel::debug, "Received app message: " + word);
  if (word == "stats") return {true, statsWithNetworkPath(deps_.engine.stats())};
  if (word == "reload") {
    providerLog(SystemLogLevel::info, "Triggering configuration reload from app message");
    std::string error;
    if (!reloadEngineConfiguration(error)) return {false, error};
    return {true, "ok"};
  }
  if (word == "smartdns") {
    providerLog(SystemLogLevel::info, "Applying Smart DNS settings from app message");
    deps_.engine.configureSmartDNS();
    // The engine takes its resolvers from its configuration: rebuilt from the
    // store, so that the stored choice is in force when this answers "ok".
    std::string error;
    if (!reloadEngineConfiguration(error)) return {false, error};
    return {true, "ok"};
  }
  providerLog(SystemLogLevel::error, "Unsupported app message: " + word);
  return {false, std::string(tunnelErrorDescription(TunnelError::invalidAppMessage))};
}

std::string PacketTunnelProvider::statsWithNetworkPath(std::string stats) {
  bool noPath = false;
  {
    std::lock_guard lock(mutex_);
    noPath = pathMonitorReady_.load() && lastPath_ && lastPath_->status != PathStatus::satisfied;
  }
  if (!noPath) return stats;
  // While no path exists every new connection fails: the status says so,
  // not only the log (the tunnel's own state reads "reasserting" meanwhile).
  auto json = parseJSON(stats);
  if (!json || !json->is_object()) return stats;
  (*json)["networkPath"] = "none";
  return writeJSON(*json);
}

bool PacketTunnelProvider::reloadEngineConfiguration(std::string& error) {
  std::lock_guard serial(reloadMutex_);
  if (auto unsafe = deps_.store.unsafeConfiguration()) {
    error = "the stored configuration is not safe to use: " + *unsafe;
    deps_.log.log("Tunnel: reload failed — " + error, TunnelLogLevel::error);
    return false;
  }
  TunnelSelection selection = selectTunnelConfiguration(deps_.store, nullptr, &request_);
  if (selection.error) {
    error = *selection.error;
    deps_.log.log("Tunnel: reload failed — " + error, TunnelLogLevel::error);
    return false;
  }
  // Without an active entry the tunnel runs on the fallback configuration; it
  // is rebuilt like the start built it, so that a routing-mode or default-server
  // change reaches the running engine instead of being answered "ok" unapplied.
  enginehost::EngineConfig config;
  try {
    std::optional<enginehost::EngineInput> profile;
    if (selection.profile) profile = selection.profile->input;
    config = deps_.store.buildEngineConfig(selection.configuration, selection.server,
                                           deps_.store.globalRoutingMode(), profile);
  } catch (const std::exception& thrown) {
    error = std::string("engine configuration build failed: ") + thrown.what();
    deps_.log.log("Tunnel: reload failed — " + error, TunnelLogLevel::error);
    return false;
  }
  bool ok = true;
  try {
    deps_.engine.reload(config);
  } catch (const std::exception& thrown) {
    error = std::string("engine reload failed: ") + thrown.what();
    deps_.log.log("Tunnel: reload failed — " + error, TunnelLogLevel::error);
    ok = false;
  }
  persistConnectionState(deps_.engine.isRunning(),
                         selection.server ? selection.server->name : "Direct");
  if (ok) providerLog(SystemLogLevel::info, "Configuration reloaded");
  return ok;
}

void PacketTunnelProvider::sleep() {
  providerLog(SystemLogLevel::info, "Tunnel entering sleep");
  statsServer_.stop();
}

void PacketTunnelProvider::wake() {
  providerLog(SystemLogLevel::info, "Tunnel waking");
  if (deps_.engine.isRunning()) statsServer_.start();
}

void PacketTunnelProvider::handlePathUpdate(const NetworkPath& path) {
  if (stopping_.load()) return;
  providerLog(SystemLogLevel::info, "Network path updated: " + std::string(pathStatusName(path.status)) +
                                        ", interfaces: " + interfaceNames(path));
  deps_.engine.updateIPv6Availability();
  std::optional<NetworkPath> previous;
  {
    std::lock_guard lock(mutex_);
    previous = lastPath_;
    lastPath_ = path;
  }
  if (!pathMonitorReady_.load() || !previous) return;
  auto before = previous->kindSet();
  auto after = path.kindSet();
  bool satisfied = path.status == PathStatus::satisfied;
  bool wasSatisfied = previous->status == PathStatus::satisfied;
  if (!satisfied) {
    if (wasSatisfied) {
      // Said, not hidden behind "connected": nothing leaves until a path comes back.
      deps_.log.log("Tunnel: no network path — new connections fail until one comes back", TunnelLogLevel::warning);
      publish(TunnelState::reasserting);
      deps_.engine.networkChanged();
    }
    return;
  }
  if (before != after) {
    providerLog(SystemLogLevel::info, "Interface change detected — re-applying settings with reassert");
    info("Tunnel: path change (" + kindSetText(before) + " -> " + kindSetText(after) +
         ") — re-applying settings + reassert");
    deps_.engine.networkChanged();
    if (currentSettings()) reapplyAfterPathChange();
    else if (!wasSatisfied) publish(TunnelState::connected);
  } else if (!wasSatisfied) {
    info("Tunnel: network restored (" + kindSetText(after) + ")");
    deps_.engine.networkChanged();
    publish(TunnelState::connected);
  } else if (previous->defaultInterfaceIndex != path.defaultInterfaceIndex) {
    // Wired to wired (or any move of the default route): the kinds stay,
    // but the proxy sockets must leave through the new interface.
    info("Tunnel: default route moved (interface " + std::to_string(previous->defaultInterfaceIndex) + " -> " +
         std::to_string(path.defaultInterfaceIndex) + ") — new connections follow it");
    deps_.engine.networkChanged();
  }
}

void PacketTunnelProvider::reapplyAfterPathChange() {
  publish(TunnelState::reasserting);
  std::error_code error = deps_.network.reapply();
  publish(TunnelState::connected);
  if (error)
    deps_.log.log("Tunnel: re-apply after path change failed — " + error.message(), TunnelLogLevel::error);
  else
    info("Tunnel: re-apply after path change committed");
}

}  // namespace vindle::tunnel
