#include "app_models/inspection/http_exchange_rows.h"

#include <QLocale>

namespace vindle::app {

namespace {
using HttpColumn = http_inspector::Column;
}  // namespace

HttpExchangeRows::HttpExchangeRows(QObject* parent) : KeyedRowsModel(4, parent) {}

QVariant HttpExchangeRows::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (HttpColumn(section)) {
    case HttpColumn::method: return tr("Method");
    case HttpColumn::status: return tr("Status");
    case HttpColumn::url: return tr("URL");
    case HttpColumn::time: return tr("Time");
  }
  return {};
}

bool HttpExchangeRows::rowMatches(int row, const QString& search) const {
  return http_inspector::matches(at(row), search);
}

QVariant HttpExchangeRows::cell(const HttpExchange& r, int column, int role) const {
  switch (HttpColumn(column)) {
    case HttpColumn::method:
      if (role == Qt::DisplayRole || role == row_role::kSort) return r.method;
      if (role == row_role::kTint) return int(http_inspector::methodTint(r.method));
      if (role == row_role::kFont) return int(CellFont::bold);
      break;
    case HttpColumn::status:
      if (role == Qt::DisplayRole) return QString::number(r.statusCode);
      if (role == row_role::kSort) return r.statusCode;
      if (role == row_role::kTint) return int(http_inspector::statusTint(r.statusCode));
      if (role == row_role::kFont) return int(CellFont::mono);
      break;
    case HttpColumn::url:
      if (role == Qt::DisplayRole || role == row_role::kSort || role == Qt::ToolTipRole) return r.url;
      break;
    case HttpColumn::time:
      if (role == Qt::DisplayRole) return QLocale().toString(r.timestamp.toLocalTime().time(), QLocale::ShortFormat);
      if (role == row_role::kSort) return r.timestamp;
      if (role == row_role::kTint) return int(LogTint::secondary);
      break;
  }
  return {};
}

bool HttpExchangeRows::sameOnScreen(const HttpExchange& a, const HttpExchange& b) const {
  return a.method == b.method && a.statusCode == b.statusCode && a.url == b.url && a.timestamp == b.timestamp;
}

}  // namespace vindle::app
