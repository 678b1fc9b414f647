#pragma once

// Where the application's log lines go, and the fixed identifiers its local
// services start with. Lines that must also reach the shared file log
// ("vpn.log") go through the application log at info or error level; debug
// lines and the components' own loggers reach the system log only.

#include <cstdint>

namespace vindle::app::log {

// Subsystems.
inline constexpr const char* kAppServices = "com.tassowe.vindleproxy.app";  // the app's own service objects
inline constexpr const char* kSubsystem = "com.tassowe.vindleproxy";        // application log categories
inline constexpr const char* kCoreServices = "com.tassowe.vindleproxy.core";

// Categories of the application log.
inline constexpr const char* kLifecycle = "Lifecycle";
inline constexpr const char* kVPN = "VPN";
inline constexpr const char* kNetwork = "Network";
inline constexpr const char* kStorage = "Storage";

// Categories of the components' own loggers.
inline constexpr const char* kLocalCAServer = "LocalCAServer";
inline constexpr const char* kLogExportServer = "LogExportServer";
inline constexpr const char* kNearbyTransfer = "NearbyTransfer";
inline constexpr const char* kWiFiUploadServer = "WiFiUploadServer";
inline constexpr const char* kIncomingURL = "IncomingURL";
inline constexpr const char* kSubscriptionImport = "SubscriptionImport";

}  // namespace vindle::app::log

namespace vindle::app::service {
inline constexpr std::uint16_t kLocalCAServerPort = 8181;
inline constexpr std::uint16_t kLogExportServerPort = 8788;
inline constexpr const char* kNearbyTransferQueue = "com.tassowe.vindleproxy.app.nearby";
inline constexpr const char* kNetworkSecurityQueue = "vindleproxy.network.security";
inline constexpr const char* kSSIDPolicyQueue = "vindleproxy.ssid.policy";
}  // namespace vindle::app::service
