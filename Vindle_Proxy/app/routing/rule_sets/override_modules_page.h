#pragma once

// The override modules: the installed ones and adding one from an address
// or pasted text, with its preview shown before it is installed.

#include <QPointer>
#include <QWidget>

#include "app/routing/rule_sets/consent_dialog.h"
#include "app_models/routing/rule_sets/override_modules_model.h"

class QLabel;
class QMessageBox;

namespace vindle::app {

class OverrideModulesPage final : public QWidget {
  Q_OBJECT
 public:
  OverrideModulesPage(OverrideModulesModel& model, QWidget* parent = nullptr);
  void openUrlPrompt();
  void openPasteSheet();

 private:
  void onChanged();

  OverrideModulesModel& model_;
  QLabel* fetching_;
  QString pasted_;
  QPointer<ConsentDialog> preview_;
  QPointer<QMessageBox> alert_;
};

}  // namespace vindle::app
