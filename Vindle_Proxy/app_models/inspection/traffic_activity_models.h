#pragma once

// The privacy dashboard (the last seven days' blocked trackers and the share
// of encrypted DNS lookups) and the network activity table (the newest
// finished connections, searchable, sortable, prunable to the last hour).

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "app_models/inspection/data_log_models.h"
#include "app_models/inspection/data_services.h"
#include "app_models/inspection/log_table_model.h"
#include "storage/privacy_stats.h"

namespace vindle::app {

class PrivacyDashboardModel final : public QObject {
  Q_OBJECT
 public:
  struct Services {
    std::function<storage::PrivacyStatsSnapshot()> snapshot;  // the last seven days
    std::function<void()> reset;
  };
  explicit PrivacyDashboardModel(Services services, QObject* parent = nullptr);

  // Reads the figures again (each time the screen shows).
  void refresh();
  // Erases every stored count at once, without a question, and reads again.
  void resetStatistics();
  const storage::PrivacyStatsSnapshot& snapshot() const { return snapshot_; }

  QString header() const;          // "Last 7 days"
  QString blockedValue() const;    // "12"
  QString encryptedValue() const;  // "38%"
  QString footer() const;          // "3 of 8 DNS lookups were resolved over an encrypted connection (DoH)."

 signals:
  void changed();

 private:
  Services services_;
  storage::PrivacyStatsSnapshot snapshot_;
};

namespace network_activity {
enum class Column { domain, port, policy, status, time };
// "proxy" blue, "direct" green, "reject"/"block" red, anything else orange
// (letter case ignored).
LogTint policyTint(const QString& policy);
// The domain, or the destination address for a connection without one.
QString domainText(const ConnectionEntry& entry);
std::vector<const ConnectionEntry*> visible(const std::vector<ConnectionEntry>& rows, const QString& search,
                                            Column column, Qt::SortOrder order);
struct DetailRow {
  QString section;
  QString title;
  QString value;
};
std::vector<DetailRow> detail(const ConnectionEntry& entry);
}  // namespace network_activity

class NetworkActivityModel final : public LogTableModel<ConnectionEntry, network_activity::Column> {
  Q_OBJECT
 public:
  static constexpr int kRowLimit = 200;
  static constexpr int kRefreshMs = 2000;
  static constexpr int kKeepSeconds = 3600;

  NetworkActivityModel(LogStore& store, std::function<QDateTime()> now, QObject* parent = nullptr);

  void load();
  const std::vector<ConnectionEntry>& connections() const { return table_.rows(); }
  std::vector<const ConnectionEntry*> visibleConnections() const { return table_.visible(); }
  bool isEmpty() const { return visibleConnections().empty(); }

  const std::optional<ConnectionEntry>& detailLog() const { return table_.detail(); }

  // Keeps the last hour of every log table, then reads again.
  void pruneOldLogs();

 private:
  LogStore& store_;
  std::function<QDateTime()> now_;
};

}  // namespace vindle::app
