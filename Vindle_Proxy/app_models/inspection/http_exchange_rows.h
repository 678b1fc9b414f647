#pragma once

#include <QString>

#include "app_models/inspection/http_inspector_model.h"
#include "app_models/inspection/keyed_rows_model.h"

namespace vindle::app {

// The HTTP inspector's captured exchanges as table rows: Method (tinted,
// bold), Status (tinted, digits), URL, Time (secondary). Each column sorts by
// what it shows: the method, the status code, the URL and the capture time.
// The search looks at the URL (case ignored).
class HttpExchangeRows final : public KeyedRowsModel<HttpExchange> {
  Q_OBJECT
 public:
  explicit HttpExchangeRows(QObject* parent = nullptr);

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool rowMatches(int row, const QString& search) const override;

  static int viewColumn(http_inspector::Column column) { return int(column); }

 protected:
  QVariant cell(const HttpExchange& row, int column, int role) const override;
  bool sameOnScreen(const HttpExchange& a, const HttpExchange& b) const override;
};

}  // namespace vindle::app
