#pragma once

#include <QString>
#include <Qt>

#include <optional>
#include <utility>
#include <vector>

#include "app_models/shell/assign_changed.h"
#include "app_models/shell/sorted_rows.h"

namespace vindle::app {

// What a searchable, sortable log table keeps over the rows it last read: the
// search text, the column and direction of the sort, and the copy of the one
// row whose detail sheet is open. `Visible` turns rows, search and sort into
// the rows shown (each table decides what its search looks at and how its
// columns compare). Every command answers whether anything changed, so that
// the owning model tells its observers only about real changes.
template <typename Row, typename Column>
class LogTableState {
 public:
  using Visible = std::vector<const Row*> (*)(const std::vector<Row>& rows, const QString& search, Column column,
                                              Qt::SortOrder order);

  LogTableState(Visible visible, Column column, Qt::SortOrder order)
      : visible_(visible), column_(column), order_(order) {}

  // The rows read last; an open detail stays open on its copy.
  void setRows(std::vector<Row> rows) { rows_ = std::move(rows); }
  const std::vector<Row>& rows() const { return rows_; }

  const QString& search() const { return search_; }
  bool setSearch(const QString& text) { return assignChanged(search_, text); }

  Column column() const { return column_; }
  Qt::SortOrder order() const { return order_; }
  bool setSort(Column column, Qt::SortOrder order) {
    if (column == column_ && order == order_) return false;
    column_ = column;
    order_ = order;
    return true;
  }

  std::vector<const Row*> visible() const { return visible_(rows_, search_, column_, order_); }

  // Opens the detail of the shown row `id`; false for a row not shown now
  // (filtered out, or gone since the table was drawn).
  bool openDetail(const QString& id) {
    const Row* row = rowWithID(visible(), id);
    if (!row) return false;
    detail_ = *row;
    return true;
  }
  // False when no detail was open.
  bool closeDetail() { return resetChanged(detail_); }
  const std::optional<Row>& detail() const { return detail_; }

 private:
  Visible visible_;
  std::vector<Row> rows_;
  QString search_;
  Column column_;
  Qt::SortOrder order_;
  std::optional<Row> detail_;
};

}  // namespace vindle::app
