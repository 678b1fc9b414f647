#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>

#include "app_models/profiles/config_editor_model.h"
#include "app_models/profiles/config_section_models.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vindle::app {

class RuleTestDialog final : public QDialog {
  Q_OBJECT
 public:
  RuleTestDialog(RuleTestModel& model, QWidget* parent = nullptr);

 private:
  void onChanged();
  RuleTestModel& model_;
  QWidget* resultBox_ = nullptr;
  QLabel* result_ = nullptr;
  QLabel* matched_ = nullptr;
};

}  // namespace vindle::app
