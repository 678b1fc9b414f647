// The window's own wiring: screens opened by id onto its detail column, the
// Connect tab, the menu's commands and quitting, the theme, requests from
// other processes, the launch overlay, and the lines printed for scripts and
// tests that watch the program work.

#include <QApplication>
#include <QTimer>

#include "app/shell/connect_page.h"
#include "app/shell/kit_cards.h"
#include "app/platform/network_manager_wifi.h"
#include "app/shell/palette.h"
#include "app/tray/quit_question.h"
#include "app/routing/routing_services.h"
#include "app/shell/shell_widgets.h"
#include "app/shield/region_suggestion_card.h"
#include "app/shield/shield_store.h"
#include "app/dns/smart_dns_page.h"
#include "app/shell/widget_places.h"
#include "app/wiring/application.h"
#include "app/wiring/first_paint_reporter.h"
#include "app/wiring/program.h"
#include "app_models/platform/instance_channel.h"
#include "app_models/inspection/log_categories.h"
#include "app_models/settings/more_screen_model.h"
#include "app_models/shield/network_security_monitor.h"
#include "app_models/shell/splash_model.h"

namespace vindle::app {

void Program::applyTheme() { applyScheme(application, app.theme->effectiveScheme(desktopScheme())); }

// A screen opened by id comes onto the window's detail column, with a way
// back to the page it was opened from.
void Program::wireOpener() {
  destinations.setOpener([this](const QString& id) {
    QWidget* page = destinations.make(id, nullptr);
    if (!page) return;
    QString title = page->windowTitle().isEmpty() ? MoreScreenModel::destinationTitle(id) : page->windowTitle();
    window.showNormal();
    window.raise();
    window.pushPage(page, title);
  });
}

void Program::wireConnectTab() {
  wifi = std::make_unique<NetworkSecurityMonitor>();
  wifiReader = std::make_unique<NetworkManagerWifi>(*wifi);
  window.setPageFactory(tab::kConnect, [this](QWidget* parent) {
    auto* page = new ConnectPage(
        *app.connectScreen,
        [this] { return ResolverPickerModel::activeSmartDNSLabel(app.smartDns).value_or(QObject::tr("Off")); },
        parent, {}, wifi.get());
    if (destinations.has(QStringLiteral("smartDNS"))) {
      page->setSmartDnsLink([this] { destinations.open(QStringLiteral("smartDNS")); });
    }
    // The suggestion for the user's country, or a feature not in use yet.
    page->addDashboardCard(new RegionSuggestionCard(
        *new RegionSuggestionModel(*shieldServices, app.userPreferences, RegionSource::system(), page)));
    QObject::connect(page, &ConnectPage::serverCardClicked, page,
                     [this] { app.mainInterface->setSelectedTab(tab::kServers); });
    if (options.printDashboard) wireDashboardPrinting(page);
    return page;
  });
}

// --print-dashboard: where the connect button is in its window, then what
// the statistics cards show at each change (for end-to-end runs that click
// the button and watch the cards). The place is printed once nothing covers
// the button, and again whenever it changes (the page's layout settles as its
// cards fill in), so a run clicks where it is now.
void Program::wireDashboardPrinting(QWidget* page) {
  auto* where = new QTimer(page);
  auto printed = std::make_shared<QString>();
  QObject::connect(where, &QTimer::timeout, page, [page, printed] {
    auto* button = page->findChild<QWidget*>(QStringLiteral("connectButton"));
    if (!button || !button->isVisible()) return;
    QPoint centre = button->mapTo(button->window(), button->rect().center());
    // Only while a click there reaches it (the launch overlay has left).
    QWidget* top = button->window()->childAt(centre);
    if (!top || (top != button && !button->isAncestorOf(top))) return;
    QString line = QStringLiteral("dashboard: button %1 %2 in window %3")
                       .arg(centre.x())
                       .arg(centre.y())
                       .arg(static_cast<unsigned long long>(button->window()->winId()));
    if (line == *printed) return;
    *printed = line;
    printRunLine(line);
  });
  where->start(500);
  auto last = std::make_shared<QString>();
  QObject::connect(app.connectScreen.get(), &ConnectScreenModel::changed, page, [this, last] {
    const ConnectScreenModel& model = *app.connectScreen;
    QString line = QStringLiteral("dashboard: connected=%1 down=%2 up=%3 total=%4 connections=%5")
                       .arg(model.pillConnected() ? 1 : 0)
                       .arg(model.rxSpeed(), model.txSpeed(), model.totalData())
                       .arg(model.activeConnections());
    if (line == *last) return;
    *last = line;
    printRunLine(line);
  });
}

// The theme, quitting, the launch task's requests to show the window, and
// requests from other processes.
void Program::wireCommands() {
  QObject::connect(app.theme.get(), &ThemeManager::modeChanged, &application, [this] {
    applyTheme();
    // Windows pick up the palette; derived colours come from the models again.
    emit app.footer->changed();
    emit app.toasts->changed();
  });
  // Quit from the menu, the tray or the last window: with the tunnel up the
  // person chooses first (the tunnel outlives the program otherwise).
  QuitGuard& guard = *app.quitGuard;
  QObject::connect(&window, &MainWindow::quitRequested, &guard, [this] {
    if (!options.leaving) app.quitGuard->quit();
  });
  QObject::connect(
      &guard, &QuitGuard::quitNow, qApp,
      [this] {
        options.leaving = true;
        QApplication::quit();
      },
      Qt::QueuedConnection);
  putQuitQuestions(guard, window);
  QObject::connect(app.launch.get(), &AppLaunch::showRequested, &window, [this] {
    window.showNormal();
    window.raise();
    window.activateWindow();
  });
  if (!instance) return;
  QObject::connect(instance, &InstanceServer::requestReceived, app.launch.get(), [this](const QString& verb) {
    app.log.write(AppLog::Level::info, log::kLifecycle, QStringLiteral("App: request from another process: ") + verb);
    app.launch->perform(verb);
  });
  QObject::connect(instance, &InstanceServer::requestRejected, &application, [this](const QString& reason) {
    app.log.write(AppLog::Level::error, log::kLifecycle, QStringLiteral("App: request dropped: ") + reason);
  });
}

// --print-status: each change of the footer's status text on its own line.
void Program::wireStatusPrinting() {
  auto reportStatus = [this] {
    QString text = app.footer->statusText();
    if (!options.printStatus || text == lastStatus) return;
    lastStatus = text;
    printRunLine(QStringLiteral("status: ") + text);
  };
  QObject::connect(app.footer.get(), &StatusFooterModel::changed, &application, reportStatus);
  reportStatus();
}

// The launch overlay over the window, the widget printer, and (for the
// start-up benchmark) the wall-clock time of the first paint.
void Program::wireLaunchScreens() {
  splash = std::make_unique<SplashModel>(app.scheduler, desktopReducesMotion());
  new SplashOverlay(*splash, &window);
  printWidgetPlacesWhenAsked(&window);
  reporter = std::make_unique<FirstPaintReporter>(std::getenv("VINDLE_PROXY_REPORT_STARTUP") != nullptr, window,
                                                  options.sinceExec);
}

}  // namespace vindle::app
