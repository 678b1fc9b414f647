#pragma once

// The sheet that edits one group of the active profile: which member each
// kind of network uses, the health check, the strategy, hiding and UDP.

#include <QDialog>

class QVBoxLayout;

namespace vindle::app {

class GroupEditModel;

class GroupEditDialog final : public QDialog {
  Q_OBJECT
 public:
  GroupEditDialog(GroupEditModel& model, QWidget* parent = nullptr);
  void rebuild();

 private:
  GroupEditModel& model_;
  QVBoxLayout* form_;
};

}  // namespace vindle::app
