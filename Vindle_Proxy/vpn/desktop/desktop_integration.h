#pragma once

// The desktop entry and file types of the desktop program, installed next to
// the tunnel helper: the packaged entry with its Exec lines pointing at the
// program beside the terminal one, and the shared-mime-info file for
// modules and MaxMind databases; the desktop's caches are refreshed.

#include <filesystem>
#include <string>

#include "vpn/helper/helper_installation.h"

namespace vindle::vpn {

inline constexpr const char* kDesktopEntryName = "vindleproxy.desktop";
inline constexpr const char* kMimePackageName = "vindleproxy.xml";

// The packaged entry with "vindleproxy-app" in Exec and TryExec replaced by
// `appPath` (quoted when it needs it).
std::string desktopEntryText(const std::filesystem::path& appPath);

// Writes <dataDirectory>/applications/vindleproxy.desktop and
// <dataDirectory>/mime/packages/vindleproxy.xml, then refreshes both
// databases. False with `why` when a file cannot be written.
bool installDesktopIntegration(const std::filesystem::path& appPath, const std::filesystem::path& dataDirectory,
                               const CommandRunner& run, std::string* why);
void uninstallDesktopIntegration(const std::filesystem::path& dataDirectory, const CommandRunner& run);

}  // namespace vindle::vpn
