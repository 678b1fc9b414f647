#pragma once

// The settings hub's stores: the server repository, the backup service, the
// shared settings store (IPv6) and the sync folder.

#include "app_models/settings/more_screen_model.h"
#include "app_models/settings/sync_folder_model.h"

namespace vindle::storage {
class AppGroupStore;
class ConfigRepository;
class DefaultsSuite;
class ICloudStore;
class ServerRepository;
}  // namespace vindle::storage

namespace vindle::app {

class RepositoryMoreStores final : public MoreStores {
 public:
  // `standard`: the standard user defaults whose settings a backup carries
  // (absent: a backup carries none and a restore writes none). `sync` may be
  // absent (no sync folder support).
  RepositoryMoreStores(storage::ServerRepository& servers, storage::AppGroupStore& settings,
                       storage::DefaultsSuite* standard, storage::ICloudStore* sync, QString appVersion);

  std::vector<ProxyServer> servers() override;
  std::optional<QString> saveServers(const std::vector<ProxyServer>& list) override;
  bool adoptDefaultServerIfUnset(const Uuid& id) override;
  bool clearDefaultServer() override;
  std::optional<QString> writeBackup(const QString& path) override;
  std::variant<Restored, QString> restore(const QByteArray& bytes, bool replace) override;
  bool ipv6Enabled() override;
  bool setIPv6Enabled(bool on) override;
  bool syncEnabled() override;
  bool syncFolderChosen() override;
  std::optional<QDateTime> lastSync() override;

 private:
  storage::ServerRepository& servers_;
  storage::AppGroupStore& settings_;
  storage::DefaultsSuite* standard_;
  storage::ICloudStore* sync_;
  QString appVersion_;
};

// The sync folder screen's store: the library sync and the repositories it
// counts.
class FolderSyncStore final : public SyncFolderStore {
 public:
  FolderSyncStore(storage::ICloudStore& sync, storage::ServerRepository& servers, storage::ConfigRepository& configs);
  bool syncEnabled() override;
  void setSyncEnabled(bool on) override;
  std::optional<QString> folder() override;
  void setFolder(const QString& path) override;
  bool folderUsable() override;
  std::optional<QDateTime> lastSync() override;
  std::optional<QString> push() override;
  std::optional<QString> pull() override;
  void clear() override;
  Counts counts() override;

 private:
  storage::ICloudStore& sync_;
  storage::ServerRepository& servers_;
  storage::ConfigRepository& configs_;
};

}  // namespace vindle::app
