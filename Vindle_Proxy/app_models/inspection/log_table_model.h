#pragma once

#include <QObject>
#include <QString>
#include <Qt>

#include <utility>
#include <vector>

#include "app_models/inspection/log_table_state.h"

namespace vindle::app {

// What a log table's screen observes: `changed` redraws the table,
// `detailChanged` opens or closes the detail sheet.
class LogTableSignals : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 signals:
  void changed();
  void detailChanged();
};

// A screen model over one LogTableState: its search, sort and detail commands
// signal only real changes. The model reads its rows from its own source.
template <typename Row, typename Column>
class LogTableModel : public LogTableSignals {
 public:
  const QString& searchText() const { return table_.search(); }
  void setSearchText(const QString& text) {
    if (table_.setSearch(text)) emit changed();
  }
  Column sortColumn() const { return table_.column(); }
  Qt::SortOrder sortOrder() const { return table_.order(); }
  void setSort(Column column, Qt::SortOrder order) {
    if (table_.setSort(column, order)) emit changed();
  }

  // The detail of the visible row `id` (nothing for a row not shown).
  bool openDetail(const QString& id) {
    if (!table_.openDetail(id)) return false;
    emit detailChanged();
    return true;
  }
  void closeDetail() {
    if (table_.closeDetail()) emit detailChanged();
  }

 protected:
  LogTableModel(typename LogTableState<Row, Column>::Visible visible, Column column, Qt::SortOrder order,
                QObject* parent)
      : LogTableSignals(parent), table_(visible, column, order) {}

  // The rows read again, shown.
  void showRows(std::vector<Row> rows) {
    table_.setRows(std::move(rows));
    emit changed();
  }

  LogTableState<Row, Column> table_;
};

}  // namespace vindle::app
