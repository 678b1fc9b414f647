#pragma once

// The settings hub page (More, and the Settings, Data & Privacy, Account and
// About tabs with one group each), bound to its MoreScreenModel, with its
// sheets: bulk server import, the share sheet of the exported text, and the
// "Data" and delete alerts.

#include <QDialog>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "app/shell/palette.h"
#include "app_models/settings/more_screen_model.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace vindle::app {

class AppNotifications;
class Clipboard;
struct DataActions;

// Where to write a backup / which file to restore; empty when cancelled.
// Unset: the desktop's file dialogs.
struct DataFileChoosers {
  std::function<QString(QWidget* parent, const QString& suggestedName)> backupFile = {};
  std::function<QString(QWidget* parent)> restoreFile = {};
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

struct MorePageServices {
  MoreServices model;
  std::function<void(const QString& id)> open;      // a destination by id
  std::function<void(const QString& url)> openUrl;  // a link outside
  Clipboard& clipboard;
  AppNotifications* notifications = nullptr;  // the IPv6 switch kept in step
  std::function<void()> enableSync = {};      // the promotion card's button
  DataFileChoosers files = {};
  // A destination about one item (the rule store at a pack); without it the
  // destination opens plain.
  std::function<void(const QString& id, const QString& item)> openItem = {};
};

class MorePage final : public QWidget {
  Q_OBJECT
 public:
  MorePage(MorePageServices services, std::set<MoreGroup> groups, QWidget* parent = nullptr);
  MoreScreenModel& model() { return *model_; }
  // The row widget of a row or result id on the visible list (tests, walks).
  QWidget* rowWidget(const QString& id) const;
  // How long a row found by the search stays tinted.
  static constexpr int kRowHighlightMs = 1500;

 protected:
  // Rows of screens registered since the page was built show.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuild();
  void rebuildResults();
  // Scrolls the list to the row and tints it for a moment, now if the hub
  // is still shown, else when it shows again.
  void showRow(const QString& id);
  void showPendingRow();
  void printRowPlaces();
  void print(const QString& key, const QString& line);  // once until the line changes
  QWidget* makeRow(const MoreRow& row, QWidget* parent);

  MorePageServices services_;
  MoreScreenModel* model_;
  QLineEdit* search_;
  QStackedWidget* stack_;
  QScrollArea* listArea_;
  QWidget* list_ = nullptr;
  QScrollArea* resultsArea_;
  QWidget* results_ = nullptr;
  bool resultsPending_ = false;  // a new results list is still to be printed
  std::map<QString, QString> printedPlaces_;  // what -> the line last printed about it
  QString focusPending_;                      // a row to show once the hub shows
};

class DataHomePage;
class Destinations;

// A permission's colour: granted green, missing orange, unknown grey.
QColor permissionColour(PermissionState state, ColourScheme scheme);

// The Data screen with the hub's data actions over a hub model of its own
// (the Data & Privacy group).
DataHomePage* dataHomeWithServerActions(const Destinations& destinations, MoreServices services, Clipboard& clipboard,
                                        DataFileChoosers files, QWidget* parent = nullptr);

// Share links pasted as text, one per line: "Import" hands the text to the
// model, which stores the servers and reports through its message.
class ImportServersDialog final : public QDialog {
  Q_OBJECT
 public:
  explicit ImportServersDialog(QWidget* parent = nullptr);
  QPlainTextEdit* editor() const { return editor_; }
  QPushButton* importButton() const { return import_; }

 signals:
  void importRequested(const QString& payload);

 private:
  QPlainTextEdit* editor_;
  QPushButton* import_;
};

// What the desktop offers for a text: copy it, or save it to a file only the
// person can read.
class ShareSheet final : public QDialog {
  Q_OBJECT
 public:
  ShareSheet(const QString& text, Clipboard& clipboard, QWidget* parent = nullptr);

 private:
  QString text_;
};

}  // namespace vindle::app
