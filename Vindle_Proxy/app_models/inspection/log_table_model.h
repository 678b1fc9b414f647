#pragma once

#include <QObject>
#include <QString>
#include <Qt>

#include <memory>
#include <utility>
#include <vector>

#include "app_models/inspection/keyed_rows_model.h"
#include "app_models/inspection/row_search_proxy.h"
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
// Views show `shownItems()`: the rows as a keyed item model behind the same
// search and sort, so that a reload changes only the rows that changed.
template <typename Row, typename Column>
class LogTableModel : public LogTableSignals {
 public:
  const QString& searchText() const { return table_.search(); }
  void setSearchText(const QString& text) {
    if (!table_.setSearch(text)) return;
    shown_->setSearch(text);
    emit changed();
  }
  Column sortColumn() const { return table_.column(); }
  Qt::SortOrder sortOrder() const { return table_.order(); }
  void setSort(Column column, Qt::SortOrder order) {
    if (!table_.setSort(column, order)) return;
    shown_->sort(viewColumn_(column), order);
    emit changed();
  }

  // The rows read last as an item model, and as a view shows them.
  KeyedRowsModel<Row>& rowItems() { return *items_; }
  RowSearchProxy& shownItems() { return *shown_; }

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
  // `items` answers the cells of the rows; `viewColumn` names the item
  // column a sort column stands for.
  LogTableModel(typename LogTableState<Row, Column>::Visible visible, Column column, Qt::SortOrder order,
                std::unique_ptr<KeyedRowsModel<Row>> items, int (*viewColumn)(Column), QObject* parent)
      : LogTableSignals(parent),
        table_(visible, column, order),
        items_(std::move(items)),
        shown_(std::make_unique<RowSearchProxy>(*items_)),
        viewColumn_(viewColumn) {
    shown_->sort(viewColumn_(column), order);
  }

  // The rows read again, shown (the item model takes only what changed).
  void showRows(std::vector<Row> rows) {
    table_.setRows(rows);
    items_->setRows(std::move(rows));
    emit changed();
  }

  LogTableState<Row, Column> table_;

 private:
  std::unique_ptr<KeyedRowsModel<Row>> items_;
  std::unique_ptr<RowSearchProxy> shown_;  // over items_, gone before it
  int (*viewColumn_)(Column);
};

}  // namespace vindle::app
