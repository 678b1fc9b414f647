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

class RuleFormDialog final : public QDialog {
  Q_OBJECT
 public:
  RuleFormDialog(RuleFormModel& model, QWidget* parent = nullptr);

 private:
  void onChanged();
  RuleFormModel& model_;
  QComboBox* type_ = nullptr;
  QLabel* readOnly_ = nullptr;
  QLineEdit* value_ = nullptr;
  QLabel* hint_ = nullptr;
  QComboBox* policy_ = nullptr;
  QWidget* noResolve_ = nullptr;
  QLabel* problem_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace vindle::app
