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

// The store of connection, DNS and HTTP logs, made on first use: opening it
// creates and prunes its database file, which a run that logs nothing leaves
// untouched.
class LazyDatabase {
 public:
  using Open = storage::SQLiteStore& (*)();
  explicit LazyDatabase(Open open) : open_(open) {}
  storage::SQLiteStore& operator*() const { return open_(); }
  storage::SQLiteStore* operator->() const { return &open_(); }

 private:
  Open open_;
};

struct CoreServices {
  storage::AppGroupStore& settings;
  storage::ConfigRepository& configs;
  storage::ServerRepository& servers;
  storage::ProfileRepository& profiles;
  storage::FileLogger& log;
  storage::KeychainStore& keychain;
  LazyDatabase database;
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
