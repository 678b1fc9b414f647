#pragma once

// A list as tall as its rows, for lists that sit inside a scrolling page
// (the group screens, the rule subscriptions): no frame, no scroll bars, no
// background of its own, no selection; a left click on a row activates it
// and a right click asks for that row's menu at a global point. Rows are
// measured again when the width changes (their text may wrap). A tree
// without branches underneath: a row whose data changes is painted again
// alone, where a list view lays all its rows out anew.

#include <QTreeView>

#include <functional>

namespace vindle::app {

enum class TextStyle;
// The height a one-line label of `style` takes (what a layout gives it), for
// the delegates that draw such lines.
int textLineHeight(TextStyle style);

class FittedTreeView final : public QTreeView {
 public:
  using RowAction = std::function<void(const QModelIndex& row)>;
  using RowMenu = std::function<void(const QModelIndex& row, const QPoint& global)>;
  explicit FittedTreeView(const QString& name, QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;
  void onActivated(RowAction action) { activated_ = std::move(action); }
  void onMenu(RowMenu menu) { menu_ = std::move(menu); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refit();

  RowAction activated_;
  RowMenu menu_;
  int rowsHeight_ = 0;
};

}  // namespace vindle::app
