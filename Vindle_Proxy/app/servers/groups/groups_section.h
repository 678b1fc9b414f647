#pragma once

// The server list's "Policy Groups" section: each visible group with its
// symbol, member in use and latency (a click opens the group), "Test All"
// (or the run's progress) and a link to all groups; hidden without visible
// groups.

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QSortFilterProxyModel;

namespace vindle::app {

class FittedTreeView;
class GroupListModel;
class GroupRowsModel;

class GroupsSection final : public QWidget {
  Q_OBJECT
 public:
  GroupsSection(GroupListModel& model, std::function<void(const QString& tag)> openGroup,
                std::function<void()> openAll, QWidget* parent = nullptr);
  void rebuild();
  FittedTreeView* view() const { return view_; }

 private:
  GroupListModel& model_;
  std::function<void(const QString&)> openGroup_;
  std::function<void()> openAll_;
  QLabel* title_;
  QLabel* testing_;
  QPushButton* testAll_;
  QWidget* card_;
  GroupRowsModel* rows_;
  QSortFilterProxyModel* sorted_;
  FittedTreeView* view_;
};

}  // namespace vindle::app
