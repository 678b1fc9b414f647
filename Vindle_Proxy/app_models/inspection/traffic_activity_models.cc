#include "app_models/inspection/traffic_activity_models.h"

#include "app_models/inspection/connection_rows.h"
#include "app_models/shell/sorted_rows.h"

#include <QLocale>

#include <algorithm>

namespace vindle::app {

PrivacyDashboardModel::PrivacyDashboardModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  refresh();
}

void PrivacyDashboardModel::refresh() {
  snapshot_ = services_.snapshot ? services_.snapshot() : storage::PrivacyStatsSnapshot{};
  emit changed();
}

void PrivacyDashboardModel::resetStatistics() {
  if (services_.reset) services_.reset();
  refresh();
}

QString PrivacyDashboardModel::header() const { return tr("Last %1 days").arg(snapshot_.days); }
QString PrivacyDashboardModel::blockedValue() const { return QString::number(snapshot_.trackersBlocked); }
QString PrivacyDashboardModel::encryptedValue() const {
  return QString::number(snapshot_.encryptedPercent()) + QLatin1Char('%');
}
QString PrivacyDashboardModel::footer() const {
  return tr("%1 of %2 DNS lookups were resolved over an encrypted connection (DoH).")
      .arg(snapshot_.dnsQueriesEncrypted)
      .arg(snapshot_.dnsQueriesTotal);
}

namespace network_activity {

LogTint policyTint(const QString& policy) {
  const QString p = policy.toLower();
  if (p == QLatin1String("proxy")) return LogTint::blue;
  if (p == QLatin1String("direct")) return LogTint::green;
  if (p == QLatin1String("reject") || p == QLatin1String("block")) return LogTint::red;
  return LogTint::orange;
}

QString domainText(const ConnectionEntry& entry) { return entry.domain.isEmpty() ? entry.destinationIP : entry.domain; }

bool matches(const ConnectionEntry& row, const QString& search) {
  const QString needle = search.toLower();
  return needle.isEmpty() || row.domain.toLower().contains(needle) || row.policy.toLower().contains(needle) ||
         row.status.toLower().contains(needle);
}

std::vector<const ConnectionEntry*> visible(const std::vector<ConnectionEntry>& rows, const QString& search,
                                            Column column, Qt::SortOrder order) {
  auto keep = [&](const ConnectionEntry& row) { return matches(row, search); };
  auto less = [column](const ConnectionEntry* a, const ConnectionEntry* b) {
    switch (column) {
      case Column::domain: return a->domain < b->domain;
      case Column::port: return a->port < b->port;
      case Column::policy: return a->policy < b->policy;
      case Column::status: return a->status < b->status;
      case Column::time: break;
    }
    return a->timestamp < b->timestamp;
  };
  return keptAndSorted(rows, keep, less, order);
}

std::vector<DetailRow> detail(const ConnectionEntry& e) {
  const QString connection = QObject::tr("Connection");
  const QString traffic = QObject::tr("Traffic");
  return {
      {connection, QObject::tr("Domain"), e.domain.isEmpty() ? QObject::tr("(IP)") : e.domain},
      {connection, QObject::tr("Destination"), e.destinationIP + QLatin1Char(':') + QString::number(e.port)},
      {connection, QObject::tr("Policy"), e.policy.toUpper()},
      {connection, QObject::tr("Status"), e.status},
      {connection, QObject::tr("Time"), QLocale().toString(e.timestamp.toLocalTime(), QLocale::ShortFormat)},
      {traffic, QObject::tr("Upload"), logs::formattedBytes(e.bytesUp)},
      {traffic, QObject::tr("Download"), logs::formattedBytes(e.bytesDown)},
      {traffic, QObject::tr("Total"), logs::formattedBytes(e.bytesUp + e.bytesDown)},
  };
}

}  // namespace network_activity

NetworkActivityModel::NetworkActivityModel(LogStore& store, std::function<QDateTime()> now, QObject* parent)
    : LogTableModel(network_activity::visible, network_activity::Column::time, Qt::DescendingOrder,
                    std::make_unique<ConnectionActivityRows>(), &ConnectionActivityRows::viewColumn, parent),
      store_(store),
      now_(std::move(now)) {}

void NetworkActivityModel::load() { showRows(store_.recentConnections(kRowLimit)); }

void NetworkActivityModel::pruneOldLogs() {
  // A prune the database refuses keeps the old rows until the next one.
  store_.deleteOlderThan(now_().addSecs(-kKeepSeconds));
  load();
}

}  // namespace vindle::app
