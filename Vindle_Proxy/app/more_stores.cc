#include "app/more_stores.h"

#include <mutex>

#include "storage/backup_service.h"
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

void RepositoryMoreStores::saveServers(const std::vector<ProxyServer>& list) {
  std::lock_guard guard(servers_.lock());
  servers_.saveServers(list);
}

void RepositoryMoreStores::adoptDefaultServerIfUnset(const Uuid& id) { servers_.adoptDefaultServerIfUnset(id); }

void RepositoryMoreStores::clearDefaultServer() { servers_.setDefaultServerID(std::nullopt); }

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
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

bool RepositoryMoreStores::ipv6Enabled() { return settings_.tunnelIPv6Enabled(); }

void RepositoryMoreStores::setIPv6Enabled(bool on) { settings_.setTunnelIPv6Enabled(on); }

bool RepositoryMoreStores::syncEnabled() { return sync_ && sync_->isSyncEnabled(); }

bool RepositoryMoreStores::syncFolderChosen() { return sync_ && sync_->isAvailable(); }

std::optional<QDateTime> RepositoryMoreStores::lastSync() {
  if (!sync_) return std::nullopt;
  auto last = sync_->lastSync();
  if (!last) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(last->unixSeconds() * 1000));
}

}  // namespace vindle::app
