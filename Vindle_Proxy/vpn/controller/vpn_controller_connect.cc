// Connecting and disconnecting: the rule lists refreshed, the server
// checked, the preferences saved and the tunnel started (or why not);
// a disconnect stops any connect still on its way.

#include <utility>

#include "storage/config_repository.h"
#include "support/text.h"
#include "vpn/controller/vpn_controller.h"
#include "vpn/controller/vpn_controller_internal.h"

namespace vindle::vpn {

using namespace std::chrono_literals;
using Level = VPNLog::Level;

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
  setLastError(isBlockedError(error) ? ConnectionProblem{ConnectionProblem::Kind::tunnelBlocked, {}}
                                     : ConnectionProblem{ConnectionProblem::Kind::startFailed, error.message});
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
        bool overrideStored = true;
        if (!server || !server->dnsResolverOverride) {
          overrideStored = store.setSmartDNSActiveOverrideServers(std::nullopt);
        } else if (server->dnsResolverOverrideServers && !server->dnsResolverOverrideServers->empty()) {
          overrideStored = store.setSmartDNSActiveOverrideServers(*server->dnsResolverOverrideServers);
        } else {
          overrideStored = store.setSmartDNSActiveOverrideServers(store.smartDNSServers());
        }
        // The tunnel reads its resolvers from the store: started with an
        // older override it would ask the wrong servers, so it does not start.
        if (!overrideStored) {
          reportStartError(TunnelError{TunnelErrorCode::configurationReadWrite,
                                       "The DNS servers for this connection could not be stored in the shared "
                                       "settings folder."});
          finish();
          return;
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
          detail::writeServerFields(options, *server);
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

}  // namespace vindle::vpn
