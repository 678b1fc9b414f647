#pragma once

// What the data, log and diagnostics screens read and ask of the rest of the
// program: the tunnel's log store (connections, DNS queries, traffic
// samples), the shared file log, facts about the machine and the active
// profile's diagnostics settings. The composition root hands in the real
// ones (app/data_services.h); tests hand in fakes.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vindle::app {

struct ConnectionEntry {
  QString id;
  QDateTime timestamp;
  QString domain;
  QString policy;
  QString status;
  std::int64_t bytesUp = 0;
  std::int64_t bytesDown = 0;
  QString destinationIP;
  std::int64_t port = 0;
};

struct DnsEntry {
  QString id;
  QDateTime timestamp;
  QString domain;
  QString resolvedIP;
  QString server;
  double duration = 0;  // seconds
};

// Bytes moved since the previous sample (one every 30 s while connected).
struct TrafficEntry {
  QString id;
  QDateTime timestamp;
  std::int64_t up = 0;
  std::int64_t down = 0;
};

struct DomainUsageEntry {
  QString domain;
  std::int64_t bytesUp = 0;
  std::int64_t bytesDown = 0;
  std::int64_t connectionCount = 0;
};

struct RouteEntry {
  QString destination;
  QString gateway;
  QString interface;
  bool operator==(const RouteEntry&) const = default;
};

// The log store. Every read gives newest first and an empty list when the
// store is missing or the read fails.
class LogStore {
 public:
  virtual ~LogStore() = default;
  virtual std::vector<ConnectionEntry> recentConnections(int limit) = 0;
  virtual std::vector<DnsEntry> recentDnsLogs(int limit) = 0;
  virtual std::vector<TrafficEntry> trafficSamples(int limit) = 0;
  // Per non-empty domain since `since`, busiest first.
  virtual std::vector<DomainUsageEntry> usageByDomain(const QDateTime& since, int limit) = 0;
  // Removes every row stamped before `before` from all log tables; false
  // when they could not be removed (they all stay).
  virtual bool deleteOlderThan(const QDateTime& before) = 0;
};

// The shared file log "vpn.log". Reading and exporting run away from the main
// thread; `done` is called on the main thread.
class VpnLogFile {
 public:
  virtual ~VpnLogFile() = default;
  virtual void read(std::function<void(QString text)> done) = 0;
  // A copy with a diagnostic header in the private export folder (mode
  // 0600), or none for an empty log or a failed write.
  virtual void exportDiagnostics(std::function<void(std::optional<QString> path)> done) = 0;
  virtual void clear() = 0;
};

// The machine as the diagnostics screen shows it.
struct MemoryUse {
  double residentMiB = 0;
  double virtualMiB = 0;
};
class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  virtual QString address() const = 0;      // "Unknown", "Unavailable" or dotted IPv4
  virtual QString networkType() const = 0;  // "Unknown", "Wi-Fi", "Cellular", "Ethernet", "Other"
  // The running tunnel's routes (the helper's policy table); empty while
  // the tunnel is down.
  virtual std::vector<RouteEntry> routes() const = 0;
  virtual MemoryUse memory() const = 0;
};

// The diagnostics section of the active configuration profile.
struct DiagnosticsChoice {
  QString profileId;
  bool enabled = true;
  QString rollingFrequency = QStringLiteral("Daily");
};
class DiagnosticsSettingsStore {
 public:
  virtual ~DiagnosticsSettingsStore() = default;
  // None when no profile is active or the active id names no stored one.
  virtual std::optional<DiagnosticsChoice> activeProfile() = 0;
  // Writes the two fields into the profile (stored again when it was
  // deleted elsewhere meanwhile); false when the store could not write it.
  virtual bool save(const DiagnosticsChoice& choice) = 0;
};

}  // namespace vindle::app
