#pragma once

// The sync folder screen, bound to its SyncFolderModel.

#include <QWidget>

#include <functional>

#include "app/platform/file_dialogs.h"
#include "app_models/settings/sync_folder_model.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vindle::app {

class SyncFolderPage final : public QWidget {
  Q_OBJECT
 public:
  // `chooseFolder` asks for a folder (empty when cancelled); by default the
  // desktop's folder dialog of `files`.
  explicit SyncFolderPage(SyncFolderStore& store, QWidget* parent = nullptr,
                          std::function<QString(QWidget*)> chooseFolder = {}, FileDialogs files = FileDialogs());
  SyncFolderModel& model() { return *model_; }

 private:
  void onChanged();

  SyncFolderModel* model_;
  std::function<QString(QWidget*)> chooseFolder_;
  FileDialogs files_;
  QCheckBox* autoSync_;
  QLabel* folder_;
  QLabel* status_;
  QLabel* lastSync_;
  QLabel* servers_;
  QLabel* configurations_;
  QLabel* subscriptions_;
  QPushButton* push_;
  QPushButton* pull_;
  bool messageOpen_ = false;
};

}  // namespace vindle::app
