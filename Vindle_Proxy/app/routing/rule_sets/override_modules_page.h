#pragma once

// The override modules: the installed ones and adding one from an address
// or pasted text, with its preview shown before it is installed.

#include <QPointer>
#include <QWidget>

#include "app/platform/file_dialogs.h"
#include "app/routing/rule_sets/consent_dialog.h"
#include "app_models/routing/rule_sets/override_modules_model.h"

class QLabel;
class QMessageBox;

namespace vindle::app {

class OverrideModulesPage final : public QWidget {
  Q_OBJECT
 public:
  // `dialogs`: where the import dialog starts and what it remembers.
  OverrideModulesPage(OverrideModulesModel& model, QWidget* parent = nullptr, FileDialogs dialogs = FileDialogs());
  void openUrlPrompt();
  void openPasteSheet();

 private:
  void onChanged();

  OverrideModulesModel& model_;
  FileDialogs dialogs_;
  QLabel* fetching_;
  QString pasted_;
  QPointer<ConsentDialog> preview_;
  QPointer<QMessageBox> alert_;
};

}  // namespace vindle::app
