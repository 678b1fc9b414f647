// Following the tunnel's status: the connected date and server, the
// sounds, the warning cleared after a fresh connect, and the one-time ask
// to allow notifications.

#include <utility>

#include "storage/review_prompt_policy.h"
#include "storage/server_repository.h"
#include "vpn/controller/vpn_controller.h"

namespace vindle::vpn {

using namespace std::chrono_literals;
using Level = VPNLog::Level;

namespace {

constexpr auto kFallbackClearDelay = 2500ms;

}  // namespace

void VPNController::observeStatus() {
  statusObserved_ = true;
  // Called on the connection's thread, maybe just after the controller has
  // gone: it touches only the main queue and the alive flag.
  services_.connection.setStatusObserver([this, main = &services_.main, alive = alive_] {
    main->post([this, alive] {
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
      // A tunnel that comes back after a network change (reasserting) is the
      // same connection: only one that came up from down counts.
      if (old != VPNStatus::reasserting) storage::ReviewPromptPolicy::recordSuccessfulConnection(services_.store);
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

}  // namespace vindle::vpn
