#pragma once

// The rows of a list view as a person finds them: by the text they read.

#include <QAbstractItemView>
#include <QTest>

namespace vindle::app::testing {

// The row of `view` that reads `text`, or an invalid index.
inline QModelIndex viewRow(const QAbstractItemView* view, const QString& text) {
  if (!view || !view->model()) return {};
  const QAbstractItemModel* model = view->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex index = model->index(row, 0);
    if (index.data().toString() == text) return index;
  }
  return {};
}

// Clicks the middle of the row that reads `text`; false without one.
inline bool clickViewRow(QAbstractItemView* view, const QString& text, Qt::MouseButton button = Qt::LeftButton) {
  const QModelIndex row = viewRow(view, text);
  if (!row.isValid()) return false;
  QTest::mouseClick(view->viewport(), button, {}, view->visualRect(row).center());
  return true;
}

}  // namespace vindle::app::testing
