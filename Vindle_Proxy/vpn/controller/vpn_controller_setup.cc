// The controller's set-up: the tunnel helper activated (or why it is not),
// the stored tunnel preferences loaded, made and saved with the provider's
// configuration and the network scope, and the default server.

#include <algorithm>

#include "storage/server_repository.h"
#include "vpn/controller/vpn_controller.h"
#include "vpn/controller/vpn_controller_internal.h"

namespace vindle::vpn {

using namespace std::chrono_literals;
using Level = VPNLog::Level;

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
      setLastError(ConnectionProblem{ConnectionProblem::Kind::helperActivationFailed, description});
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
        setLastError(ConnectionProblem{ConnectionProblem::Kind::helperNeedsApproval, {}});
        log(Level::info, "VPNController: the tunnel helper waits for the person's approval");
        break;
      case State::needsReboot:
        setPending(false);
        setLastError(ConnectionProblem{ConnectionProblem::Kind::helperNeedsRelogin, {}});
        log(Level::info, "VPNController: the tunnel helper is usable after the next login");
        break;
      case State::failed:
        setPending(false);
        setLastError(ConnectionProblem{ConnectionProblem::Kind::helperFailed, services_.extension.failureMessage()});
        log(Level::error, "VPNController: the tunnel helper failed — " + services_.extension.failureMessage());
        break;
      default:
        setPending(false);
        setLastError(ConnectionProblem{ConnectionProblem::Kind::helperNotReady, {}});
        log(Level::error, "VPNController: the tunnel helper is not ready (state " +
                              std::to_string(static_cast<int>(services_.extension.state())) + ")");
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
  if (server) detail::writeServerFields(configuration, *server);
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
      setLastError(ConnectionProblem{ConnectionProblem::Kind::configurationLoadFailed, reason});
      log(Level::error, "VPNController: Failed to load VPN configuration: " + reason);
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

}  // namespace vindle::vpn
