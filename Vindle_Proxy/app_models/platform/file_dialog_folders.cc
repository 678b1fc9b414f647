#include "app_models/platform/file_dialog_folders.h"

#include <QDir>
#include <QFileInfo>

#include "app_models/shell/services.h"

namespace vindle::app {

FileDialogFolders::FileDialogFolders(Preferences& preferences, QString home)
    : preferences_(preferences), home_(std::move(home)) {}

QString FileDialogFolders::startFolder() const {
  auto stored = preferences_.string(QString::fromLatin1(kKey));
  if (!stored || !QDir::isAbsolutePath(*stored)) return home_;
  // The nearest folder that still exists, short of the root.
  QString folder = QDir::cleanPath(*stored);
  while (!QDir(folder).isRoot()) {
    if (QFileInfo(folder).isDir()) return folder;
    folder = QFileInfo(folder).absolutePath();
  }
  return home_;
}

void FileDialogFolders::chosen(const QString& path, bool isFolder) {
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  const QString folder = isFolder ? info.absoluteFilePath() : info.absolutePath();
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return;
  preferences_.setString(QString::fromLatin1(kKey), QDir::cleanPath(folder));
}

}  // namespace vindle::app
