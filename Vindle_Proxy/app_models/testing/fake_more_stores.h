#pragma once

// The settings hub's stores in memory: what was saved, backed up and
// restored, and the answers to give.

#include <string>
#include <vector>

#include "app_models/settings/more_screen_model.h"
#include "app_models/settings/sync_folder_model.h"

namespace vindle::app::testing {

class FakeMoreStores final : public MoreStores {
 public:
  std::vector<ProxyServer> servers() override { return list; }
  std::optional<QString> saveServers(const std::vector<ProxyServer>& servers) override {
    if (!refusal.isEmpty()) return refusal;  // a store that cannot write keeps nothing
    list = servers;
    ++saves;
    return std::nullopt;
  }
  bool adoptDefaultServerIfUnset(const Uuid& id) override {
    if (defaultId || localOnly) return true;
    if (defaultRefused) return false;
    defaultId = id;
    return true;
  }
  bool clearDefaultServer() override {
    if (clearRefused) return false;
    defaultId.reset();
    localOnly = false;
    return true;
  }
  bool clearRefused = false;  // the default server's record cannot be written
  std::optional<QString> writeBackup(const QString& path) override {
    backups.push_back(path);
    return backupError;
  }
  std::variant<Restored, QString> restore(const QByteArray& bytes, bool replace) override {
    restoredBytes = bytes;
    replaced = replace;
    if (restoreError) return *restoreError;
    return restoreResult;
  }
  bool ipv6Enabled() override { return ipv6; }
  bool setIPv6Enabled(bool on) override {
    if (settingsRefused) return false;
    ipv6 = on;
    ++ipv6Writes;
    return true;
  }
  bool syncEnabled() override { return sync; }
  bool syncFolderChosen() override { return folder; }
  std::optional<QDateTime> lastSync() override { return std::nullopt; }

  std::vector<ProxyServer> list;
  int saves = 0;
  QString refusal;  // why nothing can be stored ("": everything can)
  std::optional<Uuid> defaultId;
  bool defaultRefused = false;  // the servers are kept, a new default is not
  bool localOnly = false;
  std::vector<QString> backups;
  std::optional<QString> backupError;
  QByteArray restoredBytes;
  bool replaced = false;
  std::optional<QString> restoreError;
  Restored restoreResult;
  bool ipv6 = true;
  int ipv6Writes = 0;
  bool settingsRefused = false;  // the settings file refuses every write
  bool sync = false;
  bool folder = false;
};

// The sync folder's store in memory; a push that succeeds sets the time.
class FakeSyncStore final : public SyncFolderStore {
 public:
  bool syncEnabled() override { return enabled; }
  void setSyncEnabled(bool on) override { enabled = on; }
  std::optional<QString> folder() override { return path; }
  void setFolder(const QString& p) override { path = p; }
  bool folderUsable() override { return path.has_value(); }
  std::optional<QDateTime> lastSync() override { return last; }
  std::optional<QString> push() override {
    calls.push_back("push");
    if (!error) last = QDateTime::fromSecsSinceEpoch(1700000000);
    return error;
  }
  std::optional<QString> pull() override {
    calls.push_back("pull");
    return error;
  }
  void clear() override { calls.push_back("clear"); }
  Counts counts() override { return {3, 1, 2}; }

  bool enabled = false;
  std::optional<QString> path;
  std::optional<QDateTime> last;
  std::optional<QString> error;
  std::vector<std::string> calls;
};

}  // namespace vindle::app::testing
