#include "vpn/desktop/desktop_integration.h"

#include <sstream>

#include "support/files.h"
#include "vpn/desktop/desktop_entry.h"

namespace vindle::vpn {

namespace {

constexpr std::string_view kProgram = "vindleproxy-app";

// An Exec argument: quoted, with the characters the desktop entry format reserves
// inside quotes escaped, when it holds anything but plain path characters.
std::string execArgument(const std::string& path) {
  bool plain = !path.empty();
  for (char c : path) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' || c == '.')) plain = false;
  }
  if (plain) return path;
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The entry's own escape level: a backslash is written twice.
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string desktopEntryText(const std::filesystem::path& appPath) {
  std::istringstream packaged{std::string(kPackagedDesktopEntry)};
  std::string text;
  for (std::string line; std::getline(packaged, line);) {
    for (std::string_view key : {"Exec=", "TryExec="}) {
      std::string head = std::string(key) + std::string(kProgram);
      if (line.rfind(head, 0) == 0 && (line.size() == head.size() || line[head.size()] == ' ')) {
        // TryExec takes the path unquoted; Exec an argument.
        std::string program = key == "TryExec=" ? appPath.string() : execArgument(appPath.string());
        line = std::string(key) + program + line.substr(head.size());
        break;
      }
    }
    text += line + "\n";
  }
  return text;
}

bool installDesktopIntegration(const std::filesystem::path& appPath, const std::filesystem::path& dataDirectory,
                               const CommandRunner& run, std::string* why) {
  std::error_code error;
  const auto applications = dataDirectory / "applications";
  const auto mimePackages = dataDirectory / "mime" / "packages";
  std::filesystem::create_directories(applications, error);
  std::filesystem::create_directories(mimePackages, error);
  if (auto failed = writeFileAtomically(applications / kDesktopEntryName, desktopEntryText(appPath))) {
    if (why) *why = "cannot write " + (applications / kDesktopEntryName).string() + ": " + failed.message();
    return false;
  }
  if (auto failed = writeFileAtomically(mimePackages / kMimePackageName, kPackagedMimeTypes)) {
    if (why) *why = "cannot write " + (mimePackages / kMimePackageName).string() + ": " + failed.message();
    return false;
  }
  // Missing tools only delay the caches until the desktop refreshes them.
  run({"update-mime-database", (dataDirectory / "mime").string()});
  run({"update-desktop-database", applications.string()});
  return true;
}

void uninstallDesktopIntegration(const std::filesystem::path& dataDirectory, const CommandRunner& run) {
  std::error_code ignored;
  bool removed = std::filesystem::remove(dataDirectory / "applications" / kDesktopEntryName, ignored);
  removed |= std::filesystem::remove(dataDirectory / "mime" / "packages" / kMimePackageName, ignored);
  if (!removed) return;
  run({"update-mime-database", (dataDirectory / "mime").string()});
  run({"update-desktop-database", (dataDirectory / "applications").string()});
}

}  // namespace vindle::vpn
