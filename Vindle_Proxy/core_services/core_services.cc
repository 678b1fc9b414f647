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
  static CoreServices services{
      storage::AppGroupStore::shared(),   storage::ConfigRepository::shared(),
      storage::ServerRepository::shared(), storage::ProfileRepository::shared(),
      storage::FileLogger::shared(),      storage::KeychainStore::shared(),
      LazyDatabase([]() -> storage::SQLiteStore& { return storage::SQLiteStore::shared(); }),
      storage::ICloudStore::shared(),
      storage::L10n::shared(),            storage::SystemInfo::shared(),
      storage::PrivacyStats::shared(),    certs::CertificateManager::shared(),
      enginehost::MemoryMonitor::shared(),
  };
  return services;
}

}  // namespace vindle::app
