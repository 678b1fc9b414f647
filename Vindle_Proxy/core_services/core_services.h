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

// The same services one at a time, each made only when it is first asked
// for: for a program whose runs each need a few of them (the terminal verbs),
// where making the whole record would open the database, watch the network and
// start the monitors for nothing. Over a record it hands out that record's
// services instead (tests, programs that hold one already).
class CoreServiceAccess {
 public:
  // The process's own services, those of processCoreServices().
  static CoreServiceAccess process() { return CoreServiceAccess(); }
  explicit CoreServiceAccess(CoreServices& record) : record_(&record) {}

  storage::AppGroupStore& settings() const;
  storage::ConfigRepository& configs() const;
  storage::ServerRepository& servers() const;
  storage::ProfileRepository& profiles() const;
  storage::FileLogger& log() const;
  storage::KeychainStore& keychain() const;
  storage::SQLiteStore& database() const;
  storage::ICloudStore& syncFolder() const;
  storage::L10n& l10n() const;
  storage::SystemInfo& system() const;
  storage::PrivacyStats& privacy() const;
  certs::CertificateManager& certificates() const;
  enginehost::MemoryMonitor& memory() const;

 private:
  CoreServiceAccess() = default;
  CoreServices* record_ = nullptr;
};

}  // namespace vindle::app
