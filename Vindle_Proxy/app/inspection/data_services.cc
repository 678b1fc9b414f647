#include "app/inspection/data_services.h"

#include <QPointer>
#include <QThreadPool>
#include <QTimeZone>

#include "enginehost/memory_monitor.h"
#include "storage/config_repository.h"
#include "storage/file_logger.h"
#include "storage/sqlite_store.h"
#include "storage/system_info.h"

namespace vindle::app {

namespace {

QDateTime toDateTime(Date date) {
  return QDateTime::fromMSecsSinceEpoch(std::int64_t(date.unixSeconds() * 1000.0), QTimeZone::utc());
}

Date toDate(const QDateTime& time) { return Date::fromUnixSeconds(double(time.toMSecsSinceEpoch()) / 1000.0); }

QString text(const std::string& s) { return QString::fromStdString(s); }

// Runs `work` on the thread pool and hands its result to `done` on the
// thread of `context`, unless the context is gone by then.
template <class Result>
void offMainThread(QObject* context, std::function<Result()> work, std::function<void(Result)> done) {
  QPointer<QObject> guard(context);
  QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)]() mutable {
    Result result = work();
    if (!guard) return;
    QMetaObject::invokeMethod(
        guard.data(),
        [guard, done = std::move(done), result = std::move(result)]() mutable {
          if (guard) done(std::move(result));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace

// -- log store ------------------------------------------------------------------------

std::vector<ConnectionEntry> SQLiteLogStore::recentConnections(int limit) {
  std::vector<ConnectionEntry> rows;
  for (const auto& log : store_().getRecentConnections(limit)) {
    rows.push_back({text(log.id.string()), toDateTime(log.timestamp), text(log.domain), text(log.policy),
                    text(log.status), log.bytesUp, log.bytesDown, text(log.destinationIP), log.port});
  }
  return rows;
}

std::vector<DnsEntry> SQLiteLogStore::recentDnsLogs(int limit) {
  std::vector<DnsEntry> rows;
  for (const auto& log : store_().getRecentDNSLogs(limit)) {
    rows.push_back({text(log.id.string()), toDateTime(log.timestamp), text(log.domain), text(log.resolvedIP),
                    text(log.server), log.duration});
  }
  return rows;
}

std::vector<TrafficEntry> SQLiteLogStore::trafficSamples(int limit) {
  std::vector<TrafficEntry> rows;
  for (const auto& sample : store_().getTrafficSamples(limit)) {
    rows.push_back({text(sample.id.string()), toDateTime(sample.timestamp), sample.up, sample.down});
  }
  return rows;
}

std::vector<DomainUsageEntry> SQLiteLogStore::usageByDomain(const QDateTime& since, int limit) {
  std::vector<DomainUsageEntry> rows;
  for (const auto& usage : store_().getDataUsageByDomain(toDate(since), limit)) {
    rows.push_back({text(usage.domain), usage.bytesUp, usage.bytesDown, usage.connectionCount});
  }
  return rows;
}

bool SQLiteLogStore::deleteOlderThan(const QDateTime& before) { return store_().deleteOlderThan(toDate(before)); }

// -- the shared file log --------------------------------------------------------------

void SharedFileLog::read(std::function<void(QString)> done) {
  storage::FileLogger* logger = &logger_;
  offMainThread<QString>(this, [logger] { return QString::fromStdString(logger->readLog()); }, std::move(done));
}

void SharedFileLog::exportDiagnostics(std::function<void(std::optional<QString>)> done) {
  storage::FileLogger* logger = &logger_;
  offMainThread<std::optional<QString>>(
      this,
      [logger]() -> std::optional<QString> {
        auto path = logger->exportDiagnostics();
        if (!path) return std::nullopt;
        return QString::fromStdString(path->string());
      },
      std::move(done));
}

void SharedFileLog::clear() { logger_.clear(); }

// -- the machine ----------------------------------------------------------------------

QString MachineFacts::address() const { return text(system_.currentIPAddress()); }

QString MachineFacts::networkType() const { return text(system_.currentNetworkType()); }

std::vector<RouteEntry> MachineFacts::tunnelRoutes() {
  std::vector<RouteEntry> rows;
  for (const auto& row : storage::SystemInfo::policyTable(kTunnelTable)) {
    rows.push_back({text(row.destination), text(row.gateway), text(row.interface)});
  }
  return rows;
}

MemoryUse MachineFacts::memory() const {
  auto usage = memory_.currentUsage();
  return {usage.rssMB, usage.virtualMB};
}

// -- the active profile's diagnostics ---------------------------------------------------

ProfileDiagnosticsSettings::ProfileDiagnosticsSettings(storage::ConfigRepository& repository)
    : repository_(repository) {}

ProfileDiagnosticsSettings::~ProfileDiagnosticsSettings() = default;

std::optional<DiagnosticsChoice> ProfileDiagnosticsSettings::activeProfile() {
  auto active = repository_.activeConfigID();
  if (!active) return std::nullopt;
  for (auto& entry : repository_.entries()) {
    if (entry.id != *active) continue;
    shown_ = std::make_unique<storage::ConfigEntry>(entry);
    const auto& d = entry.configuration.diagnostics;
    return DiagnosticsChoice{text(entry.id.string()), d.enabled, text(d.rollingFrequency)};
  }
  return std::nullopt;
}

bool ProfileDiagnosticsSettings::save(const DiagnosticsChoice& choice) {
  std::optional<storage::ConfigEntry> entry;
  for (auto& stored : repository_.entries()) {
    if (text(stored.id.string()) == choice.profileId) entry = std::move(stored);
  }
  if (!entry && shown_ && text(shown_->id.string()) == choice.profileId) entry = *shown_;
  if (!entry) return false;
  entry->configuration.diagnostics.enabled = choice.enabled;
  entry->configuration.diagnostics.rollingFrequency = choice.rollingFrequency.toStdString();
  if (!repository_.saveEntry(*entry)) return false;
  shown_ = std::make_unique<storage::ConfigEntry>(*entry);
  return true;
}

}  // namespace vindle::app
