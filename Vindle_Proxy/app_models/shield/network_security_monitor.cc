#include "app_models/shield/network_security_monitor.h"

namespace vindle::app {

void NetworkSecurityMonitor::update(const WifiState& state) {
  onWiFi_ = state.onWiFi;
  if (!state.onWiFi) {
    // Leaving Wi-Fi clears the warning, whatever it said.
    unsecured_.reset();
    lastSSID_.reset();
  } else {
    lastSSID_ = state.ssid;
    // Only a network known to be open, with a name, is named.
    unsecured_ = state.open == true && state.ssid && !state.ssid->isEmpty() ? state.ssid : std::nullopt;
  }
  emit changed();
}

}  // namespace vindle::app
