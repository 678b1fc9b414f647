#pragma once

// The settings hub page (More, and the Settings, Data & Privacy, Account and
// About tabs with one group each), bound to its MoreScreenModel; its data
// actions and their sheets have files of their own.

#include <QDialog>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "app/shell/palette.h"
#include "app/settings/server_data_actions.h"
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

}  // namespace vindle::app
