#pragma once

// The main window's sidebar: its entries, the selected tab shared by every
// main window, and the last tab kept across launches under "nav.lastTab".

#include <QByteArray>
#include <QObject>
#include <QString>

#include <vector>

#include "app_models/shell/services.h"

namespace vindle::app {

namespace tab {
inline constexpr int kConnect = 0;
inline constexpr int kServers = 1;
inline constexpr int kRouting = 2;
inline constexpr int kMore = 3;  // no sidebar entry; restored or requested as Settings
inline constexpr int kShield = 5;
inline constexpr int kSettings = 6;
inline constexpr int kDataPrivacy = 7;
inline constexpr int kAccount = 8;
inline constexpr int kAbout = 9;
}  // namespace tab

struct SidebarEntry {
  const char* group;  // "" for the first, unheaded entry; a key of the string tables
  const char* title;  // a key of the string tables
  QString symbol;
  int tab;
};
const std::vector<SidebarEntry>& sidebarEntries();

class MainInterfaceModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kLastTabKey = "nav.lastTab";
  static constexpr const char* kWindowGeometryKey = "window.geometry";

  explicit MainInterfaceModel(Preferences& preferences, QObject* parent = nullptr);

  int selectedTab() const { return selectedTab_; }
  // Stores every change under "nav.lastTab".
  void setSelectedTab(int tab);
  // A selection of none keeps the current tab.
  void selectSidebarRow(std::optional<int> tab);
  // Whether the tab has a sidebar entry (else nothing is highlighted).
  static bool hasEntry(int tab);
  int lastTab() const;

  // When the main interface comes into view: the stored tab comes back, and
  // the More screen opens as Settings.
  void restoreTab();
  // "Open tab" requests (menu commands, URLs): More becomes Settings.
  void openTab(int tab);
  void addServerRequested();

  // The main window's place and size as the window saved them (empty when
  // none is stored), kept across launches under "window.geometry".
  QByteArray windowGeometry() const;
  void setWindowGeometry(const QByteArray& geometry);

 signals:
  void selectedTabChanged(int tab);

 private:
  Preferences& preferences_;
  int selectedTab_ = tab::kConnect;
};

}  // namespace vindle::app
