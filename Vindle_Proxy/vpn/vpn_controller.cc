#include "vpn/vpn_controller.h"

#include <algorithm>
#include <mutex>

#include "storage/app_logger.h"
#include "storage/config_repository.h"
#include "storage/review_prompt_policy.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::vpn {

using namespace std::chrono_literals;
using Level = VPNLog::Level;

namespace {

constexpr auto kHealthCheckDelay = 4000ms;
constexpr int kProbeAttempts = 3;
constexpr auto kProbePause = 2000ms;
constexpr auto kProbeTimeout = 10000ms;
constexpr double kAstrillMinimumAge = 120;
constexpr auto kAutoHealPause = 500ms;
constexpr auto kFallbackClearDelay = 2500ms;
constexpr auto kConnectivityTimeout = 10000ms;

constexpr std::string_view kApprovalText =
    "Allow Vindle Proxy to install its tunnel helper when your system asks for an administrator password, then try "
    "again.";
constexpr std::string_view kReloginText =
    "Log out and back in to finish installing the Vindle Proxy tunnel helper (your account joined the "
    "“vindleproxy” group).";
constexpr std::string_view kNotReadyText = "The Vindle Proxy tunnel helper is not ready yet. Try again in a moment.";
constexpr std::string_view kBlockedText =
    "Your system blocked the VPN. Make sure your account is in the “vindleproxy” group (log out and back in after "
    "joining it) and that the Vindle Proxy tunnel helper is running, then click Connect again.";

bool isWebURL(const std::string& text) {
  auto url = parseURL(text);
  if (!url || !url->hasAuthority || url->percentEncodedHost.empty()) return false;
  std::string scheme = ascii::toLower(url->scheme);
  return scheme == "http" || scheme == "https";
}

// UTF-8 with every invalid byte replaced by U+FFFD.
std::string lenientUTF8(std::string_view bytes) {
  if (isValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length != 0 && i + length <= bytes.size() && isValidUTF8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace

void AppVPNLog::log(Level level, std::string_view category, std::string_view message) {
  const storage::Logger& logger = category == "Network" ? storage::AppLogger::network : storage::AppLogger::vpn;
  switch (level) {
    case Level::debug: storage::AppLogger::debug(message, logger); break;
    case Level::info: storage::AppLogger::info(message, logger); break;
    case Level::error: storage::AppLogger::error(message, logger); break;
  }
}

VPNController::VPNController(VPNControllerServices services, VPNControllerOptions options)
    : services_(services), options_(std::move(options)) {
  if (auto stored = globalRoutingModeFromRawValue(services_.store.globalRoutingMode())) {
    globalRoutingMode_ = *stored;
    globalRoutingModeDidSet(GlobalRoutingMode::config);
  }
  if (options_.loadAtStart) services_.main.post(onMain([this] { loadManager(); }));
}

VPNController::~VPNController() {
  *alive_ = false;
  services_.connection.setStatusObserver(nullptr);
}

VPNController::Done VPNController::onMain(Done task) {
  return [alive = alive_, task = std::move(task)] {
    if (*alive) task();
  };
}

void VPNController::after(std::chrono::milliseconds delay, Done task) {
  services_.main.postAfter(delay, onMain(std::move(task)));
}

Date VPNController::now() const { return Date::fromTimePoint(services_.clock.now()); }

void VPNController::log(Level level, std::string_view message) const { services_.log.log(level, "VPN", message); }

void VPNController::notify(Change change) {
  auto observers = observers_;
  for (const auto& observer : observers) observer(change);
}

void VPNController::setLastError(std::optional<std::string> text) {
  lastError_ = std::move(text);
  notify(Change::lastError);
}

void VPNController::setLoading(bool loading) {
  isLoading_ = loading;
  notify(Change::isLoading);
}

double VPNController::connectedDuration() const {
  if (!connectedDate_ || connectionStatus_ != VPNStatus::connected) return 0;
  return std::chrono::duration<double>(services_.clock.now() - *connectedDate_).count();
}

// -- routing mode -----------------------------------------------------------

void VPNController::setGlobalRoutingMode(GlobalRoutingMode mode) {
  GlobalRoutingMode previous = globalRoutingMode_;
  globalRoutingMode_ = mode;
  notify(Change::globalRoutingMode);
  globalRoutingModeDidSet(previous);
}

void VPNController::globalRoutingModeDidSet(GlobalRoutingMode previous) {
  if (previous == globalRoutingMode_) return;
  services_.store.setGlobalRoutingMode(std::string(rawValue(globalRoutingMode_)));
  services_.main.post(onMain([this] { reloadTunnel(); }));
}

// -- provider messages ------------------------------------------------------

void VPNController::fetchStats(std::function<void(std::optional<TunnelError>, std::optional<std::string>)> done) {
  if (!manager_ || services_.connection.status() != VPNStatus::connected) {
    done(std::nullopt, std::nullopt);
    return;
  }
  services_.connection.sendProviderMessage(
      "stats", [done](std::optional<TunnelError> error, std::optional<std::string> reply) {
        if (error) {
          done(std::move(error), std::nullopt);
        } else if (reply && isValidUTF8(*reply)) {
          done(std::nullopt, std::move(reply));
        } else {
          done(std::nullopt, std::nullopt);
        }
      });
}

void VPNController::applySmartDNS(std::function<void(bool)> done) {
  if (!manager_ || services_.connection.status() != VPNStatus::connected) {
    done(false);
    return;
  }
  services_.connection.sendProviderMessage("smartdns",
                                           [done](std::optional<TunnelError> error, std::optional<std::string> reply) {
                                             done(!error && reply && *reply == "ok");
                                           });
}

void VPNController::reloadTunnel(Done done) {
  if (manager_ && services_.connection.status() == VPNStatus::connected) {
    services_.connection.sendProviderMessage("reload", nullptr);
  }
  if (done) done();
}

// -- preferences ------------------------------------------------------------

void VPNController::ensureSystemExtensionReady(std::function<void(bool)> done) {
  using State = SystemExtensionManager::State;
  auto& extension = services_.extension;
  auto setPending = [this](bool pending) {
    pendingSystemExtensionApproval_ = pending;
    notify(Change::pendingSystemExtensionApproval);
  };
  // The helper leaves after each stop, so even an active one is asked again:
  // activation starts it on demand and answers at once when it runs.
  extension.activate([this, done, setPending, alive = alive_](std::optional<SystemExtensionManager::SysexError> error) {
    if (!*alive) return;
    if (error) {
      setPending(false);
      std::string description = error->description();
      setLastError(description);
      log(Level::error, "VPNController: sysex activation failed — " + description);
      done(false);
      return;
    }
    switch (services_.extension.state()) {
      case State::active:
        setPending(false);
        done(true);
        return;
      case State::needsUserApproval:
        setPending(true);
        setLastError(std::string(kApprovalText));
        break;
      case State::needsReboot:
        setPending(false);
        setLastError(std::string(kReloginText));
        break;
      case State::failed:
        setPending(false);
        setLastError(services_.extension.failureMessage());
        break;
      default:
        setPending(false);
        setLastError(std::string(kNotReadyText));
        break;
    }
    done(false);
  });
}

TunnelPreferences VPNController::makeManager() {
  TunnelPreferences preferences;
  preferences.providerBundleIdentifier = std::string(tunnelBundleID);
  preferences.serverAddress = "VindleProxy";
  preferences.providerConfiguration = Json::object();
  preferences.providerConfiguration["appGroup"] = appGroupID;
  preferences.providerConfiguration["routingMode"] = rawValue(globalRoutingMode_);
  applyNetworkScope(preferences);
  preferences.localizedDescription = "Vindle Proxy";
  preferences.isEnabled = true;
  return preferences;
}

void VPNController::applyNetworkScope(TunnelPreferences& preferences) {
  auto& store = services_.store;
  preferences.includeAllNetworks = store.tunnelIncludeAllNetworks();
  preferences.excludeLocalNetworks = store.tunnelExcludeLocalNetworks();
  preferences.enforceRoutes = store.tunnelEnforceRoutes();
  preferences.excludeAPNs = store.tunnelExcludeAPNs();
  preferences.excludeCellularServices = store.tunnelExcludeCellularServices();
  auto word = [](bool value) { return value ? "true" : "false"; };
  log(Level::info, std::string("VPNController: network scope includeAllNetworks=") +
                       word(preferences.includeAllNetworks) +
                       " excludeLocalNetworks=" + word(preferences.excludeLocalNetworks) +
                       " enforceRoutes=" + word(preferences.enforceRoutes));
}

void VPNController::updateProviderConfiguration(const std::optional<ProxyServer>& server) {
  if (!manager_) return;
  Json configuration = manager_->providerConfiguration.is_object() ? manager_->providerConfiguration : Json::object();
  configuration["appGroup"] = appGroupID;
  configuration["routingMode"] = rawValue(globalRoutingMode_);
  if (server) {
    configuration["serverId"] = server->id.string();
    configuration["serverHost"] = server->host;
    configuration["serverPort"] = server->port;
    configuration["serverType"] = rawValue(server->type);
  }
  manager_->providerConfiguration = std::move(configuration);
  applyNetworkScope(*manager_);
  manager_->isEnabled = true;
}

std::optional<TunnelError> VPNController::saveManager() {
  if (!manager_) return TunnelError{TunnelErrorCode::refused, std::string(errorDescription(VPNError::managerNotLoaded))};
  if (auto error = services_.preferences.save(*manager_)) return error;
  std::string reason;
  auto stored = services_.preferences.loadAll(reason);
  if (!stored) return TunnelError{TunnelErrorCode::configurationReadWrite, reason};
  observeStatus();
  return std::nullopt;
}

void VPNController::loadManager(Done done) {
  // Reading the stored tunnel is no connect: the screens keep showing the
  // tunnel as it is (never "Connecting…" while the program starts).
  log(Level::info, "VPNController: loading tunnel manager");
  ensureSystemExtensionReady([this, done](bool ready) {
    if (!ready) {
      if (done) done();
      return;
    }
    std::string reason;
    auto all = services_.preferences.loadAll(reason);
    if (!all) {
      std::string text = "Failed to load VPN configuration: " + reason;
      setLastError(text);
      log(Level::error, "VPNController: " + text);
      if (done) done();
      return;
    }
    log(Level::debug, "VPNController: found " + std::to_string(all->size()) + " existing manager(s)");
    auto match = std::find_if(all->begin(), all->end(), [](const TunnelPreferences& p) {
      return p.providerBundleIdentifier == tunnelBundleID;
    });
    if (match != all->end()) {
      manager_ = *match;
      log(Level::info, "VPNController: using existing manager");
    } else {
      manager_ = makeManager();
      log(Level::info, "VPNController: created new manager");
    }
    observeStatus();
    refreshStatus();
    if (done) done();
  });
}

void VPNController::attach() {
  std::string reason;
  if (auto all = services_.preferences.loadAll(reason)) {
    for (const auto& preferences : *all) {
      if (preferences.providerBundleIdentifier == tunnelBundleID) {
        manager_ = preferences;
        break;
      }
    }
  }
  observeStatus();
  refreshStatus();
}

// -- connect, disconnect, toggle -------------------------------------------

std::optional<ProxyServer> VPNController::defaultServer() {
  auto id = services_.servers.defaultServerID();
  if (!id) return std::nullopt;
  for (auto& server : services_.servers.servers()) {
    if (server.id == *id) return server;
  }
  return std::nullopt;
}

void VPNController::refreshRuleSets(Done done) {
  if (!done) done = [] {};
  auto gather = [this](RuleType type) {
    std::vector<std::string> values;
    for (const auto& entry : services_.configs.entries()) {
      for (const auto& rule : entry.configuration.rules) {
        if (rule.type == type && rule.value) values.push_back(*rule.value);
      }
    }
    return values;
  };
  auto domainSets = [this, gather, done] {
    std::vector<std::string> urls;
    for (auto& value : gather(RuleType::domainSet)) {
      std::string lower = ascii::toLower(value);
      if (lower.starts_with("https://") || lower.starts_with("http://")) urls.push_back(value);
    }
    if (urls.empty()) {
      done();
      return;
    }
    size_t count = urls.size();
    // The completion runs on a download thread, possibly after this
    // controller is gone: it touches only the main queue (which outlives
    // the downloads) and checks `alive` there.
    services_.ruleSets.refreshDomainSets(std::move(urls), [this, main = &services_.main, count, done, alive = alive_] {
      main->post([this, count, done, alive] {
        if (!*alive) return;
        log(Level::info, "VPNController: refreshed " + std::to_string(count) + " DOMAIN-SET list(s)");
        done();
      });
    });
  };
  auto ruleSets = [this, gather, domainSets, alive = alive_] {
    std::vector<std::string> urls;
    for (auto& value : gather(RuleType::ruleSet)) {
      if (!value.empty()) urls.push_back(value);
    }
    if (urls.empty()) {
      domainSets();
      return;
    }
    size_t count = urls.size();
    services_.ruleSets.refreshRuleSets(std::move(urls), [this, main = &services_.main, count, domainSets, alive] {
      main->post([this, count, domainSets, alive] {
        if (!*alive) return;
        log(Level::info, "VPNController: refreshed " + std::to_string(count) + " RULE-SET subscription(s)");
        domainSets();
      });
    });
  };
  if (services_.store.regionalRulesEnabled()) {
    services_.ruleSets.refreshRegionalRules([main = &services_.main, ruleSets, alive = alive_](std::optional<std::string>) {
      main->post([ruleSets, alive] {
        if (*alive) ruleSets();
      });
    });
  } else {
    ruleSets();
  }
}

void VPNController::reportStartError(const TunnelError& error) {
  setLastError(isBlockedError(error) ? std::string(kBlockedText) : "Couldn’t start the VPN: " + error.message);
  log(Level::error, "VPNController: Failed to start VPN: " + error.message);
}

void VPNController::connect(Done done) {
  const std::uint64_t generation = disconnectGeneration_;
  setLoading(true);
  setLastError(std::nullopt);
  log(Level::info, "VPNController: connect requested (routing=" + std::string(rawValue(globalRoutingMode_)) + ")");
  // A connect the user asks for gets a fresh auto-heal budget.
  if (!isAutoHealing_) autoHealsThisConnection_ = 0;
  auto finish = [this, done] {
    setLoading(false);
    if (done) done();
  };
  auto abandoned = [this, generation, finish] {
    if (generation == disconnectGeneration_) return false;
    log(Level::info, "VPNController: connect dropped — a disconnect was requested meanwhile");
    finish();
    return true;
  };
  ensureSystemExtensionReady([this, finish, abandoned](bool ready) {
    if (!ready) {
      finish();
      return;
    }
    if (abandoned()) return;
    // The lists are refreshed for the next start without holding this one
    // up (the helper expands what is cached now), and only once the tunnel
    // is up: their hosts are then looked up and reached through it, with the
    // chosen resolver, never in clear text beside it.
    if (connectionStatus_ == VPNStatus::connected) refreshRuleSets({});
    else refreshListsWhenConnected_ = true;
    [this, finish, abandoned] {
      if (abandoned()) return;
      if (!manager_) manager_ = makeManager();
      std::optional<ProxyServer> server;
      if (isAutoHealing_ && healTarget_) {
        server = healTarget_;
      } else {
        server = defaultServer();
      }
      verifyServer(server, [this, server, finish, abandoned] {
        if (abandoned()) return;
        updateProviderConfiguration(server);

        auto& store = services_.store;
        if (!server || !server->dnsResolverOverride) {
          store.setSmartDNSActiveOverrideServers(std::nullopt);
        } else if (server->dnsResolverOverrideServers && !server->dnsResolverOverrideServers->empty()) {
          store.setSmartDNSActiveOverrideServers(*server->dnsResolverOverrideServers);
        } else {
          store.setSmartDNSActiveOverrideServers(store.smartDNSServers());
        }

        if (auto error = saveManager()) {
          reportStartError(*error);
          finish();
          return;
        }

        Json options = Json::object();
        options["routingMode"] = rawValue(globalRoutingMode_);
        options["appGroup"] = appGroupID;
        if (server) {
          options["serverId"] = server->id.string();
          options["serverHost"] = server->host;
          options["serverPort"] = server->port;
          options["serverType"] = rawValue(server->type);
          log(Level::info, "VPNController: connecting to " + server->name + " (" + server->host + ":" +
                               std::to_string(server->port) + " " + std::string(rawValue(server->type)) + ")");
        } else {
          log(Level::info, "VPNController: connecting in local mode (no server) — ad-block/DNS only");
        }
        expectsProxyTraffic_ = server.has_value();
        activeServerName_ = server ? std::optional<std::string>(server->name) : std::nullopt;
        activeServer_ = server;

        services_.connection.startTunnel(options, [this, finish, alive = alive_](std::optional<TunnelError> error) {
          if (!*alive) return;
          if (error) {
            reportStartError(*error);
          } else {
            refreshStatus();
            log(Level::info, "VPNController: startVPNTunnel succeeded");
            checkNotificationPriming();
          }
          finish();
        });
      });
    }();
  });
}

void VPNController::setVerifying(bool verifying) {
  if (isVerifying_ == verifying) return;
  isVerifying_ = verifying;
  notify(Change::isVerifying);
}

void VPNController::verifyServer(const std::optional<ProxyServer>& server, Done next) {
  if (!server || !serverCheck_) {
    next();
    return;
  }
  setVerifying(true);
  log(Level::info, "VPNController: checking " + server->host + ":" + std::to_string(server->port) + " before connecting");
  auto once = std::make_shared<bool>(false);
  serverCheck_(*server, [this, alive = alive_, once, next = std::move(next),
                         where = server->host + ":" + std::to_string(server->port)](bool reachable) {
    if (!*alive || std::exchange(*once, true)) return;
    setVerifying(false);
    if (!reachable) log(Level::info, "VPNController: " + where + " did not answer the check; starting anyway");
    next();
  });
}

void VPNController::disconnect() {
  log(Level::info, "VPNController: disconnect requested");
  ++disconnectGeneration_;
  cancelHealthCheck();
  setVerifying(false);  // a check still running is abandoned
  expectsProxyTraffic_ = false;
  VPNStatus status = services_.connection.status();
  // Without stored preferences a tunnel can still run (started by another
  // process); it is stopped all the same.
  if (manager_ || (status != VPNStatus::disconnected && status != VPNStatus::invalid)) {
    services_.connection.stopTunnel();
  }
  refreshStatus();
}

void VPNController::toggle(Done done) {
  switch (connectionStatus_) {
    case VPNStatus::connecting:
    case VPNStatus::connected:
    case VPNStatus::reasserting:
      disconnect();
      if (done) done();
      return;
    default:
      connect(std::move(done));
  }
}

// -- status -------------------------------------------------------------------

void VPNController::observeStatus() {
  statusObserved_ = true;
  services_.connection.setStatusObserver([this, alive = alive_] {
    services_.main.post([this, alive] {
      if (*alive) refreshStatus();
    });
  });
}

void VPNController::refreshStatus() {
  VPNStatus status = services_.connection.status();
  VPNStatus old = connectionStatus_;
  if (status != old) {
    log(Level::info, "VPNController: status changed " + statusDescription(old) + " → " + statusDescription(status));
    if (status == VPNStatus::connected) {
      connectedDate_ = services_.clock.now();
      notify(Change::connectedDate);
      lastSound_ = "vpn_connected";
      notify(Change::sound);
      storage::ReviewPromptPolicy::recordSuccessfulConnection(services_.store);
      after(std::chrono::duration_cast<std::chrono::milliseconds>(kFallbackClearDelay), [this] {
        fallbackMessage_.reset();
        notify(Change::fallbackMessage);
      });
      if (expectsProxyTraffic_) startHealthCheck();
      if (std::exchange(refreshListsWhenConnected_, false)) refreshRuleSets({});
    } else if (status == VPNStatus::invalid || status == VPNStatus::disconnected) {
      if (old == VPNStatus::connected || old == VPNStatus::disconnecting) {
        lastSound_ = "vpn_disconnected";
        notify(Change::sound);
      }
      connectedDate_.reset();
      notify(Change::connectedDate);
      refreshListsWhenConnected_ = false;  // the next connect asks again
      cancelHealthCheck();
      expectsProxyTraffic_ = false;
    }
  }
  connectionStatus_ = status;
  notify(Change::connectionStatus);
  updateConnectedServer(status);
}

void VPNController::updateConnectedServer(VPNStatus status) {
  if (status == VPNStatus::connecting || status == VPNStatus::connected || status == VPNStatus::reasserting) {
    if (manager_ && manager_->providerConfiguration.is_object()) {
      auto it = manager_->providerConfiguration.find("serverId");
      if (it != manager_->providerConfiguration.end() && it->is_string()) {
        if (auto id = Uuid::parse(it->get<std::string>())) {
          for (auto& server : services_.servers.servers()) {
            if (server.id == *id) {
              connectedServerName_ = server.name;
              connectedServerHost_ = server.host;
              notify(Change::connectedServer);
              return;
            }
          }
        }
      }
    }
    if (activeServerName_) {
      connectedServerName_ = activeServerName_;
      notify(Change::connectedServer);
    }
    return;
  }
  connectedServerName_.reset();
  connectedServerHost_.reset();
  notify(Change::connectedServer);
}

void VPNController::checkNotificationPriming() {
  if (services_.defaults.boolValue(kNotificationPrimeShownKey).value_or(false)) return;
  if (services_.notifications.status() == NotificationAuthorization::Status::notDetermined) {
    showNotificationPriming_ = true;
    notify(Change::showNotificationPriming);
  }
}

void VPNController::acceptNotificationPriming() {
  services_.defaults.setBool(kNotificationPrimeShownKey, true);
  showNotificationPriming_ = false;
  notify(Change::showNotificationPriming);
  services_.main.post(onMain([this] { services_.notifications.request([](bool) {}); }));
}

void VPNController::declineNotificationPriming() {
  services_.defaults.setBool(kNotificationPrimeShownKey, true);
  showNotificationPriming_ = false;
  notify(Change::showNotificationPriming);
}

// -- health check and auto-heal ----------------------------------------------

void VPNController::cancelHealthCheck() { healthCheckTask_ = 0; }

void VPNController::startHealthCheck() {
  cancelHealthCheck();
  std::uint64_t check = ++nextHealthCheck_;
  healthCheckTask_ = check;
  std::optional<std::string> captured = activeServerName_;
  after(std::chrono::duration_cast<std::chrono::milliseconds>(kHealthCheckDelay),
        [this, check, captured] { runHealthCheck(check, captured); });
}

void VPNController::runHealthCheck(std::uint64_t check, std::optional<std::string> capturedName) {
  auto stillWanted = [this, check] {
    return healthCheckCurrent(check) && connectionStatus_ == VPNStatus::connected && expectsProxyTraffic_;
  };
  auto end = [this, check] {
    if (healthCheckCurrent(check)) healthCheckTask_ = 0;
    notify(Change::healthCheckFinished);
  };
  if (!stillWanted()) {
    end();
    return;
  }
  probeTraffic(check, 1, [this, stillWanted, end, capturedName](bool passed) {
    if (!stillWanted()) {
      end();
      return;
    }
    if (passed) {
      log(Level::info, "VPNController: post-connect health check passed — traffic is flowing.");
      if (fallbackMessage_ && fallbackMessage_->starts_with("Connected to")) {
        fallbackMessage_.reset();
        notify(Change::fallbackMessage);
      }
      autoHealsThisConnection_ = 0;
      end();
      return;
    }
    auto warn = [this, capturedName, end] {
      std::string name = capturedName.value_or("The selected server");
      log(Level::error, "VPNController: post-connect health check FAILED — no probe reachable through “" + name +
                            "”. Keeping the tunnel up and warning the user.");
      setLastError(std::nullopt);
      fallbackMessage_ = "Connected to “" + name +
                         "”, but Vindle Proxy couldn’t confirm internet traffic is flowing. If pages don’t load, "
                         "try a different server.";
      notify(Change::fallbackMessage);
      end();
    };
    std::optional<ProxyServer> server = activeServer_ ? activeServer_ : defaultServer();
    if (!server) {
      warn();
      return;
    }
    if (autoHealsThisConnection_ >= options_.maxAutoHealsPerConnection) {
      log(Level::info, "VPNController: auto-heal skipped — " + std::to_string(autoHealsThisConnection_) +
                           " attempt(s) already made for this connection");
      warn();
      return;
    }
    autoHeal(*server, [warn, end](bool healed) {
      if (healed) {
        end();
      } else {
        warn();
      }
    });
  });
}

void VPNController::probeTraffic(std::uint64_t check, int attempt, std::function<void(bool)> done) {
  std::vector<std::string> urls;
  for (const auto& url : options_.probeURLs) {
    if (isWebURL(url)) urls.push_back(url);
  }
  struct Attempt {
    std::mutex mutex;
    size_t remaining = 0;
    bool succeeded = false;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  };
  auto state = std::make_shared<Attempt>();
  state->remaining = urls.size();
  auto attemptDone = [this, check, attempt, done](bool ok) {
    if (ok) {
      done(true);
    } else if (!healthCheckCurrent(check)) {
      done(false);
    } else if (attempt < kProbeAttempts) {
      after(std::chrono::duration_cast<std::chrono::milliseconds>(kProbePause),
            [this, check, attempt, done] { probeTraffic(check, attempt + 1, done); });
    } else {
      done(false);
    }
  };
  if (urls.empty()) {
    attemptDone(false);
    return;
  }
  for (const auto& url : urls) {
    net::HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", "VindleProxy-HealthCheck"}};
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout);
    services_.web.fetch(request, state->cancel,
                        [this, state, attemptDone, alive = alive_](net::HttpResult result) {
                          bool ok = result.response && result.response->status >= 200 &&
                                    result.response->status <= 399;
                          bool last = false;
                          {
                            std::lock_guard lock(state->mutex);
                            if (ok && !state->succeeded) {
                              state->succeeded = true;
                              state->cancel->store(true);
                            }
                            last = --state->remaining == 0;
                          }
                          if (last) {
                            services_.main.post([state, attemptDone, alive] {
                              if (*alive) attemptDone(state->succeeded);
                            });
                          }
                        });
  }
}

void VPNController::autoHeal(const ProxyServer& server, std::function<void(bool)> done) {
  if (!astrillServerID(server)) {
    done(false);
    return;
  }
  if (server.lastUpdate && now().secondsSince(*server.lastUpdate) < kAstrillMinimumAge) {
    done(false);
    return;
  }
  log(Level::info, "VPNController: no traffic on Astrill “" + server.name + "” — re-authenticating and reconnecting.");
  ++autoHealsThisConnection_;
  isAutoHealing_ = true;
  disconnect();
  after(std::chrono::duration_cast<std::chrono::milliseconds>(kAutoHealPause), [this, server, done] {
    services_.providerSession.reauthenticate(
        server, true, now(), [this, server, done, alive = alive_](ProviderSession::Result result) {
          services_.main.post([this, server, done, alive, result = std::move(result)] {
            if (!*alive) return;
            if (auto* refreshed = std::get_if<ProxyServer>(&result)) {
              healTarget_ = *refreshed;
            } else {
              log(Level::error, "VPNController: Astrill re-auth failed: " + std::get<std::string>(result));
              healTarget_ = server;
            }
            connect([this, done] {
              isAutoHealing_ = false;
              healTarget_.reset();
              done(true);
            });
          });
        });
  });
}

// -- on-demand rules ----------------------------------------------------------

void VPNController::applyOnDemand(bool enabled, OnDemandOptions options,
                                  std::function<void(std::optional<std::string>)> done) {
  if (!manager_) {
    done(std::string(errorDescription(VPNError::managerNotLoaded)));
    return;
  }
  manager_->onDemandEnabled = enabled;
  std::vector<OnDemandRule> rules;
  if (enabled) {
    if (auto active = services_.configs.activeConfigID()) {
      for (const auto& entry : services_.configs.entries()) {
        if (entry.id != *active) continue;
        const auto& domains = entry.configuration.general.onDemand.domainRules;
        if (!domains.empty()) rules.push_back({OnDemandRule::Action::connect, OnDemandRule::Interface::any, domains});
        break;
      }
    }
    switch (options) {
      case OnDemandOptions::all:
        rules.push_back({OnDemandRule::Action::connect, OnDemandRule::Interface::any, {}});
        break;
      case OnDemandOptions::wifiOnly:
        rules.push_back({OnDemandRule::Action::connect, OnDemandRule::Interface::wifi, {}});
        rules.push_back({OnDemandRule::Action::disconnect, OnDemandRule::Interface::any, {}});
        break;
      case OnDemandOptions::cellularOnly:
        rules.push_back({OnDemandRule::Action::disconnect, OnDemandRule::Interface::any, {}});
        break;
    }
  }
  manager_->onDemandRules = std::move(rules);
  if (auto error = services_.preferences.save(*manager_)) {
    done(error->message);
    return;
  }
  std::string reason;
  if (!services_.preferences.loadAll(reason)) {
    done(reason);
    return;
  }
  done(std::nullopt);
}

// -- connectivity test ----------------------------------------------------------

void VPNController::runConnectivityTest(std::function<void(std::string)> done) {
  auto network = [this](Level level, std::string_view message) { services_.log.log(level, "Network", message); };
  const std::string& url = options_.connectivityTestURL;
  if (!isWebURL(url)) {
    network(Level::error, "Connectivity test: invalid URL");
    done("Invalid test URL");
    return;
  }
  net::HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", "curl/8.0"}};
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kConnectivityTimeout);
  network(Level::info, "Connectivity test: requesting " + url);
  services_.web.fetch(request, nullptr, [this, done, network, alive = alive_](net::HttpResult result) {
    services_.main.post([done, network, alive, result = std::move(result)] {
      if (!*alive) return;
      if (result.error) {
        if (result.error->code == net::HttpErrorCode::timedOut) {
          network(Level::error, "Connectivity test: timed out after 10s");
          done("Test timed out");
        } else if (result.error->code == net::HttpErrorCode::badResponse) {
          network(Level::error, "Connectivity test: non-HTTP response");
          done("Connectivity failed");
        } else {
          network(Level::error, "Connectivity test: " + result.error->message);
          done("Test failed: " + result.error->message);
        }
        return;
      }
      int status = result.response->status;
      if (status != 200) {
        network(Level::error, "Connectivity test: HTTP " + std::to_string(status));
        done("Connectivity failed (HTTP " + std::to_string(status) + ")");
        return;
      }
      std::string body(ascii::trim(lenientUTF8(result.response->body)));
      if (body.empty()) {
        network(Level::error, "Connectivity test: empty response body");
        done("No response");
        return;
      }
      network(Level::info, "Connectivity test: success — IP " + body);
      done(body);
    });
  });
}

}  // namespace vindle::vpn
