#pragma once

// A list view as tall as its rows, for lists that sit inside a scrolling
// page (the group screens): no frame, no scroll bars, no background of its
// own, no selection; a left click on a row activates it and a right click
// asks for that row's menu at a global point. A tree without branches
// underneath: a row whose data changes is painted again alone, where a list
// view lays all its rows out anew.

#include <QTreeView>

#include <functional>

namespace vindle::app {

class GroupListView final : public QTreeView {
 public:
  using RowAction = std::function<void(const QModelIndex& row)>;
  using RowMenu = std::function<void(const QModelIndex& row, const QPoint& global)>;
  explicit GroupListView(const QString& name, QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;
  void onActivated(RowAction action) { activated_ = std::move(action); }
  void onMenu(RowMenu menu) { menu_ = std::move(menu); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void refit();

  RowAction activated_;
  RowMenu menu_;
  int rowsHeight_ = 0;
};

}  // namespace vindle::app
