#pragma once

// The desktop program's composition root: the windows and every feature's
// screens, wired from the program's services one feature at a time. Each
// wire...() function makes the feature's models and stores from the services
// it is handed, registers its screens and connects it to the rest; what one
// feature makes and another uses is kept here, made in start-up order and
// destroyed in reverse.

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

#include "app/shell/destinations.h"
#include "app/settings/settings_window.h"
#include "app/shell/main_window.h"
#include "app_models/shell/menu_commands_model.h"

class QApplication;
class QDialog;
class QTimer;
class QWidget;

namespace vindle::app {

struct Application;
struct AppLinks;
struct CoreServices;
class ConfigOnDemandStore;
class ConnectionNotices;
class DesktopLinkActions;
class FirstPaintReporter;
class FolderSyncStore;
class FreedesktopNotifier;
class InstanceServer;
class LaunchAlerts;
class LibraryScriptFiles;
class LinkApprovalModel;
class LinuxPermissionProbes;
class MachineFacts;
class NetworkManagerWifi;
class NetworkSecurityMonitor;
class OnboardingModel;
class OnDemandRunner;
class PermissionsModel;
class ProbeStreamingChecker;
class ProfileDiagnosticsSettings;
class PromptsModel;
class RepositoryMoreStores;
class RootViewModel;
class RoutingScreenModel;
class SharedFileLog;
class SplashModel;
class SQLiteCaptureLog;
class SQLiteLogStore;
class StoreLinkStores;
class StorePolicyGroups;
class StoreProfileService;
class StoreRoutingConfigs;
class StoreRoutingProfiles;
class StoreShieldServices;
class TrayController;
class UrlRouterModel;
class WorkerScriptRuns;

// How this run was asked to behave, from its command line.
struct LaunchOptions {
  QStringList arguments;
  // Links and files the program was opened with; they wait for the window.
  QStringList pendingUrls;
  QString screenshot;    // --screenshot FILE: the window once shown, then quit
  bool printStatus = false;     // --print-status
  bool printDashboard = false;  // --print-dashboard
  QElapsedTimer sinceExec;
  // The program is on its way out (a signal, or a quit that was answered):
  // the windows that quitting closes ask nothing again.
  bool leaving = false;
};

// A page over a model of its own: the page takes the model and the rest of
// its arguments, and becomes the model's parent so that the model goes with it.
template <class Page, class Model, class... Rest>
Page* pageOwning(Model* model, Rest&&... rest) {
  auto* page = new Page(*model, std::forward<Rest>(rest)...);
  model->setParent(page);
  return page;
}

class Program {
 public:
  Program(CoreServices& core, Application& app, QApplication& application, LaunchOptions& options,
          InstanceServer* instance);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Shows the window and runs the event loop until the program quits.
  int run();

 private:
  void applyTheme();
  void wireProfiles();
  void wireNearby();
  void wireDns();
  void wireShield();
  void wireServerSettings();
  void wireProviders();
  void wireOpener();
  void wireInspection();
  void wireSettingsWindow();
  void wireRuleSets();
  void wireNotifications();
  void wireConnectTab();
  void wireDashboardPrinting(QWidget* page);
  void wireTray();
  void wireAlerts();
  void wireAboutScreens();
  void wireLanServers();
  void wireSettingsScreens();
  void wireRouting();
  void wireConfigEditors();
  void wireConfigSections();
  void wireServers();
  void wireCommands();
  void wireStatusPrinting();
  void wirePrompts();
  void wireMoreHub();
  void wireLaunchScreens();
  void wireLinks();
  void wireApprovals();
  void wireRootView();
  void wireOnboarding();
  void warnWhenNothingCanBeKept();

  CoreServices& core;
  Application& app;
  QApplication& application;
  LaunchOptions& options;
  InstanceServer* instance;

  MenuCommandsModel commands;
  MainWindow window;
  // Screens opened by name (More screen rows, settings search, links); each
  // screen registers itself here before the window builds its pages.
  Destinations destinations;
  std::unique_ptr<StoreProfileService> profileService;
  std::unique_ptr<StoreShieldServices> shieldServices;
  std::unique_ptr<ProbeStreamingChecker> streamingChecker;
  std::unique_ptr<SQLiteLogStore> logStore;
  std::unique_ptr<SharedFileLog> vpnLogFile;
  std::unique_ptr<MachineFacts> machineFacts;
  std::unique_ptr<ProfileDiagnosticsSettings> diagnosticsSettings;
  SettingsWindowServices settingsServices;
  std::unique_ptr<SQLiteCaptureLog> captureLog;
  std::unique_ptr<SettingsWindow> settings;
  std::unique_ptr<FreedesktopNotifier> desktopNotifier;
  std::unique_ptr<ConnectionNotices> connectionNotices;
  std::unique_ptr<NetworkSecurityMonitor> wifi;
  std::unique_ptr<NetworkManagerWifi> wifiReader;
  std::unique_ptr<TrayController> tray;
  QString projectPage;
  std::unique_ptr<AppLinks> links;
  QString supportAddress;
  // A Wi-Fi upload goes to the URL router, set once it exists.
  std::function<void(const QString&)> importUpload;
  std::unique_ptr<FolderSyncStore> folderSync;
  std::unique_ptr<StorePolicyGroups> policyGroups;
  std::unique_ptr<StoreRoutingConfigs> routingConfigs;
  std::unique_ptr<StoreRoutingProfiles> routingProfiles;
  std::unique_ptr<RoutingScreenModel> routingModel;
  std::unique_ptr<OnDemandRunner> onDemandRunner;
  std::unique_ptr<ConfigOnDemandStore> onDemandStore;
  std::unique_ptr<LibraryScriptFiles> scriptFiles;
  std::unique_ptr<WorkerScriptRuns> scriptRuns;
  QPointer<QWidget> serversPage;
  QString lastStatus;
  std::unique_ptr<PromptsModel> prompts;
  QPointer<QMessageBox> promptBox;
  std::unique_ptr<LinuxPermissionProbes> permissionProbes;
  std::unique_ptr<PermissionsModel> permissions;
  std::unique_ptr<RepositoryMoreStores> moreStores;
  std::unique_ptr<SplashModel> splash;
  std::unique_ptr<FirstPaintReporter> reporter;
  std::unique_ptr<LinkApprovalModel> approvals;
  std::unique_ptr<StoreLinkStores> linkStores;
  std::unique_ptr<DesktopLinkActions> linkActions;
  std::unique_ptr<UrlRouterModel> router;
  QPointer<QDialog> approvalDialog;
  QUuid shownApproval;
  std::unique_ptr<RootViewModel> root;
  std::unique_ptr<LaunchAlerts> launchAlerts;
  std::unique_ptr<OnboardingModel> onboarding;
  std::unique_ptr<QTimer> profileUpdates;
};

}  // namespace vindle::app
