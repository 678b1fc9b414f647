#include "app/platform/file_dialogs.h"

#include <QDir>
#include <QFileDialog>

#include "app_models/platform/file_dialog_folders.h"

namespace vindle::app {

namespace {

FileDialogFolders* folders_ = nullptr;  // the composition root's, for the program's life

}  // namespace

void useFileDialogFolders(FileDialogFolders* folders) { folders_ = folders; }

QString fileDialogStartFolder() { return folders_ ? folders_->startFolder() : QDir::homePath(); }

void fileDialogChose(const QString& path, bool isFolder) {
  if (folders_) folders_->chosen(path, isFolder);
}

QString chooseFileToOpen(QWidget* parent, const QString& caption, const QString& filter) {
  const QString path = QFileDialog::getOpenFileName(parent, caption, fileDialogStartFolder(), filter);
  fileDialogChose(path);
  return path;
}

QString chooseFileToSave(QWidget* parent, const QString& caption, const QString& suggestedName,
                         const QString& filter) {
  const QString path =
      QFileDialog::getSaveFileName(parent, caption, QDir(fileDialogStartFolder()).filePath(suggestedName), filter);
  fileDialogChose(path);
  return path;
}

QString chooseFolder(QWidget* parent, const QString& caption) {
  const QString path = QFileDialog::getExistingDirectory(parent, caption, fileDialogStartFolder());
  fileDialogChose(path, true);
  return path;
}

}  // namespace vindle::app
