#pragma once

// The appearance picker page: a row per theme mode with the check mark on
// the one in force, and a preview of a light and a dark card.

#include <QWidget>

#include "app_models/settings/appearance_picker_model.h"

class QVBoxLayout;

namespace vindle::app {

class AppearancePage final : public QWidget {
  Q_OBJECT
 public:
  explicit AppearancePage(AppearancePickerModel& model, QWidget* parent = nullptr);

 private:
  void onChanged();

  AppearancePickerModel& model_;
  QWidget* rows_ = nullptr;
  QVBoxLayout* column_;
};

}  // namespace vindle::app
