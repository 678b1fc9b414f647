#pragma once

#include <QSortFilterProxyModel>
#include <QString>

namespace vindle::app {

class KeyedRowsBase;

// The rows of a keyed list a view shows: those holding the search text (the
// list says what its search looks at), sorted by the column's sort role. The
// sort is stable, so rows that compare equal keep the list's order in either
// direction (not the order of the sort before), and it follows inserted and changed rows as they come.
class RowSearchProxy final : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit RowSearchProxy(KeyedRowsBase& rows, QObject* parent = nullptr);

  const QString& search() const { return search_; }
  void setSearch(const QString& text);
  // Filters again after the list's own narrowing (a category) changed.
  void refilter() { invalidateRowsFilter(); }
  // The key of the shown row `row`, empty for none.
  QString idAt(int row) const;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  // Rows that compare equal stay in the list's order, whichever column
  // sorted before.
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  KeyedRowsBase& rows_;
  QString search_;
};

}  // namespace vindle::app
