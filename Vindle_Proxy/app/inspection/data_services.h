#pragma once

// The data screens' services over the real stores: the SQLite log store, the
// shared file log, the machine's network facts (with the tunnel helper's
// policy routing table) and the configuration repository.

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "app_models/inspection/data_services.h"
#include "core_services/core_services.h"

namespace vindle::storage {
class SQLiteStore;
class FileLogger;
class ConfigRepository;
class SystemInfo;
struct ConfigEntry;
}  // namespace vindle::storage

namespace vindle::app {

class SQLiteLogStore final : public LogStore {
 public:
  // The store is asked for on first use (the shared one opens its database
  // then).
  explicit SQLiteLogStore(std::function<storage::SQLiteStore&()> store) : store_(std::move(store)) {}
  std::vector<ConnectionEntry> recentConnections(int limit) override;
  std::vector<DnsEntry> recentDnsLogs(int limit) override;
  std::vector<TrafficEntry> trafficSamples(int limit) override;
  std::vector<DomainUsageEntry> usageByDomain(const QDateTime& since, int limit) override;
  bool deleteOlderThan(const QDateTime& before) override;

 private:
  std::function<storage::SQLiteStore&()> store_;
};

// Reads and exports on the thread pool; answers on the main thread.
class SharedFileLog final : public QObject, public VpnLogFile {
 public:
  explicit SharedFileLog(storage::FileLogger& logger, QObject* parent = nullptr)
      : QObject(parent), logger_(logger) {}
  void read(std::function<void(QString)> done) override;
  void exportDiagnostics(std::function<void(std::optional<QString>)> done) override;
  void clear() override;

 private:
  storage::FileLogger& logger_;
};

class MachineFacts final : public SystemFacts {
 public:
  // The helper's policy routing table.
  static constexpr std::uint32_t kTunnelTable = 5650;
  // Over the record's system information (its listener runs while the
  // record lives) and memory monitor.
  explicit MachineFacts(CoreServices& core) : system_(core.system), memory_(core.memory) {}
  QString address() const override;
  QString networkType() const override;
  std::vector<RouteEntry> routes() const override { return tunnelRoutes(); }
  MemoryUse memory() const override;
  // The helper's policy routes, as routes() lists them.
  static std::vector<RouteEntry> tunnelRoutes();

 private:
  storage::SystemInfo& system_;
  enginehost::MemoryMonitor& memory_;
};

class ProfileDiagnosticsSettings final : public DiagnosticsSettingsStore {
 public:
  explicit ProfileDiagnosticsSettings(storage::ConfigRepository& repository);
  ~ProfileDiagnosticsSettings() override;
  std::optional<DiagnosticsChoice> activeProfile() override;
  bool save(const DiagnosticsChoice& choice) override;

 private:
  storage::ConfigRepository& repository_;
  // The profile as last read, stored again when it was deleted meanwhile.
  std::unique_ptr<storage::ConfigEntry> shown_;
};

}  // namespace vindle::app
