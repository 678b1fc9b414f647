#pragma once

// The finished connections as keyed rows, in the two shapes the program
// shows them: the network activity table and the connection ("Proxy") log.

#include <QString>

#include "app_models/inspection/data_log_models.h"
#include "app_models/inspection/keyed_rows_model.h"
#include "app_models/inspection/traffic_activity_models.h"

namespace vindle::app {

// The network activity table: Domain, Port (digits), Policy (upper case,
// tinted, bold), Status, Data (secondary digits: bytes up and down) and Time
// (secondary). Domain, Port, Policy, Status and Time sort by what they show;
// Data does not sort. The search looks at domain, policy and status (case
// ignored).
class ConnectionActivityRows final : public KeyedRowsModel<ConnectionEntry> {
  Q_OBJECT
 public:
  enum ViewColumn { kDomain, kPort, kPolicy, kStatus, kData, kTime, kColumns };
  explicit ConnectionActivityRows(QObject* parent = nullptr);

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool rowMatches(int row, const QString& search) const override;

  static int viewColumn(network_activity::Column column);
  // The sort column a header section stands for; none for Data.
  static std::optional<network_activity::Column> sortColumn(int section);

 protected:
  QVariant cell(const ConnectionEntry& row, int column, int role) const override;
  bool sameOnScreen(const ConnectionEntry& a, const ConnectionEntry& b) const override;
};

// The connection log: one row a connection, its domain as the text; the
// roles below give the status dot, the policy line and the time. The search
// looks at the domain (case ignored).
class ConnectionLogRows final : public KeyedRowsModel<ConnectionEntry> {
  Q_OBJECT
 public:
  enum Role {
    kStatusTint = row_role::kFirstOwn,  // int(LogTint) of the dot
    kPolicy,                            // the policy as logged
    kPolicyTint,                        // int(LogTint)
    kTime,                              // "10:42:07"
  };
  explicit ConnectionLogRows(QObject* parent = nullptr);

  bool rowMatches(int row, const QString& search) const override;

 protected:
  QVariant cell(const ConnectionEntry& row, int column, int role) const override;
  bool sameOnScreen(const ConnectionEntry& a, const ConnectionEntry& b) const override;
};

// The time of day a log row shows ("10:42:07", the locale's long time
// without its zone).
QString logTimeText(const QDateTime& when);
// Whether `text` holds `search` (case ignored; an empty search keeps all).
bool domainHolds(const QString& text, const QString& search);

}  // namespace vindle::app
