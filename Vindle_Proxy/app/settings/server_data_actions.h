#pragma once

// The settings hub's data actions with their dialogs.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "app/platform/file_dialogs.h"
#include "app_models/settings/more_screen_model.h"

class QWidget;

namespace vindle::app {

class Clipboard;
class DataHomePage;
class Destinations;
struct DataActions;

// Where to write a backup / which file to restore; empty when cancelled.
// Unset: the desktop's file dialogs.
struct DataFileChoosers {
  std::function<QString(QWidget* parent, const QString& suggestedName)> backupFile = {};
  std::function<QString(QWidget* parent)> restoreFile = {};
  // The desktop's dialogs, when the two above are unset.
  FileDialogs dialogs = FileDialogs();
};

// The data actions of a hub model with their dialogs: the bulk import sheet,
// the share sheet of the exported text, the backup and restore files, the
// delete confirmation and the one "Data" alert that reports each outcome.
// The hub pages and the Data screen each hold one over their model.
class ServerDataActions final : public QObject {
  Q_OBJECT
 public:
  // `host` parents the dialogs and this object.
  ServerDataActions(MoreScreenModel& model, Clipboard& clipboard, DataFileChoosers choosers, QWidget* host);
  // The same actions as the Data screen's rows; `overwrite` is that screen's
  // "Overwrite Server" switch.
  DataActions dataActions();

 private:
  void showMessage();
  void openImportSheet();
  void openShareSheet(const QString& text);
  void backUp(const QString& suggestedName);
  void restore();
  void confirmDelete();
  void run(const QString& id, std::optional<bool> overwrite = std::nullopt);

  MoreScreenModel& model_;
  Clipboard& clipboard_;
  DataFileChoosers choosers_;
  QWidget* host_;
  bool messageOpen_ = false;
};

// The Data screen with the hub's data actions over a hub model of its own
// (the Data & Privacy group).
DataHomePage* dataHomeWithServerActions(const Destinations& destinations, MoreServices services, Clipboard& clipboard,
                                        DataFileChoosers files, QWidget* parent = nullptr);

}  // namespace vindle::app
