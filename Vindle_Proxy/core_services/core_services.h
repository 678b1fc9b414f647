#pragma once

// The Core services the program's screens, verbs and controllers use, as one
// record of references. Only core_services.cc reaches Core's process-wide
// instances; everything else is handed this record (or the part it needs) by
// its composition root, so tests can hand in their own.

namespace vindle::storage {
class AppGroupStore;
class ConfigRepository;
class FileLogger;
class ICloudStore;
class KeychainStore;
class L10n;
class PrivacyStats;
class ProfileRepository;
class ServerRepository;
class SQLiteStore;
class SystemInfo;
}  // namespace vindle::storage
namespace vindle::certs {
class CertificateManager;
}
namespace vindle::enginehost {
class MemoryMonitor;
}

namespace vindle::app {

struct CoreServices {
  storage::AppGroupStore& settings;
  storage::ConfigRepository& configs;
  storage::ServerRepository& servers;
  storage::ProfileRepository& profiles;
  storage::FileLogger& log;
  storage::KeychainStore& keychain;
  storage::SQLiteStore& database;
  storage::ICloudStore& syncFolder;
  storage::L10n& l10n;
  storage::SystemInfo& system;
  storage::PrivacyStats& privacy;
  certs::CertificateManager& certificates;
  enginehost::MemoryMonitor& memory;
};

// The process's own services: made on first use, the same record afterwards.
CoreServices& processCoreServices();

}  // namespace vindle::app
