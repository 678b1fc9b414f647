#pragma once

// The ad-block settings page: the switch, the block list picker and its
// address field, the update preference, the status with the refresh
// button, the allow list (edited in a dialog of its own) and the link to the
// lists' source. Everything but the switch is hidden while blocking is off.

#include <QWidget>

#include <functional>

#include "app/shell/rows.h"
#include "app_models/shield/adblock_settings_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace vindle::app {

class AdBlockPage final : public QWidget {
  Q_OBJECT
 public:
  AdBlockPage(AdBlockSettingsModel& model, std::function<void(const QString& url)> openUrl,
              QWidget* parent = nullptr);
  // The allow-list editor: its save button stores the list and closes it.
  void openAllowlistEditor();

 private:
  void onChanged();

  AdBlockSettingsModel& model_;
  QCheckBox* enabled_;
  QWidget* details_;
  QComboBox* preset_;
  QLabel* presetFooter_;
  QLineEdit* endpoint_;
  QCheckBox* autoUpdate_;
  QWidget* frequencyRow_;
  QComboBox* frequency_;
  QLabel* rules_;
  UpdateRows update_;
  QWidget* resultRow_;
  QLabel* resultIcon_;
  QLabel* result_;
  QPushButton* allowlist_;
  QMessageBox* confirm_ = nullptr;
};

}  // namespace vindle::app
