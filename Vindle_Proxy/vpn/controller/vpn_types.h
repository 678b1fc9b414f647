#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vindle::vpn {

// The tunnel's status as the controller reports it (numbered as the status
// words of the log).
enum class VPNStatus { invalid = 0, disconnected = 1, connecting = 2, connected = 3, reasserting = 4, disconnecting = 5 };

// "Not Connected", "Connected", ...: the display text of a status.
std::string_view statusText(VPNStatus status);
// The log word of a raw status value: "connected", ..., "unknown(7)".
std::string statusDescription(int rawStatus);
inline std::string statusDescription(VPNStatus status) { return statusDescription(static_cast<int>(status)); }
std::optional<VPNStatus> statusFromName(std::string_view name);

enum class GlobalRoutingMode { config, proxy, direct };
std::string_view rawValue(GlobalRoutingMode mode);
// Exactly "Config", "Proxy" or "Direct".
std::optional<GlobalRoutingMode> globalRoutingModeFromRawValue(std::string_view text);

enum class OnDemandOptions { all, wifiOnly, cellularOnly };
std::string_view rawValue(OnDemandOptions options);
// The interface text of the on-demand settings: "Wi-Fi Only", "Cellular Only",
// anything else is `all`.
OnDemandOptions onDemandOptionsFromInterface(std::string_view text);

enum class VPNError { managerNotLoaded };
std::string_view errorDescription(VPNError error);

}  // namespace vindle::vpn
