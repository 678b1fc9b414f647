#pragma once

// The main window (sidebar of tabs, detail column, status footer, toasts, the
// menu bar) and the settings window.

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

// Where a top-level window goes. `client` is its geometry without the window
// manager's frame, whose margins are `frame`: the size shrinks until the
// framed window fits `available` (down to `minimum`, or below when the
// screen is smaller still), the framed window is centred on `centre` when
// one is given, then moved wholly onto `available`. Gives the new `client`.
QRect fitOnScreen(QRect client, QSize minimum, QMargins frame, QRect available, std::optional<QPoint> centre);

// Puts a top-level window centred over `over` (or the screen when `over` is
// absent or hidden), shrunk to the screen's free area and wholly on it.
void placeOnScreen(QWidget* window, const QWidget* over);
// Leaves a top-level window where it is, shrunk to the screen's free area
// and moved wholly onto it (a maximised or full-screen one is left alone).
void keepOnScreen(QWidget* window);
// From now on each secondary window (any window or dialog but `main`) is
// placed as it first shows: centred over its parent's window (a dialog with
// a parent centres itself so), or over `main` when it has no parent, and
// wholly on the screen; one whose place was set keeps it, within the screen. Any window, `main`
// too, is kept on the screen again once the window manager has framed it
// (the frame's size is known only then). Windows that bypass the window
// manager (the tray icon's, docked in an XEmbed tray) are left alone.
void placeSecondaryWindows(QWidget* main);

class AppNotifications;

// What the settings window's General, Certificates and Advanced tabs read
// and change; a window without them shows the appearance alone.
struct SettingsWindowServices {
  std::function<bool()> ipv6;
  std::function<void(bool)> setIPv6;
  AppNotifications* notifications = nullptr;  // IPv6 kept in step with the hub
  // HTTPS decryption of the active configuration (else the first one); none
  // when there is no configuration. Saving goes to that same entry.
  struct Decryption {
    bool enabled = false;
    QStringList hostnames;
  };
  std::function<std::optional<Decryption>()> loadDecryption;
  std::function<void(const Decryption&)> saveDecryption;
  // Screens the Advanced tab links to, by destination id.
  std::function<bool(const QString&)> has;
  std::function<void(const QString&)> open;
};

class SettingsWindow final : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsWindow(ThemeManager& theme, QWidget* parent = nullptr);
  SettingsWindow(ThemeManager& theme, SettingsWindowServices services, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void changeEvent(QEvent* event) override;
  void buildContent();
  void onModeChanged(ThemeMode mode);
  void loadCertificates();
  ThemeManager& theme_;
  SettingsWindowServices services_;
  QWidget* content_ = nullptr;
  QComboBox* appearance_ = nullptr;
  QCheckBox* ipv6_ = nullptr;
  QWidget* certificates_ = nullptr;
};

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
