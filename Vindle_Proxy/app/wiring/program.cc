#include "app/wiring/program.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/settings/about_page.h"
#include "app/inspection/data_services.h"
#include "app/tray/desktop_notifier.h"
#include "app/profiles/desktop_link_actions.h"
#include "app/profiles/link_stores.h"
#include "app/platform/linux_permission_probes.h"
#include "app/settings/more_stores.h"
#include "app/platform/network_manager_wifi.h"
#include "app/routing/on_demand_runner.h"
#include "app/routing/on_demand_store.h"
#include "app/profiles/profile_services.h"
#include "app/routing/routing_services.h"
#include "app/shell/rows.h"
#include "app/routing/script_library_services.h"
#include "app/shield/shield_store.h"
#include "app/inspection/traffic_services.h"
#include "app/tray/tray_controller.h"
#include "app/shell/window_placement.h"
#include "app/wiring/application.h"
#include "app/wiring/first_paint_reporter.h"
#include "app_models/shell/connection_notices.h"
#include "app_models/shell/launch_alerts.h"
#include "app_models/profiles/link_approval_model.h"
#include "app_models/inspection/log_categories.h"
#include "app_models/shield/network_security_monitor.h"
#include "app_models/settings/onboarding_model.h"
#include "app_models/settings/permissions_model.h"
#include "app_models/shell/prompts_model.h"
#include "app_models/shell/root_view_model.h"
#include "app_models/routing/routing_screen_model.h"
#include "app_models/shell/splash_model.h"
#include "app_models/profiles/url_router_model.h"
#include "storage/shared_directory.h"

namespace vindle::app {

Program::Program(CoreServices& services, Application& application_, QApplication& qtApplication,
                 LaunchOptions& launchOptions, InstanceServer* instanceServer)
    : core(services),
      app(application_),
      application(qtApplication),
      options(launchOptions),
      instance(instanceServer),
      commands(*app.connection, *app.mainInterface),
      window(*app.mainInterface, commands, *app.footer, *app.toasts) {
  // Every other window opens centred over its parent (else this window) and
  // wholly on the screen.
  placeSecondaryWindows(&window);
  // Screens first: each registers itself before the window builds its pages.
  wireProfiles();
  wireNearby();
  wireDns();
  wireShield();
  wireServerSettings();
  wireProviders();
  wireOpener();
  wireInspection();
  wireSettingsWindow();
  wireRuleSets();
  wireNotifications();
  wireConnectTab();
  wireTray();
  wireAlerts();
  wireAboutScreens();
  wireLanServers();
  wireSettingsScreens();
  wireRouting();
  wireServers();
  wireCommands();
  wireStatusPrinting();
  wirePrompts();
  wireMoreHub();
  wireLaunchScreens();
  // Then what reaches the program from outside and the launch itself.
  wireLinks();
  wireRootView();
  wireOnboarding();
}

Program::~Program() = default;

void Program::warnWhenNothingCanBeKept() {
  auto problem = storage::SystemExtensionContainer::accessProblem();
  auto text = launchAlerts->storageAlert(problem);
  if (!text) return;
  app.log.write(AppLog::Level::error, log::kStorage, QString::fromStdString("nothing can be stored: " + problem->logLine()));
  QMessageBox* box =
      warningAlert(QStringLiteral("storageProblemAlert"), LaunchAlerts::storageAlertTitle(), *text, &window);
  QObject::connect(box, &QMessageBox::finished, &window, [this] { launchAlerts->storageAlertAnswered(); });
  box->open();
}

int Program::run() {
  app.mainInterface->restoreTab();
  window.show();
  splash->animateIn();
  QTimer::singleShot(0, &application, [this] {
    root->rootDidAppear();
    // Before the launch task: its start-up check may raise an alert.
    warnWhenNothingCanBeKept();
    root->runLaunchTask();
    for (const QString& url : options.pendingUrls) root->pendingUrl(url);
  });
  if (!options.screenshot.isEmpty()) {
    // The window as a person sees it once the launch overlay has left.
    QObject::connect(splash.get(), &SplashModel::changed, &application, [this] {
      if (!splash->dismissed()) return;
      window.grab().save(options.screenshot);
      QApplication::quit();
    });
  }
  QObject::connect(&application, &QGuiApplication::applicationStateChanged, &application,
                   [this](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive) root->becameActive();
                   });
  // A program left running in the tray still updates the profiles that
  // update themselves, within a quarter of an hour of their time.
  profileUpdates = std::make_unique<QTimer>();
  QObject::connect(profileUpdates.get(), &QTimer::timeout, &application,
                   [this] { app.profileRefresher.refreshDueProfiles(); });
  profileUpdates->start(std::chrono::minutes(15));
  return application.exec();
}

}  // namespace vindle::app
