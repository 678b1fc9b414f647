#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "model/proxy_server.h"
#include "storage/defaults_suite.h"
#include "storage/server_repository.h"
#include "support/clock.h"
#include "support/date.h"

namespace vindle::storage {

// Writes the user's servers, the default server and three application settings
// into one JSON file, and restores such a file by merging or replacing.
class BackupService {
 public:
  BackupService() = delete;

  // A settings value: true/false, an integer or a string.
  using SettingValue = std::variant<bool, std::int64_t, std::string>;

  struct Backup {
    static constexpr std::int64_t currentVersion = 1;
    std::int64_t version = currentVersion;
    Date createdAt;
    std::optional<std::string> appVersion;
    std::vector<ProxyServer> servers;
    std::optional<Uuid> defaultServerId;
    std::map<std::string, SettingValue> settings;

    Json toJSON() const;
    static Backup decode(const Json& object);
  };

  enum class RestoreStrategy { merge, replace };

  struct RestoreResult {
    std::int64_t serversAdded = 0;
    std::int64_t serversUpdated = 0;
    std::int64_t settingsRestored = 0;
    bool operator==(const RestoreResult&) const = default;
  };

  // A backup that cannot be restored: its kind with the format it names.
  // The desktop program words each kind; what() is a line for logs.
  class BackupError : public std::runtime_error {
   public:
    enum class Kind { unsupportedVersion, empty };
    static BackupError unsupportedVersion(std::int64_t format);
    static BackupError empty();
    Kind kind() const { return kind_; }
    std::int64_t format() const { return format_; }

   private:
    BackupError(Kind kind, std::int64_t format, const std::string& description)
        : std::runtime_error(description), kind_(kind), format_(format) {}
    Kind kind_;
    std::int64_t format_;
  };

  // A restore the stores could not take: which part could not be written.
  // What the restore had written before is put back, so the stores hold
  // what they held (as far as they take that back). what() is a line for logs.
  class RestoreError : public std::runtime_error {
   public:
    enum class Kind { settingsNotWritten, defaultServerNotWritten, serversNotWritten };
    explicit RestoreError(Kind kind);
    Kind kind() const { return kind_; }

   private:
    Kind kind_;
  };

  static const std::vector<std::string>& settingKeys();

  static std::vector<ProxyServer> exportableServers(ServerRepository& servers);
  static Backup makeBackup(ServerRepository& servers, const std::optional<std::string>& appVersion,
                           const DefaultsSuite& defaults, const Clock& clock = systemClock());
  static std::string encode(ServerRepository& servers, const std::optional<std::string>& appVersion,
                            const DefaultsSuite& defaults, const Clock& clock = systemClock());
  // Writes the backup as "VindleProxy_Backup_<local time>.json" (mode 0600) in
  // a new private directory (mode 0700) below `directory` (default: the
  // temporary directory). Throws std::system_error when it cannot.
  static std::filesystem::path writeBackupFile(ServerRepository& servers, const std::optional<std::string>& appVersion,
                                               const DefaultsSuite& defaults,
                                               std::optional<std::filesystem::path> directory = std::nullopt,
                                               const Clock& clock = systemClock());
  static std::string backupFileName(Date date);
  // Throws DecodingError or BackupError::unsupportedVersion.
  static Backup decode(std::string_view bytes);
  // Throws BackupError::empty; RestoreError when a part could not be
  // written (the settings in one change of the suite, then the default
  // server, then the list with its passwords; what came before is put back).
  static RestoreResult restore(const Backup& backup, RestoreStrategy strategy, ServerRepository& servers,
                               DefaultsSuite& defaults);
};

}  // namespace vindle::storage
