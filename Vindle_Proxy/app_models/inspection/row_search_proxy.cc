#include "app_models/inspection/row_search_proxy.h"

#include "app_models/inspection/keyed_rows_model.h"

namespace vindle::app {

RowSearchProxy::RowSearchProxy(KeyedRowsBase& rows, QObject* parent) : QSortFilterProxyModel(parent), rows_(rows) {
  setSourceModel(&rows);
  setSortRole(row_role::kSort);
  setDynamicSortFilter(true);
}

void RowSearchProxy::setSearch(const QString& text) {
  if (text == search_) return;
  search_ = text;
  invalidateRowsFilter();
}

QString RowSearchProxy::idAt(int row) const { return index(row, 0).data(row_role::kId).toString(); }

bool RowSearchProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  return !sourceParent.isValid() && rows_.rowMatches(sourceRow, search_);
}

bool RowSearchProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  if (QSortFilterProxyModel::lessThan(left, right)) return true;
  if (QSortFilterProxyModel::lessThan(right, left)) return false;
  // A descending sort asks with the two sides swapped.
  return sortOrder() == Qt::AscendingOrder ? left.row() < right.row() : left.row() > right.row();
}

}  // namespace vindle::app
