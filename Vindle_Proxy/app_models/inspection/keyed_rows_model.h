#pragma once

// A flat list of rows keyed by their `id`, for a view behind a sort and
// search proxy. A fresh read of the rows becomes the smallest set of item
// model changes: rows gone are removed, new rows are inserted where the read
// has them, a row whose content changed is redrawn alone (`dataChanged` for
// that row), and nothing is rebuilt.

#include <QAbstractItemModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

namespace vindle::app {

// The roles every keyed list answers besides Qt::DisplayRole.
namespace row_role {
inline constexpr int kId = Qt::UserRole + 1;    // QString: the row's key
inline constexpr int kSort = Qt::UserRole + 2;  // what the column sorts by
inline constexpr int kTint = Qt::UserRole + 3;  // int(LogTint) of a coloured cell or badge
inline constexpr int kFont = Qt::UserRole + 4;  // int(CellFont)
inline constexpr int kFirstOwn = Qt::UserRole + 16;  // a list's own roles start here
}  // namespace row_role

// How a cell's text is set; the page maps it to the design's fonts.
enum class CellFont { plain, bold, mono };

// What the sort and search proxy asks of any keyed list.
class KeyedRowsBase : public QAbstractItemModel {
 public:
  KeyedRowsBase(int columns, QObject* parent) : QAbstractItemModel(parent), columns_(columns) {}

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    if (parent.isValid() || row < 0 || row >= count() || column < 0 || column >= columns_) return {};
    return createIndex(row, column);
  }
  QModelIndex parent(const QModelIndex&) const override { return {}; }
  QModelIndex sibling(int row, int column, const QModelIndex&) const override { return index(row, column); }
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count(); }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columns_; }
  bool hasChildren(const QModelIndex& parent = {}) const override { return !parent.isValid() && count() > 0; }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
  }

  // Whether row `row` holds the search text (an empty search keeps all).
  virtual bool rowMatches(int row, const QString& search) const = 0;
  // The row of key `id`, -1 for none.
  virtual int rowOf(const QString& id) const = 0;

 protected:
  virtual int count() const = 0;
  const int columns_;
};

// A row's key: its QString `id`.
struct RowID {
  template <typename Row>
  const QString& operator()(const Row& row) const {
    return row.id;
  }
};

// `Key` names a row (distinct rows, distinct keys). A subclass answers the
// cells of a row, says which rows match a search and which two copies of a
// row differ on screen.
template <typename Row, typename Key = RowID>
class KeyedRowsModel : public KeyedRowsBase {
 public:
  using KeyedRowsBase::KeyedRowsBase;

  const std::vector<Row>& rows() const { return rows_; }
  const Row& at(int row) const { return rows_[std::size_t(row)]; }
  int rowOf(const QString& id) const override { return index_.value(id, -1); }
  const Row* find(const QString& id) const {
    const int row = rowOf(id);
    return row < 0 ? nullptr : &rows_[std::size_t(row)];
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = at(index.row());
    if (role == row_role::kId) return Key{}(row);
    return cell(row, index.column(), role);
  }

  // The rows read again, in the order read. Rows are told apart by `id`;
  // a read whose keys repeat (or are blank more than once) resets the list.
  void setRows(std::vector<Row> next) {
    if (!keyed_ || !uniqueKeys(next)) {
      beginResetModel();
      keyed_ = uniqueKeys(next);
      rows_ = std::move(next);
      reindex();
      endResetModel();
      return;
    }
    removeAbsent(next);
    for (int at = 0; at < int(next.size());) {
      const int found = rowOf(Key{}(next[std::size_t(at)]));
      if (found < 0) {
        at = insertRun(next, at);
        continue;
      }
      // Rows before `at` are in place, so a kept row sits at or after it.
      if (found != at) moveRow(found, at);
      changeRow(at, std::move(next[std::size_t(at)]));
      ++at;
    }
  }

  // One row's new content (a connection's traffic): redraws that row only.
  // False for a row not listed.
  bool update(Row row) {
    const int at = keyed_ ? rowOf(Key{}(row)) : -1;
    if (at < 0) return false;
    changeRow(at, std::move(row));
    return true;
  }

 protected:
  virtual QVariant cell(const Row& row, int column, int role) const = 0;
  virtual bool sameOnScreen(const Row& a, const Row& b) const = 0;
  int count() const override { return int(rows_.size()); }

 private:
  static bool uniqueKeys(const std::vector<Row>& rows) {
    QSet<QString> seen;
    seen.reserve(qsizetype(rows.size()));
    for (const Row& row : rows) {
      const QString& key = Key{}(row);
      if (seen.contains(key)) return false;
      seen.insert(key);
    }
    return true;
  }

  void reindex() {
    index_.clear();
    index_.reserve(qsizetype(rows_.size()));
    for (std::size_t i = 0; i < rows_.size(); ++i) index_.insert(Key{}(rows_[i]), int(i));
  }

  // Removes, last run first, the rows the read no longer has.
  void removeAbsent(const std::vector<Row>& next) {
    QSet<QString> kept;
    kept.reserve(qsizetype(next.size()));
    for (const Row& row : next) kept.insert(Key{}(row));
    bool removed = false;
    for (int last = int(rows_.size()) - 1; last >= 0;) {
      if (kept.contains(Key{}(rows_[std::size_t(last)]))) {
        --last;
        continue;
      }
      int first = last;
      while (first > 0 && !kept.contains(Key{}(rows_[std::size_t(first - 1)]))) --first;
      beginRemoveRows({}, first, last);
      rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
      endRemoveRows();
      removed = true;
      last = first - 1;
    }
    if (removed) reindex();
  }

  // Inserts the run of new rows that starts at `at`; answers where it ends.
  int insertRun(std::vector<Row>& next, int at) {
    int end = at;
    while (end < int(next.size()) && rowOf(Key{}(next[std::size_t(end)])) < 0) ++end;
    beginInsertRows({}, at, end - 1);
    rows_.insert(rows_.begin() + at, std::make_move_iterator(next.begin() + at),
                 std::make_move_iterator(next.begin() + end));
    reindex();
    endInsertRows();
    return end;
  }

  void moveRow(int from, int to) {
    beginMoveRows({}, from, from, {}, to);
    Row row = std::move(rows_[std::size_t(from)]);
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, std::move(row));
    reindex();
    endMoveRows();
  }

  void changeRow(int at, Row row) {
    Row& held = rows_[std::size_t(at)];
    const bool same = sameOnScreen(held, row);
    held = std::move(row);
    if (!same) emit dataChanged(index(at, 0), index(at, columns_ - 1));
  }

  std::vector<Row> rows_;
  QHash<QString, int> index_;
  bool keyed_ = true;  // the rows held have distinct keys
};

}  // namespace vindle::app
