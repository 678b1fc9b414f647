#pragma once

// The store of rule packs: each pack's card, installed or not.

#include <QWidget>

#include <functional>

#include "app/shell/rows.h"
#include "app_models/shield/shield_models.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vindle::app {

class RuleStorePage final : public QWidget {
  Q_OBJECT
 public:
  explicit RuleStorePage(RuleStoreModel& model, QWidget* parent = nullptr);

 private:
  void rebuild();

  RuleStoreModel& model_;
  QVBoxLayout* sections_;
};

}  // namespace vindle::app
