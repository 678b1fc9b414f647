#pragma once

#include <QString>
#include <Qt>

#include <algorithm>
#include <vector>

namespace vindle::app {

// The rows `keep` accepts, ordered by `less` in `order`. The sort is stable,
// so rows that compare equal keep the order the log gave them in either
// direction.
template <typename Row, typename Keep, typename Less>
std::vector<const Row*> keptAndSorted(const std::vector<Row>& rows, Keep keep, Less less, Qt::SortOrder order) {
  std::vector<const Row*> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    if (keep(row)) out.push_back(&row);
  }
  if (order == Qt::AscendingOrder) {
    std::stable_sort(out.begin(), out.end(), less);
  } else {
    std::stable_sort(out.begin(), out.end(), [&](const Row* a, const Row* b) { return less(b, a); });
  }
  return out;
}

// The shown row whose `id` is `id`, or null (a row gone since it was shown).
template <typename Row>
const Row* rowWithID(const std::vector<const Row*>& rows, const QString& id) {
  for (const Row* row : rows) {
    if (row->id == id) return row;
  }
  return nullptr;
}

}  // namespace vindle::app
