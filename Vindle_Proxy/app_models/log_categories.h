#pragma once

// Categories of the application's log lines and its service constants.

namespace vindle::app::log {
inline constexpr const char* kSubsystem = "com.tassowe.vindleproxy";
inline constexpr const char* kLifecycle = "Lifecycle";
inline constexpr const char* kUI = "UI";
inline constexpr const char* kVPN = "VPN";
inline constexpr const char* kNetwork = "Network";
inline constexpr const char* kImport = "Import";
}  // namespace vindle::app::log
