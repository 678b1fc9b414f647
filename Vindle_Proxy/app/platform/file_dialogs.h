#pragma once

// The program's open, save and folder dialogs: each starts in the folder
// chosen last (remembered across runs) or the home folder, never at "/",
// and records where the person went.

#include <QString>

class QWidget;

namespace vindle::app {

class FileDialogFolders;

// Set once by the composition root, before any window opens; none (or
// never set): every dialog starts at home and nothing is remembered.
void useFileDialogFolders(FileDialogFolders* folders);
QString fileDialogStartFolder();
// What a dialog returned (empty: cancelled), for dialogs run by hand.
void fileDialogChose(const QString& path, bool isFolder = false);

QString chooseFileToOpen(QWidget* parent, const QString& caption, const QString& filter = {});
// `suggestedName`: the file name the dialog proposes, in the start folder.
QString chooseFileToSave(QWidget* parent, const QString& caption, const QString& suggestedName,
                         const QString& filter = {});
QString chooseFolder(QWidget* parent, const QString& caption);

}  // namespace vindle::app
