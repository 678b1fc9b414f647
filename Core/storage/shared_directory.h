#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/shared_directory_problem.h"
#include "support/files.h"

namespace vindle::storage {

// The one directory that the application (desktop user) and the tunnel helper
// (root, later a service identity) both read and write: settings snapshot, JSON
// values, credentials, the SQLite store and vpn.log.
//
// Permission scheme: the directory belongs to root and the group "vindleproxy"
// (when that group exists) with mode 02770, so only members of the group reach
// it and new items inherit the group; files inside get 0660, folders 02770.
// "credentials.plist" is never touched here: its owner keeps it at 0600.
// Repairs never follow a symbolic link and leave items of other owners alone.
class SystemExtensionContainer {
 public:
  SystemExtensionContainer() = delete;

  static constexpr std::string_view installDirectoryEnvironmentKey = "VINDLE_PROXY_INSTALL_DIRECTORY";
  static constexpr std::string_view defaultDirectory = "/var/lib/vindleproxy";
  static constexpr std::string_view groupName = "vindleproxy";
  static constexpr mode_t directoryMode = 02770;
  static constexpr mode_t fileMode = 0660;

  // Worked out once per process: the environment override when set and
  // non-empty, else /var/lib/vindleproxy. The tunnel helper calls
  // setHelperDirectory() from its own configuration before first use, so a
  // caller's environment never chooses where root writes.
  static std::filesystem::path directoryURL();
  static void setHelperDirectory(const std::filesystem::path& directory);

  // True in the privileged tunnel helper (by process role, never by user id).
  static bool isRoot();

  // The directory after making sure it exists with the scheme's mode; nullopt
  // only when it is missing and cannot be created.
  static std::optional<std::filesystem::path> ensureDirectory();
  // Why this process cannot keep anything in the directory (missing and not
  // to be made by this user, not a directory, or not open to this user),
  // with what its words need; nullopt when it can (the directory is made
  // first where this user may).
  static std::optional<SharedDirectoryProblem> accessProblem();
  // Why a write in the directory failed: accessProblem(), else that its file
  // system is full (almost no space or no inode left); nullopt when neither.
  static std::optional<SharedDirectoryProblem> writeProblem();
  static std::optional<std::filesystem::path> preferencesURL();
  static std::optional<std::filesystem::path> credentialsURL();

  // Helper only: gives one item the scheme's mode (and group). False when not
  // the helper, for "credentials.plist", a link, a foreign owner or a failure.
  static bool fixPermissions(const std::filesystem::path& item);
  // Helper only: applies fixPermissions to a whole tree. The walk goes by
  // directory descriptors (each child opened relative to its parent, never
  // through a link), so a folder swapped for a link mid-walk cannot lead it out.
  static void normalizePermissions(const std::filesystem::path& directory);

  // Application only: copies the children of an earlier container that are not
  // present yet, until "proxy-servers.json" exists. There is no app-group
  // container on Linux, so the identifier form finds nothing to copy.
  static void migrateFromAppGroup(std::string_view appGroupIdentifier);
  static void migrateFromDirectory(const std::filesystem::path& container);

  // An advisory lock on the sidecar lock file of `item`, the lock file made
  // readable and writable for the group first so that both identities can
  // take it.
  static FileLock lockSharedItem(const std::filesystem::path& item, bool exclusive = true);

  // The gid of "vindleproxy", when the group exists.
  static std::optional<gid_t> sharedGroup();

  // Tests: forget the worked-out directory so the next use reads the
  // environment again.
  static void resetForTesting();
};

}  // namespace vindle::storage
