#include "app_models/inspection/connection_rows.h"

#include <QLocale>

namespace vindle::app {

namespace {

using ActivityColumn = network_activity::Column;

}  // namespace

bool domainHolds(const QString& text, const QString& search) {
  return search.isEmpty() || text.contains(search, Qt::CaseInsensitive);
}

QString logTimeText(const QDateTime& when) {
  return QLocale().toString(when.toLocalTime().time(), QLocale::LongFormat).section(QLatin1Char(' '), 0, 0);
}

// -- network activity --------------------------------------------------------------------

ConnectionActivityRows::ConnectionActivityRows(QObject* parent) : KeyedRowsModel(kColumns, parent) {}

QVariant ConnectionActivityRows::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kDomain: return tr("Domain");
    case kPort: return tr("Port");
    case kPolicy: return tr("Policy");
    case kStatus: return tr("Status");
    case kData: return tr("Data");
    case kTime: return tr("Time");
    default: return {};
  }
}

bool ConnectionActivityRows::rowMatches(int row, const QString& search) const {
  return network_activity::matches(at(row), search);
}

int ConnectionActivityRows::viewColumn(ActivityColumn column) {
  return column == ActivityColumn::time ? kTime : int(column);
}

std::optional<ActivityColumn> ConnectionActivityRows::sortColumn(int section) {
  if (section == kData || section < 0 || section >= kColumns) return std::nullopt;
  return section == kTime ? ActivityColumn::time : ActivityColumn(section);
}

QVariant ConnectionActivityRows::cell(const ConnectionEntry& r, int column, int role) const {
  switch (column) {
    case kDomain:
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return network_activity::domainText(r);
      if (role == row_role::kSort) return r.domain;
      break;
    case kPort:
      if (role == Qt::DisplayRole) return QString::number(r.port);
      if (role == row_role::kSort) return qint64(r.port);
      if (role == row_role::kFont) return int(CellFont::mono);
      break;
    case kPolicy:
      if (role == Qt::DisplayRole) return r.policy.toUpper();
      if (role == row_role::kSort) return r.policy;
      if (role == row_role::kTint) return int(network_activity::policyTint(r.policy));
      if (role == row_role::kFont) return int(CellFont::bold);
      break;
    case kStatus:
      if (role == Qt::DisplayRole || role == row_role::kSort) return r.status;
      break;
    case kData:
      if (role == Qt::DisplayRole) return logs::formattedBytes(r.bytesUp + r.bytesDown);
      if (role == row_role::kTint) return int(LogTint::secondary);
      if (role == row_role::kFont) return int(CellFont::mono);
      break;
    case kTime:
      if (role == Qt::DisplayRole) return QLocale().toString(r.timestamp.toLocalTime().time(), QLocale::LongFormat);
      if (role == row_role::kSort) return r.timestamp;
      if (role == row_role::kTint) return int(LogTint::secondary);
      break;
    default: break;
  }
  return {};
}

bool ConnectionActivityRows::sameOnScreen(const ConnectionEntry& a, const ConnectionEntry& b) const {
  return a.domain == b.domain && a.destinationIP == b.destinationIP && a.port == b.port && a.policy == b.policy &&
         a.status == b.status && a.bytesUp + a.bytesDown == b.bytesUp + b.bytesDown && a.timestamp == b.timestamp;
}

// -- connection log ----------------------------------------------------------------------

ConnectionLogRows::ConnectionLogRows(QObject* parent) : KeyedRowsModel(1, parent) {}

bool ConnectionLogRows::rowMatches(int row, const QString& search) const { return domainHolds(at(row).domain, search); }

QVariant ConnectionLogRows::cell(const ConnectionEntry& r, int, int role) const {
  switch (role) {
    case Qt::DisplayRole:
    case row_role::kSort: return r.domain;
    case Qt::AccessibleTextRole: return tr("%1, %2, %3").arg(r.domain, r.policy, r.status);
    case kStatusTint: return int(logs::connectionStatusTint(r.status));
    case kPolicy: return r.policy;
    case kPolicyTint: return int(logs::policyTint(r.policy));
    case kTime: return logTimeText(r.timestamp);
    default: return {};
  }
}

bool ConnectionLogRows::sameOnScreen(const ConnectionEntry& a, const ConnectionEntry& b) const {
  return a.domain == b.domain && a.policy == b.policy && a.status == b.status && a.timestamp == b.timestamp;
}

}  // namespace vindle::app
