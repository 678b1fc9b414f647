#pragma once

#include <QString>

#include "app_models/inspection/data_log_models.h"
#include "app_models/inspection/keyed_rows_model.h"

namespace vindle::app {

// The DNS log: one row a query, its domain as the text; the roles give the
// duration, the answer, the server and the time. The search looks at the
// domain (case ignored).
class DnsLogRows final : public KeyedRowsModel<DnsEntry> {
  Q_OBJECT
 public:
  enum Role {
    kDuration = row_role::kFirstOwn,  // "50ms"
    kDurationTint,                    // int(LogTint)
    kAnswer,                          // the resolved address
    kServer,                          // "via 1.1.1.1"
    kTime,                            // "10:42:07"
  };
  explicit DnsLogRows(QObject* parent = nullptr);

  bool rowMatches(int row, const QString& search) const override;

 protected:
  QVariant cell(const DnsEntry& row, int column, int role) const override;
  bool sameOnScreen(const DnsEntry& a, const DnsEntry& b) const override;
};

}  // namespace vindle::app
