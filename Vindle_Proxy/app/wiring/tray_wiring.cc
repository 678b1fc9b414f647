// The tray item, where the desktop has a tray (without one the program runs
// without it and closing the window quits), and what happens to the tunnel
// while the window is hidden, as the desktop's notifications.

#include <QCoreApplication>
#include <QSystemTrayIcon>

#include "app/tray/desktop_notifier.h"
#include "app/tray/tray_controller.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "app_models/shell/connection_notices.h"
#include "app_models/inspection/log_categories.h"

namespace vindle::app {

void Program::wireNotifications() {
  desktopNotifier = std::make_unique<FreedesktopNotifier>();
  connectionNotices = std::make_unique<ConnectionNotices>(*app.connection, *desktopNotifier);
  QObject::connect(&window, &MainWindow::shownChanged, connectionNotices.get(),
                   [notices = connectionNotices.get()](bool shown) { notices->setWindowShown(shown); });
}

void Program::wireTray() {
  const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
  tray = std::make_unique<TrayController>(*app.tray, hasTray);
  QObject::connect(tray.get(), &TrayController::showRequested, &window, [this] {
    window.showNormal();
    window.raise();
    window.activateWindow();
  });
  QObject::connect(tray.get(), &TrayController::quitRequested, app.quitGuard.get(), &QuitGuard::quit);
  if (hasTray) {
    // The first close says where the program went.
    auto told = std::make_shared<bool>(false);
    QObject::connect(&window, &MainWindow::shownChanged, tray.get(), [this, told](bool shown) {
      if (shown || *told || window.isMinimized() || QCoreApplication::closingDown()) return;
      *told = true;
      desktopNotifier->notify(QObject::tr("Vindle Proxy is still running"),
                              QObject::tr("Open it again from its icon in the system tray."));
    });
  } else {
    // Without a tray there is no way back to a closed window: closing it quits.
    window.setQuitOnClose(true);
    app.log.write(AppLog::Level::info, log::kLifecycle,
                  QStringLiteral("App: no system tray; closing the window quits"));
  }
}

}  // namespace vindle::app
