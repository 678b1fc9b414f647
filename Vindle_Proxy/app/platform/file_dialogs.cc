#include "app/platform/file_dialogs.h"

#include <QDir>
#include <QFileDialog>

#include "app_models/platform/file_dialog_folders.h"

namespace vindle::app {

QString FileDialogs::startFolder() const { return folders_ ? folders_->startFolder() : QDir::homePath(); }

void FileDialogs::chose(const QString& path, bool isFolder) const {
  if (folders_) folders_->chosen(path, isFolder);
}

QString FileDialogs::openFile(QWidget* parent, const QString& caption, const QString& filter) const {
  const QString path = QFileDialog::getOpenFileName(parent, caption, startFolder(), filter);
  chose(path);
  return path;
}

QString FileDialogs::saveFile(QWidget* parent, const QString& caption, const QString& suggestedName,
                              const QString& filter) const {
  const QString path = QFileDialog::getSaveFileName(parent, caption, QDir(startFolder()).filePath(suggestedName), filter);
  chose(path);
  return path;
}

QString FileDialogs::folder(QWidget* parent, const QString& caption) const {
  const QString path = QFileDialog::getExistingDirectory(parent, caption, startFolder());
  chose(path, true);
  return path;
}

}  // namespace vindle::app
