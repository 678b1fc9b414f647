#pragma once

#include <QWidget>

#include <vector>

#include "app_models/routing/rule_browser_model.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vindle::app {

class FittedListView;

// One profile's rules in stored order, narrowed by category and search, with
// the "Which rule wins?" tester above them.
class RuleBrowserPage final : public QWidget {
  Q_OBJECT
 public:
  explicit RuleBrowserPage(std::vector<RoutingRule> rules, QWidget* parent = nullptr);
  RuleBrowserModel& model() { return model_; }
  void rebuildRows();

 private:
  RuleBrowserModel model_;
  QLineEdit* search_ = nullptr;
  QLineEdit* host_ = nullptr;
  QPushButton* test_ = nullptr;
  QLabel* answer_ = nullptr;
  QLabel* count_ = nullptr;
  QComboBox* filter_ = nullptr;
  FittedListView* rows_ = nullptr;
};

}  // namespace vindle::app
