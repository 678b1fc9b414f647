#pragma once

// A flat list model whose rows each carry a key (a name, an id). `assign`
// takes the new rows and tells the views the fewest changes that get there:
// the rows that went are removed, those that stay are moved where they now
// belong, new ones are inserted, and only rows whose look differs report
// their data changed. A list holding two rows of one key, or so reordered
// that moving rows one by one would take long, is shown afresh.

#include <QAbstractListModel>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace vindle::app {

template <typename Row, typename Key>
class KeyedListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  const std::vector<Row>& rows() const { return rows_; }
  // The row of `key`, or -1.
  int rowOf(const Key& key) const { return places_.value(key, -1); }

 protected:
  virtual Key keyOf(const Row& row) const = 0;
  virtual bool sameLook(const Row& a, const Row& b) const = 0;
  // The row at `index` of this model, null for any other index.
  const Row* rowAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.row() >= int(rows_.size())) return nullptr;
    return &rows_[size_t(index.row())];
  }

  void assign(std::vector<Row> next) {
    QSet<Key> keys;
    for (const Row& row : next) keys.insert(keyOf(row));
    if (keys.size() != qsizetype(next.size()) || duplicates_ || !removeGone(keys) || !moveKept(next)) {
      beginResetModel();
      rows_ = std::move(next);
      duplicates_ = keys.size() != qsizetype(rows_.size());
      endResetModel();
      reindex();
      return;
    }
    insertNew(next);
    reportChanged(next);
    reindex();
  }

 private:
  static constexpr std::size_t kMostMoves = 64;

  bool removeGone(const QSet<Key>& keys) {
    for (int last = int(rows_.size()) - 1; last >= 0;) {
      if (keys.contains(keyOf(rows_[size_t(last)]))) {
        --last;
        continue;
      }
      int first = last;
      while (first > 0 && !keys.contains(keyOf(rows_[size_t(first - 1)]))) --first;
      beginRemoveRows({}, first, last);
      rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
      endRemoveRows();
      last = first - 1;
    }
    return true;
  }

  // False, before any change, when the rows moved too much.
  bool moveKept(const std::vector<Row>& next) {
    QSet<Key> present;
    for (const Row& row : rows_) present.insert(keyOf(row));
    std::vector<Key> order, now;
    for (const Row& row : next) {
      if (present.contains(keyOf(row))) order.push_back(keyOf(row));
    }
    for (const Row& row : rows_) now.push_back(keyOf(row));
    std::vector<std::pair<int, int>> moves;  // from, to
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (now[i] == order[i]) continue;
      const auto from = std::find(now.begin() + std::ptrdiff_t(i) + 1, now.end(), order[i]);
      moves.emplace_back(int(from - now.begin()), int(i));
      if (moves.size() > kMostMoves) return false;
      std::rotate(now.begin() + std::ptrdiff_t(i), from, from + 1);
    }
    for (const auto& [from, to] : moves) {
      beginMoveRows({}, from, from, {}, to);
      std::rotate(rows_.begin() + to, rows_.begin() + from, rows_.begin() + from + 1);
      endMoveRows();
    }
    return true;
  }

  void insertNew(const std::vector<Row>& next) {
    QSet<Key> present;
    for (const Row& row : rows_) present.insert(keyOf(row));
    std::size_t at = 0;
    for (std::size_t k = 0; k < next.size();) {
      if (present.contains(keyOf(next[k]))) {
        ++at;
        ++k;
        continue;
      }
      std::size_t end = k;
      while (end < next.size() && !present.contains(keyOf(next[end]))) ++end;
      beginInsertRows({}, int(at), int(at + (end - k) - 1));
      rows_.insert(rows_.begin() + std::ptrdiff_t(at), next.begin() + std::ptrdiff_t(k), next.begin() + std::ptrdiff_t(end));
      endInsertRows();
      at += end - k;
      k = end;
    }
  }

  void reportChanged(std::vector<Row>& next) {
    int first = -1;
    auto flush = [&](int end) {
      if (first >= 0) emit this->dataChanged(this->index(first), this->index(end));
      first = -1;
    };
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (sameLook(rows_[i], next[i])) {
        flush(int(i) - 1);
        continue;
      }
      rows_[i] = std::move(next[i]);
      if (first < 0) first = int(i);
    }
    flush(int(rows_.size()) - 1);
  }

  void reindex() {
    places_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i) places_.insert(keyOf(rows_[i]), int(i));
  }

  std::vector<Row> rows_;
  QHash<Key, int> places_;
  bool duplicates_ = false;
};

}  // namespace vindle::app
