#include "core_services/core_services.h"

#include "certs/certificate_manager.h"
#include "enginehost/memory_monitor.h"
#include "storage/config_repository.h"
#include "storage/credential_store.h"
#include "storage/file_logger.h"
#include "storage/icloud_store.h"
#include "storage/l10n.h"
#include "storage/privacy_stats.h"
#include "storage/profile_repository.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "storage/sqlite_store.h"
#include "storage/system_info.h"

namespace vindle::app {

CoreServices& processCoreServices() {
  static CoreServices services = [] {
    const auto own = CoreServiceAccess::process();
    return CoreServices{
        own.settings(), own.configs(), own.servers(), own.profiles(), own.log(), own.keychain(),
        LazyDatabase([]() -> storage::SQLiteStore& { return storage::SQLiteStore::shared(); }),
        own.syncFolder(), own.l10n(), own.system(), own.privacy(), own.certificates(), own.memory(),
    };
  }();
  return services;
}

// Each service of the process is Core's own instance of its kind, made at its
// first use there.
storage::AppGroupStore& CoreServiceAccess::settings() const {
  return record_ ? record_->settings : storage::AppGroupStore::shared();
}
storage::ConfigRepository& CoreServiceAccess::configs() const {
  return record_ ? record_->configs : storage::ConfigRepository::shared();
}
storage::ServerRepository& CoreServiceAccess::servers() const {
  return record_ ? record_->servers : storage::ServerRepository::shared();
}
storage::ProfileRepository& CoreServiceAccess::profiles() const {
  return record_ ? record_->profiles : storage::ProfileRepository::shared();
}
storage::FileLogger& CoreServiceAccess::log() const { return record_ ? record_->log : storage::FileLogger::shared(); }
storage::KeychainStore& CoreServiceAccess::keychain() const {
  return record_ ? record_->keychain : storage::KeychainStore::shared();
}
storage::SQLiteStore& CoreServiceAccess::database() const {
  return record_ ? *record_->database : storage::SQLiteStore::shared();
}
storage::ICloudStore& CoreServiceAccess::syncFolder() const {
  return record_ ? record_->syncFolder : storage::ICloudStore::shared();
}
storage::L10n& CoreServiceAccess::l10n() const { return record_ ? record_->l10n : storage::L10n::shared(); }
storage::SystemInfo& CoreServiceAccess::system() const {
  return record_ ? record_->system : storage::SystemInfo::shared();
}
storage::PrivacyStats& CoreServiceAccess::privacy() const {
  return record_ ? record_->privacy : storage::PrivacyStats::shared();
}
certs::CertificateManager& CoreServiceAccess::certificates() const {
  return record_ ? record_->certificates : certs::CertificateManager::shared();
}
enginehost::MemoryMonitor& CoreServiceAccess::memory() const {
  return record_ ? record_->memory : enginehost::MemoryMonitor::shared();
}

}  // namespace vindle::app
