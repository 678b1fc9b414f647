#pragma once

// The rule subscriptions: the public rule lists by section, the person's
// region first, each switched on or off with a click on its row.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QSortFilterProxyModel;

namespace vindle::app {

class FittedTreeView;
class RuleListRowsModel;
class RuleListsModel;

class RuleListsPage final : public QWidget {
  Q_OBJECT
 public:
  RuleListsPage(RuleListsModel& model, QWidget* parent = nullptr);
  FittedTreeView* view() const { return view_; }

 private:
  void showAlert();

  RuleListsModel& model_;
  RuleListRowsModel* rows_;
  QSortFilterProxyModel* sorted_;
  FittedTreeView* view_;
  QPointer<QMessageBox> alert_;
};

}  // namespace vindle::app
