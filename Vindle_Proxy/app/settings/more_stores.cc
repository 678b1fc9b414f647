#include "app/settings/more_stores.h"

#include <mutex>

#include "app_models/profiles/profile_import_texts.h"
#include "app_models/settings/backup_texts.h"
#include "app_models/settings/sync_texts.h"

#include "storage/backup_service.h"
#include "storage/config_repository.h"
#include "storage/icloud_store.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "support/files.h"

namespace vindle::app {

RepositoryMoreStores::RepositoryMoreStores(storage::ServerRepository& servers, storage::AppGroupStore& settings,
                                           storage::DefaultsSuite* standard, storage::ICloudStore* sync,
                                           QString appVersion)
    : servers_(servers), settings_(settings), standard_(standard), sync_(sync), appVersion_(std::move(appVersion)) {}

std::vector<ProxyServer> RepositoryMoreStores::servers() { return servers_.servers(); }

std::optional<QString> RepositoryMoreStores::saveServers(const std::vector<ProxyServer>& list) {
  std::lock_guard guard(servers_.lock());
  try {
    servers_.saveServers(list, true);
  } catch (const storage::ServerStoreError& error) {
    return serverStoreErrorText(error);
  }
  return std::nullopt;
}

bool RepositoryMoreStores::adoptDefaultServerIfUnset(const Uuid& id) {
  return servers_.adoptDefaultServerIfUnset(id) != storage::ServerRepository::Adoption::notWritten;
}

bool RepositoryMoreStores::clearDefaultServer() { return servers_.setDefaultServerID(std::nullopt); }

namespace {

// Without the standard defaults a backup carries no settings.
storage::DefaultsSuite& emptySuite() {
  static storage::DefaultsSuite* none = new storage::DefaultsSuite("none", "/nonexistent/vindleproxy-none.plist");
  return *none;
}

}  // namespace

std::optional<QString> RepositoryMoreStores::writeBackup(const QString& path) {
  try {
    std::optional<std::string> version;
    if (!appVersion_.isEmpty()) version = appVersion_.toStdString();
    std::string bytes = storage::BackupService::encode(servers_, version, standard_ ? *standard_ : emptySuite());
    // Passwords are inside: only the person may read the file.
    if (auto error = writeFileAtomically(path.toStdString(), bytes, AtomicWriteOptions{0600, true})) {
      return QString::fromStdString(error.message());
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

std::variant<MoreStores::Restored, QString> RepositoryMoreStores::restore(const QByteArray& bytes, bool replace) {
  try {
    auto backup = storage::BackupService::decode(std::string_view(bytes.constData(), bytes.size()));
    auto result = storage::BackupService::restore(
        backup, replace ? storage::BackupService::RestoreStrategy::replace : storage::BackupService::RestoreStrategy::merge,
        servers_, standard_ ? *standard_ : emptySuite());
    return Restored{result.serversAdded, result.serversUpdated, result.settingsRestored};
  } catch (const storage::BackupService::BackupError& e) {
    return backupErrorText(e);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

bool RepositoryMoreStores::ipv6Enabled() { return settings_.tunnelIPv6Enabled(); }

bool RepositoryMoreStores::setIPv6Enabled(bool on) { return settings_.setTunnelIPv6Enabled(on); }

bool RepositoryMoreStores::syncEnabled() { return sync_ && sync_->isSyncEnabled(); }

bool RepositoryMoreStores::syncFolderChosen() { return sync_ && sync_->isAvailable(); }

namespace {

std::optional<QDateTime> lastSyncOf(const storage::ICloudStore& sync) {
  auto last = sync.lastSync();
  if (!last) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(last->unixSeconds() * 1000));
}

// The store's descriptions name the cloud service it stands in for.
QString syncError(const std::exception& error) {
  if (auto* sync = dynamic_cast<const storage::ICloudStore::Error*>(&error); sync && sync->readError())
    return syncReadErrorText(*sync->readError());
  if (auto* sync = dynamic_cast<const storage::ICloudStore::Error*>(&error); sync && sync->writeError())
    return syncWriteErrorText(*sync->writeError());
  QString text = QString::fromUtf8(error.what());
  text.replace(QStringLiteral("iCloud key-value sync"), QStringLiteral("the sync folder"));
  text.replace(QStringLiteral("iCloud"), QStringLiteral("the sync folder"));
  return text;
}

// Runs one step of the sync (a push or a pull); its failure as the text to
// show.
std::optional<QString> syncStep(storage::ICloudStore& sync, void (storage::ICloudStore::*step)()) {
  try {
    (sync.*step)();
    return std::nullopt;
  } catch (const std::exception& e) {
    return syncError(e);
  }
}

}  // namespace

std::optional<QDateTime> RepositoryMoreStores::lastSync() { return sync_ ? lastSyncOf(*sync_) : std::nullopt; }

FolderSyncStore::FolderSyncStore(storage::ICloudStore& sync, storage::ServerRepository& servers,
                                 storage::ConfigRepository& configs)
    : sync_(sync), servers_(servers), configs_(configs) {}

bool FolderSyncStore::syncEnabled() { return sync_.isSyncEnabled(); }

void FolderSyncStore::setSyncEnabled(bool on) { sync_.setSyncEnabled(on); }

std::optional<QString> FolderSyncStore::folder() {
  auto folder = sync_.syncFolder();
  return folder ? std::optional<QString>(QString::fromStdString(folder->string())) : std::nullopt;
}

void FolderSyncStore::setFolder(const QString& path) { sync_.setSyncFolder(std::filesystem::path(path.toStdString())); }

bool FolderSyncStore::folderUsable() { return sync_.isAvailable(); }

std::optional<QDateTime> FolderSyncStore::lastSync() { return lastSyncOf(sync_); }

std::optional<QString> FolderSyncStore::push() { return syncStep(sync_, &storage::ICloudStore::push); }

std::optional<QString> FolderSyncStore::pull() { return syncStep(sync_, &storage::ICloudStore::pull); }

void FolderSyncStore::clear() { sync_.clearCloudData(); }

SyncFolderStore::Counts FolderSyncStore::counts() {
  return {static_cast<int>(servers_.servers().size()), static_cast<int>(configs_.entries().size()),
          static_cast<int>(servers_.subscriptions().size())};
}

}  // namespace vindle::app
