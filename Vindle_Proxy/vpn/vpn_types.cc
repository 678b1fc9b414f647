#include "vpn/vpn_types.h"

#include "support/named_value.h"

namespace vindle::vpn {

std::string_view statusText(VPNStatus status) {
  switch (status) {
    case VPNStatus::invalid: return "Click to Allow VPN";
    case VPNStatus::disconnected: return "Not Connected";
    case VPNStatus::connecting: return "Connecting…";
    case VPNStatus::connected: return "Connected";
    case VPNStatus::reasserting: return "Reasserting…";
    case VPNStatus::disconnecting: return "Disconnecting…";
  }
  return "Unknown";
}

std::string statusDescription(int rawStatus) {
  switch (rawStatus) {
    case 0: return "invalid";
    case 1: return "disconnected";
    case 2: return "connecting";
    case 3: return "connected";
    case 4: return "reasserting";
    case 5: return "disconnecting";
    default: return "unknown(" + std::to_string(rawStatus) + ")";
  }
}

std::optional<VPNStatus> statusFromName(std::string_view name) {
  for (int raw = 0; raw <= 5; ++raw) {
    if (statusDescription(raw) == name) return static_cast<VPNStatus>(raw);
  }
  return std::nullopt;
}

std::string_view rawValue(GlobalRoutingMode mode) {
  switch (mode) {
    case GlobalRoutingMode::config: return "Config";
    case GlobalRoutingMode::proxy: return "Proxy";
    case GlobalRoutingMode::direct: return "Direct";
  }
  return "Config";
}

std::optional<GlobalRoutingMode> globalRoutingModeFromRawValue(std::string_view text) {
  constexpr GlobalRoutingMode kModes[] = {GlobalRoutingMode::config, GlobalRoutingMode::proxy,
                                          GlobalRoutingMode::direct};
  return valueNamed(kModes, [](GlobalRoutingMode mode) { return rawValue(mode); }, text);
}

std::string_view rawValue(OnDemandOptions options) {
  switch (options) {
    case OnDemandOptions::all: return "Always";
    case OnDemandOptions::wifiOnly: return "Wi-Fi Only";
    case OnDemandOptions::cellularOnly: return "Cellular Only";
  }
  return "Always";
}

OnDemandOptions onDemandOptionsFromInterface(std::string_view text) {
  if (text == "Wi-Fi Only") return OnDemandOptions::wifiOnly;
  if (text == "Cellular Only") return OnDemandOptions::cellularOnly;
  return OnDemandOptions::all;
}

std::string_view errorDescription(VPNError) { return "VPN manager is not loaded."; }

}  // namespace vindle::vpn
