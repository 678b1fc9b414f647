#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app_models/profiles/config_section_models.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vindle::app {

class GeneralSettingsPage final : public QWidget {
  Q_OBJECT
 public:
  explicit GeneralSettingsPage(GeneralSettingsModel& model, QWidget* parent = nullptr);

 private:
  void rebuild();
  GeneralSettingsModel& model_;
  QVBoxLayout* column_ = nullptr;
};

}  // namespace vindle::app
