#pragma once

// The settings hub page (More, and the Settings, Data & Privacy, Account and
// About tabs with one group each), bound to its MoreScreenModel, with its
// sheets: bulk server import, the share sheet of the exported text, and the
// "Data" and delete alerts.

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <set>

#include "app_models/more_screen_model.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace vindle::app {

class AppNotifications;
class Clipboard;

struct MorePageServices {
  MoreServices model;
  std::function<void(const QString& id)> open;      // a destination by id
  std::function<void(const QString& url)> openUrl;  // a link outside
  Clipboard& clipboard;
  AppNotifications* notifications = nullptr;  // the IPv6 switch kept in step
  std::function<void()> enableSync = {};      // the promotion card's button
  // Where to write a backup / which file to restore; empty when cancelled.
  // Defaults: the desktop's file dialogs.
  std::function<QString(QWidget* parent, const QString& suggestedName)> chooseBackupFile = {};
  std::function<QString(QWidget* parent)> chooseRestoreFile = {};
};

class MorePage final : public QWidget {
  Q_OBJECT
 public:
  MorePage(MorePageServices services, std::set<MoreGroup> groups, QWidget* parent = nullptr);
  MoreScreenModel& model() { return *model_; }
  // The row widget of a row or result id on the visible list (tests, walks).
  QWidget* rowWidget(const QString& id) const;

 protected:
  // Rows of screens registered since the page was built show.
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void rebuildResults();
  void showMessage();
  void openImportSheet();
  void openShareSheet(const QString& text);
  void backUp(const QString& suggestedName);
  void restore();
  void confirmDelete();
  QWidget* makeRow(const MoreRow& row, QWidget* parent);

  MorePageServices services_;
  MoreScreenModel* model_;
  QLineEdit* search_;
  QStackedWidget* stack_;
  QScrollArea* listArea_;
  QWidget* list_ = nullptr;
  QScrollArea* resultsArea_;
  QWidget* results_ = nullptr;
  bool messageOpen_ = false;
};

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
