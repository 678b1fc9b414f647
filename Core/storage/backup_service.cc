#include "storage/backup_service.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>
#include <unordered_map>

#include "storage/app_logger.h"
#include "support/date.h"
#include "support/files.h"
#include "support/unique_fd.h"

namespace vindle::storage {

namespace fs = std::filesystem;

namespace {

constexpr Logger kLogger{log_subsystem::app, "backup"};

Json encodeSetting(const BackupService::SettingValue& v) {
  if (auto b = std::get_if<bool>(&v)) return *b;
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  return std::get<std::string>(v);
}

BackupService::SettingValue decodeSetting(const Json& v, const std::string& path) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) {
    try {
      return decodeInt(v, path);
    } catch (const DecodingError&) {
    }
  }
  if (v.is_string()) return v.get<std::string>();
  throwDataCorrupted(path, "Unsupported setting value");
}

}  // namespace

BackupService::BackupError BackupService::BackupError::unsupportedVersion(std::int64_t format) {
  return BackupError(Kind::unsupportedVersion, format,
                     "backup format " + std::to_string(format) + " is newer than this build reads");
}

BackupService::BackupError BackupService::BackupError::empty() {
  return BackupError(Kind::empty, 0, "the backup holds no servers");
}

namespace {

std::string restoreErrorLine(BackupService::RestoreError::Kind kind) {
  using K = BackupService::RestoreError::Kind;
  switch (kind) {
    case K::settingsNotWritten: return "the restored settings could not be written";
    case K::defaultServerNotWritten: return "the restored default server could not be written";
    case K::serversNotWritten: return "the restored servers could not be written";
  }
  return "the backup could not be restored";
}

}  // namespace

BackupService::RestoreError::RestoreError(Kind kind) : std::runtime_error(restoreErrorLine(kind)), kind_(kind) {}

const std::vector<std::string>& BackupService::settingKeys() {
  static const std::vector<std::string> keys = {"appThemeMode", "smartConnect.autoHeal",
                                                "smartConnect.autoSelectFastest"};
  return keys;
}

Json BackupService::Backup::toJSON() const {
  KeyedWriter w(DateStrategy::iso8601);
  w.put("version", version);
  w.put("createdAt", createdAt);
  w.putIfPresent("appVersion", appVersion);
  w.put("servers", servers);
  w.putIfPresent("defaultServerId", defaultServerId);
  Json map = Json::object();
  for (const auto& [key, value] : settings) map[key] = encodeSetting(value);
  w.putJSON("settings", std::move(map));
  return w.take();
}

BackupService::Backup BackupService::Backup::decode(const Json& object) {
  KeyedReader r(object, {}, DateStrategy::iso8601);
  Backup b;
  b.version = r.required<std::int64_t>("version");
  b.createdAt = r.required<Date>("createdAt");
  b.appVersion = r.optional<std::string>("appVersion");
  b.servers = r.required<std::vector<ProxyServer>>("servers");
  b.defaultServerId = r.optional<Uuid>("defaultServerId");
  const Json& settings = r.requiredValue("settings");
  if (!settings.is_object()) throwTypeMismatch(r.pathOf("settings"), "object", settings);
  for (const auto& [key, value] : settings.items()) {
    b.settings[key] = decodeSetting(value, codingPathJoin(r.pathOf("settings"), key));
  }
  return b;
}

std::vector<ProxyServer> BackupService::exportableServers(ServerRepository& servers) { return servers.servers(); }

BackupService::Backup BackupService::makeBackup(ServerRepository& servers, const std::optional<std::string>& appVersion,
                                                const DefaultsSuite& defaults, const Clock& clock) {
  Backup b;
  b.servers = exportableServers(servers);
  for (const auto& key : settingKeys()) {
    auto value = defaults.object(key);
    if (!value) continue;
    if (auto v = value->get<bool>()) {
      b.settings[key] = *v;
    } else if (auto i = value->get<std::int64_t>()) {
      b.settings[key] = *i;
    } else if (auto s = value->get<std::string>()) {
      b.settings[key] = *s;
    }
  }
  if (auto def = servers.defaultServerID()) {
    for (const auto& s : b.servers) {
      if (s.id == *def) b.defaultServerId = def;
    }
  }
  b.createdAt = Date::now(clock);
  b.version = Backup::currentVersion;
  b.appVersion = appVersion;
  return b;
}

std::string BackupService::encode(ServerRepository& servers, const std::optional<std::string>& appVersion,
                                  const DefaultsSuite& defaults, const Clock& clock) {
  return writeJSON(makeBackup(servers, appVersion, defaults, clock).toJSON(), kStoredJSON);
}

std::string BackupService::backupFileName(Date date) {
  auto t = static_cast<std::time_t>(date.unixSeconds());
  return "VindleProxy_Backup_" + formatTime(t, "%Y-%m-%d_%H%M%S", TimeZone::local) + ".json";
}

fs::path BackupService::writeBackupFile(ServerRepository& servers, const std::optional<std::string>& appVersion,
                                        const DefaultsSuite& defaults, std::optional<fs::path> directory,
                                        const Clock& clock) {
  std::string bytes = encode(servers, appVersion, defaults, clock);
  fs::path base = directory ? *directory : fs::temp_directory_path();
  // The file holds passwords: a directory only we can enter, a file only we
  // can read, created fresh so nothing planted there is followed or reused.
  std::string pattern = (base / "vindleproxy-backup-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  fs::path folder = pattern;
  fs::path target = folder / backupFileName(Date::now(clock));
  fs::path partial = folder / ".partial";
  std::error_code error;
  {
    UniqueFd fd = openNoFollow(partial, O_WRONLY | O_CREAT | O_EXCL, 0600, error);
    if (!fd.valid()) throw std::system_error(error, "create backup file");
    if (auto e = writeAll(fd.get(), bytes)) throw std::system_error(e, "write backup file");
    if (::fsync(fd.get()) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
  }
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(partial.c_str());
    throw std::system_error(saved, std::generic_category(), "rename backup file");
  }
  return target;
}

BackupService::Backup BackupService::decode(std::string_view bytes) {
  std::string reason;
  auto json = parseJSON(bytes, &reason);
  if (!json) throw DecodingError(DecodingError::Kind::dataCorrupted, "", "The data is not valid JSON: " + reason);
  Backup b = Backup::decode(*json);
  if (b.version > Backup::currentVersion) throw BackupError::unsupportedVersion(b.version);
  return b;
}

BackupService::RestoreResult BackupService::restore(const Backup& backup, RestoreStrategy strategy,
                                                    ServerRepository& servers, DefaultsSuite& defaults) {
  if (backup.servers.empty()) throw BackupError::empty();
  RestoreResult result;
  std::vector<ProxyServer> list = servers.servers();
  if (strategy == RestoreStrategy::replace) {
    list = backup.servers;
    result.serversAdded = static_cast<std::int64_t>(list.size());
  } else {
    std::unordered_map<Uuid, size_t> index;
    // The first stored occurrence of an identifier is the one replaced.
    for (size_t i = list.size(); i-- > 0;) index[list[i].id] = i;
    for (const auto& s : backup.servers) {
      auto it = index.find(s.id);
      if (it != index.end()) {
        list[it->second] = s;
        ++result.serversUpdated;
      } else {
        index[s.id] = list.size();
        list.push_back(s);
        ++result.serversAdded;
      }
    }
  }
  // The settings in one change of the suite, each key's stored value kept to
  // be put back should a later part fail.
  const auto& keys = settingKeys();
  std::map<std::string, std::optional<PlistValue>> previous;
  const bool anySetting = std::any_of(backup.settings.begin(), backup.settings.end(), [&](const auto& setting) {
    return std::find(keys.begin(), keys.end(), setting.first) != keys.end();
  });
  const bool settingsWritten = !anySetting || defaults.update([&](PlistDict& stored) {
    for (const auto& [key, value] : backup.settings) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
      auto it = stored.find(key);
      previous[key] = it == stored.end() ? std::nullopt : std::optional<PlistValue>(it->second);
      if (auto b = std::get_if<bool>(&value)) {
        stored[key] = PlistValue(*b);
      } else if (auto i = std::get_if<std::int64_t>(&value)) {
        stored[key] = PlistValue(*i);
      } else {
        stored[key] = PlistValue(std::get<std::string>(value));
      }
    }
  });
  if (!settingsWritten) throw RestoreError(RestoreError::Kind::settingsNotWritten);
  auto putSettingsBack = [&] {
    if (previous.empty()) return;
    const bool putBack = defaults.update([&](PlistDict& stored) {
      for (const auto& [key, value] : previous) {
        if (value) stored[key] = *value;
        else stored.erase(key);
      }
    });
    if (!putBack) kLogger.error("The settings a failed restore changed could not be put back");
  };
  result.settingsRestored = static_cast<std::int64_t>(backup.settings.size());

  // The default server before the list, whose write is the one not undone.
  std::optional<Uuid> previousDefault = servers.defaultServerID();
  const bool wasLocalOnly = servers.isLocalOnly() == true;
  bool defaultChanged = false;
  if (backup.defaultServerId && backup.defaultServerId != previousDefault) {
    const bool listed = std::any_of(list.begin(), list.end(),
                                    [&](const ProxyServer& s) { return s.id == *backup.defaultServerId; });
    if (listed) {
      if (!servers.setDefaultServerID(backup.defaultServerId)) {
        putSettingsBack();
        throw RestoreError(RestoreError::Kind::defaultServerNotWritten);
      }
      defaultChanged = true;
    }
  }

  bool listWritten = false;
  try {
    std::lock_guard guard(servers.lock());
    listWritten = servers.saveServers(std::move(list), true);
  } catch (const ServerStoreError&) {
  }
  if (!listWritten) {
    if (defaultChanged) {
      const bool putBack = wasLocalOnly ? servers.selectLocalOnly() : servers.setDefaultServerID(previousDefault);
      if (!putBack) kLogger.error("The default server a failed restore changed could not be put back");
    }
    putSettingsBack();
    throw RestoreError(RestoreError::Kind::serversNotWritten);
  }
  kLogger.info("Restored " + std::to_string(result.serversAdded) + " new / " + std::to_string(result.serversUpdated) +
               " updated servers, " + std::to_string(result.settingsRestored) + " settings");
  return result;
}

}  // namespace vindle::storage
