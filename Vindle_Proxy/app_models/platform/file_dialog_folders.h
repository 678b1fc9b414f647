#pragma once

// Where the program's open and save dialogs start: the folder of the file
// or folder the person chose last (kept in the preferences, so it holds
// across runs), else the home folder; never the file system's root. A
// remembered folder that is gone falls back to the nearest parent that
// still exists, then to home.

#include <QString>

namespace vindle::app {

class Preferences;

class FileDialogFolders {
 public:
  static constexpr const char* kKey = "file_dialog_last_folder";

  FileDialogFolders(Preferences& preferences, QString home);
  QString startFolder() const;
  // A dialog returned `path` (a file, or a folder when `isFolder`); empty: cancelled.
  void chosen(const QString& path, bool isFolder = false);

 private:
  Preferences& preferences_;
  QString home_;
};

}  // namespace vindle::app
