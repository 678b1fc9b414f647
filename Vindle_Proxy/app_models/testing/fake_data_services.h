#pragma once

// Fakes of the data screens' services for model tests and the gallery: rows
// in memory that honour the limits and the newest-first order, a file log in
// a string, fixed machine facts and a profile in memory.

#include <algorithm>

#include "app_models/inspection/data_services.h"

namespace vindle::app::testing {

class MemoryLogStore final : public LogStore {
 public:
  // Rows are kept newest first, as the store gives them.
  std::vector<ConnectionEntry> connections;
  std::vector<DnsEntry> dns;
  std::vector<TrafficEntry> samples;
  std::vector<DomainUsageEntry> usage;  // already aggregated, busiest first
  std::vector<int> limitsAsked;
  std::vector<QDateTime> sinceAsked;
  std::optional<QDateTime> deletedBefore;

  std::vector<ConnectionEntry> recentConnections(int limit) override { return first(connections, limit); }
  std::vector<DnsEntry> recentDnsLogs(int limit) override { return first(dns, limit); }
  std::vector<TrafficEntry> trafficSamples(int limit) override { return first(samples, limit); }
  std::vector<DomainUsageEntry> usageByDomain(const QDateTime& since, int limit) override {
    sinceAsked.push_back(since);
    return first(usage, limit);
  }
  bool deleteRefused = false;  // a database that cannot be written
  bool deleteOlderThan(const QDateTime& before) override {
    deletedBefore = before;
    if (deleteRefused) return false;
    std::erase_if(connections, [&](const auto& r) { return r.timestamp < before; });
    std::erase_if(dns, [&](const auto& r) { return r.timestamp < before; });
    std::erase_if(samples, [&](const auto& r) { return r.timestamp < before; });
    return true;
  }

 private:
  template <class Row>
  std::vector<Row> first(const std::vector<Row>& rows, int limit) {
    limitsAsked.push_back(limit);
    return std::vector<Row>(rows.begin(), rows.begin() + std::min<std::ptrdiff_t>(limit, std::ssize(rows)));
  }
};

// Answers at once, on the caller's thread.
class MemoryVpnLog final : public VpnLogFile {
 public:
  QString text;
  std::optional<QString> exportPath = QStringLiteral("/run/user/1000/vindleproxy/VindleProxy_Logs_test.txt");
  int clears = 0;
  int exports = 0;

  void read(std::function<void(QString)> done) override { done(text); }
  void exportDiagnostics(std::function<void(std::optional<QString>)> done) override {
    ++exports;
    done(text.isEmpty() ? std::nullopt : exportPath);
  }
  void clear() override {
    ++clears;
    text.clear();
  }
};

class FixedSystemFacts final : public SystemFacts {
 public:
  QString addressText = QStringLiteral("192.168.1.23");
  QString type = QStringLiteral("Ethernet");
  std::vector<RouteEntry> routeRows;
  MemoryUse use{123.454, 2048.5};

  QString address() const override { return addressText; }
  QString networkType() const override { return type; }
  std::vector<RouteEntry> routes() const override { return routeRows; }
  MemoryUse memory() const override { return use; }
};

class MemoryDiagnosticsSettings final : public DiagnosticsSettingsStore {
 public:
  std::optional<DiagnosticsChoice> active;
  std::vector<DiagnosticsChoice> saved;

  std::optional<DiagnosticsChoice> activeProfile() override { return active; }
  bool refuses = false;  // a store that cannot write
  bool save(const DiagnosticsChoice& choice) override {
    if (refuses) return false;
    saved.push_back(choice);
    if (active && active->profileId == choice.profileId) active = choice;
    return true;
  }
};

}  // namespace vindle::app::testing
