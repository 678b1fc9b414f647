#pragma once

// One policy group's members: a click picks one (a select group), a right
// click opens the member's menu (a temporary override, a speed test); the
// toolbar's menu sorts, benchmarks and edits the group.

#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QSortFilterProxyModel;
class QToolButton;
class QVBoxLayout;

namespace vindle::app {

class FittedTreeView;
class GroupDetailModel;
class GroupMemberRowsModel;

class GroupDetailPage final : public QWidget {
  Q_OBJECT
 public:
  GroupDetailPage(GroupDetailModel& model, std::function<void()> edit, QWidget* parent = nullptr);
  void rebuild();
  // The context menu of one member (also what a right-click opens).
  void showMemberMenu(const QString& member, const QPoint& at);
  void askOverride(const QString& member);
  FittedTreeView* view() const { return view_; }

 private:
  void fillActionsMenu(QMenu* menu);

  GroupDetailModel& model_;
  std::function<void()> edit_;
  QToolButton* actions_;
  QVBoxLayout* list_;
  QWidget* notFound_;
  QWidget* banner_;
  QLabel* header_;
  QWidget* card_;
  QLabel* footer_;
  GroupMemberRowsModel* rows_;
  QSortFilterProxyModel* sorted_;
  FittedTreeView* view_;
};

}  // namespace vindle::app
