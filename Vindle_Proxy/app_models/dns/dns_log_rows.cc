#include "app_models/dns/dns_log_rows.h"

#include "app_models/inspection/connection_rows.h"

namespace vindle::app {

DnsLogRows::DnsLogRows(QObject* parent) : KeyedRowsModel(1, parent) {}

bool DnsLogRows::rowMatches(int row, const QString& search) const { return domainHolds(at(row).domain, search); }

QVariant DnsLogRows::cell(const DnsEntry& r, int, int role) const {
  switch (role) {
    case Qt::DisplayRole:
    case row_role::kSort: return r.domain;
    case Qt::AccessibleTextRole: return tr("%1, %2, %3").arg(r.domain, r.resolvedIP, logs::dnsDurationText(r.duration));
    case kDuration: return logs::dnsDurationText(r.duration);
    case kDurationTint: return int(logs::dnsDurationTint(r.duration));
    case kAnswer: return r.resolvedIP;
    case kServer: return tr("via %1").arg(r.server);
    case kTime: return logTimeText(r.timestamp);
    default: return {};
  }
}

bool DnsLogRows::sameOnScreen(const DnsEntry& a, const DnsEntry& b) const {
  return a.domain == b.domain && a.resolvedIP == b.resolvedIP && a.server == b.server && a.duration == b.duration &&
         a.timestamp == b.timestamp;
}

}  // namespace vindle::app
