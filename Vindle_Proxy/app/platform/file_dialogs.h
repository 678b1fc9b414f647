#pragma once

// The program's open, save and folder dialogs: each starts in the folder
// chosen last (remembered across runs) or the home folder, never at "/",
// and records where the person went.

#include <QString>

class QWidget;

namespace vindle::app {

class FileDialogFolders;

// The dialogs over one remembered folder. The composition root makes one
// over the program's FileDialogFolders and hands it to the pages that open
// dialogs; a copy remembers into the same folders. Made without folders,
// every dialog starts at home and nothing is remembered.
class FileDialogs {
 public:
  explicit FileDialogs(FileDialogFolders* folders = nullptr) : folders_(folders) {}

  QString startFolder() const;
  // What a dialog returned (empty: cancelled), for dialogs run by hand.
  void chose(const QString& path, bool isFolder = false) const;

  QString openFile(QWidget* parent, const QString& caption, const QString& filter = {}) const;
  // `suggestedName`: the file name the dialog proposes, in the start folder.
  QString saveFile(QWidget* parent, const QString& caption, const QString& suggestedName,
                   const QString& filter = {}) const;
  QString folder(QWidget* parent, const QString& caption) const;

 private:
  FileDialogFolders* folders_;
};

}  // namespace vindle::app
