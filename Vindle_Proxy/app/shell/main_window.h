#pragma once

// The main window: sidebar of tabs, detail column, status footer, toasts and
// the menu bar.

#include <QCheckBox>
#include <QComboBox>
#include <QStringList>
#include <QListWidget>
#include <QMainWindow>
#include <QMargins>
#include <QRect>
#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app_models/shell/main_interface_model.h"
#include "app_models/shell/menu_commands_model.h"
#include "app_models/shell/status_footer_model.h"
#include "app_models/settings/theme_manager.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

class MainWindow final : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(MainInterfaceModel& model, MenuCommandsModel& commands, StatusFooterModel& footer, ToastCenter& toasts,
             QWidget* parent = nullptr);
  ~MainWindow() override;
  // Edit > Find: the Servers tab with its search field focused.
  void findServer();

 signals:
  void quitRequested();
  // The window came on screen or left it (hidden, closed, minimised).
  void shownChanged(bool shown);

 public:
  // Closing the window quits (a desktop without a tray has no other way back).
  void setQuitOnClose(bool quit) { quitOnClose_ = quit; }

 public:
  // The page of a tab, built when it is first wanted (its tab on screen in
  // the window, which may already be shown, or asked for with `page`) and
  // again with the window's content; tabs without a factory show a
  // placeholder. Setting a tab's factory again rebuilds that page alone.
  using PageFactory = std::function<QWidget*(QWidget* parent)>;
  void setPageFactory(int tab, PageFactory factory);
  // Whether tabs without a factory keep their sidebar row (with a
  // placeholder page); the program shows only the screens it has.
  void setShowUnbuiltTabs(bool show);
  // The tab's page, built now if it wasn't yet.
  QWidget* page(int tab);
  // Shows `page` on the detail column over the current one, with a back
  // button (also Alt+Left and Escape) that returns to what was there. The
  // window owns the page; it goes when the person goes back, picks a tab or
  // the window's content is built anew.
  void pushPage(QWidget* page, const QString& title);
  // The page pushed last, or nullptr.
  QWidget* pushedPage() const;
  bool hasPage(int tab) const { return factories_.count(tab) > 0; }

 private:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void rememberGeometry();
  void rebuildForPalette();
  void buildContent();
  void buildMenus();
  void onCommandsChanged();
  void onTabChanged(int tab);
  void fillSidebar();
  void showSelectedTab();
  void selectRow(int tab);
  // The tab's page, built now if the tab has one and it isn't built yet;
  // the empty page for a tab without one.
  QWidget* pageOrEmpty(int tab);
  void dropPage(int tab);
  QWidget* placeholder(const QString& title, const QString& symbol);
  void popPage();

  MainInterfaceModel& model_;
  MenuCommandsModel& commands_;
  StatusFooterModel& footer_;
  QWidget* toastHost_ = nullptr;
  QWidget* sidebarColumn_ = nullptr;
  QAction* connectAction_ = nullptr;
  QHash<int, QAction*> routingActions_;
  QListWidget* sidebar_ = nullptr;
  QStackedWidget* detail_ = nullptr;
  std::map<int, QWidget*> pages_;  // tab -> its page on detail_, once built
  std::vector<QWidget*> pushed_;  // pages over the tab's, oldest first
  std::map<int, PageFactory> factories_;
  int emptyPage_ = 0;
  bool rebuildQueued_ = false;
  bool shown_ = false;  // pages are built from the first showing (polish) on
  bool quitOnClose_ = false;
  bool showUnbuiltTabs_ = true;
};

}  // namespace vindle::app
