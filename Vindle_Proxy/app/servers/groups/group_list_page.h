#pragma once

// The groups page: every visible policy group as a card with its member in
// use and that member's latency; a click opens the group. The toolbar runs a
// benchmark of all groups; a temporary override shows above the list with
// its Revert.

#include <QWidget>

#include <functional>

class QLabel;
class QSortFilterProxyModel;
class QToolButton;
class QVBoxLayout;

namespace vindle::app {

class FittedTreeView;
class GroupListModel;
class GroupRowsModel;

class GroupListPage final : public QWidget {
  Q_OBJECT
 public:
  GroupListPage(GroupListModel& model, std::function<void(const QString& tag)> openGroup, QWidget* parent = nullptr);
  void rebuild();
  FittedTreeView* view() const { return view_; }

 private:
  GroupListModel& model_;
  std::function<void(const QString&)> openGroup_;
  QToolButton* benchmark_;
  QVBoxLayout* list_;
  QWidget* empty_;
  QWidget* held_;
  QLabel* heldText_;
  GroupRowsModel* rows_;
  QSortFilterProxyModel* sorted_;
  FittedTreeView* view_;
};

}  // namespace vindle::app
