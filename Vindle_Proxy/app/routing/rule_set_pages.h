#pragma once

// The rule-set screens: rewrite sets, override modules and a profile's
// remote resources, with the consent shown before a rewrite set or module
// is installed.

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/platform/file_dialogs.h"
#include "app_models/routing/override_modules_model.h"
#include "app_models/routing/remote_resources_model.h"
#include "app_models/routing/rewrite_sets_model.h"

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace vindle::app {

// What an install would change: hosts added to HTTPS decryption, each piece
// of downloaded code with its size and SHA-256, rewrites, hooks and rules.
// Accepted by `confirmTitle` ("Install", "Import"); rejected by "Cancel".
class ConsentDialog final : public QDialog {
  Q_OBJECT
 public:
  ConsentDialog(const InstallConsent& consent, const QString& title, const QString& confirmTitle,
                QWidget* parent = nullptr);
};

class RewriteSetsPage final : public QWidget {
  Q_OBJECT
 public:
  // `openDecryption`: the HTTPS decryption settings of the current entry.
  RewriteSetsPage(RewriteSetsModel& model, std::function<void()> openDecryption, QWidget* parent = nullptr);

 private:
  void onChanged();
  void fillTop();
  void fillCatalogue();
  void showDialogs();

  RewriteSetsModel& model_;
  std::function<void()> openDecryption_;
  QVBoxLayout* top_;
  QVBoxLayout* catalogue_;
  QLineEdit* address_;
  QPushButton* addAddress_;
  QPointer<ConsentDialog> consent_;
  QPointer<QMessageBox> alert_;
};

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

class RemoteResourcesPage final : public QWidget {
  Q_OBJECT
 public:
  RemoteResourcesPage(RemoteResourcesModel& model, QWidget* parent = nullptr);

 private:
  void onChanged();
  RemoteResourcesModel& model_;
  QPushButton* update_;
  QVBoxLayout* body_;
};

}  // namespace vindle::app
