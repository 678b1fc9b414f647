#pragma once

// The desktop program's long-lived services, in start-up order (destroyed in
// reverse): the VPN controller and its helper connection, the stores' adapters
// and the models every window shares. Made once by the composition root from
// the Core services it is handed.

#include <atomic>
#include <memory>

#include "app/servers/geoip_flags.h"
#include "app/profiles/link_stores.h"
#include "app/servers/free_node_settings_store.h"
#include "app/profiles/profile_services.h"
#include "app/platform/real_services.h"
#include "app/servers/server_services.h"
#include "app/dns/smart_dns_store.h"
#include "app/routing/tunnel_options_store.h"
#include "app/shield/adblock_store.h"
#include "app/tray/sounds.h"
#include "app/settings/onboarding_page.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/platform.h"
#include "app_models/shell/app_launch.h"
#include "app_models/shell/app_notifications.h"
#include "app_models/servers/add_server_model.h"
#include "app_models/servers/clipboard_import_coordinator.h"
#include "app_models/shell/connect_screen_model.h"
#include "app_models/platform/file_dialog_folders.h"
#include "app_models/shell/main_interface_model.h"
#include "app_models/platform/qt_scheduler.h"
#include "app_models/tray/quit_guard.h"
#include "app_models/settings/review_prompt_coordinator.h"
#include "app_models/servers/server_import_controller.h"
#include "app_models/servers/server_list_model.h"
#include "app_models/shell/status_footer_model.h"
#include "app_models/servers/subscription_import_model.h"
#include "app_models/settings/theme_manager.h"
#include "app_models/shell/toast_center.h"
#include "app_models/tray/tray_model.h"
#include "core_services/core_services.h"
#include "net/subscription_networking.h"
#include "storage/defaults_suite.h"
#include "support/serial_queue.h"
#include "vpn/desktop/desktop_controller.h"
#include "vpn/controller/vpn_controller.h"

namespace vindle::app {

struct Application {
  explicit Application(CoreServices& services);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  CoreServices& core;
  QtMainExecutor main;
  SerialQueue activationWorker{"com.tassowe.vindleproxy.helper-activation"};
  // The controller's services: the helper's connection and installation,
  // tunnel preferences, the Astrill session, notifications, vpn.log.
  vpn::DesktopControllerParts vpnParts;
  storage::AppGroupStore& store = vpnParts.store;
  vpn::HelperTunnelConnection& helper = vpnParts.connection;
  // Raised first thing at quit: list downloads under way end at once instead
  // of holding the program's exit until they time out.
  std::shared_ptr<std::atomic<bool>> quitting = std::make_shared<std::atomic<bool>>(false);
  net::HttpSubscriptionNetworking ruleLists;
  vpn::DownloadingRuleSetResolver ruleSets{store, ruleLists};
  std::unique_ptr<vpn::VPNController> controller;

  std::unique_ptr<storage::DefaultsSuite> standard;
  SuitePreferences userPreferences{standard.get()};
  QtScheduler scheduler;
  SystemAppLog log;
  CanberraSounds sounds;
  std::unique_ptr<ControllerConnection> connection;
  RepositoryServers servers{core.servers, &core.profiles};
  // Flags of servers whose host is an address; the screens draw them again
  // once the country database is open.
  GeoIPFlags flags;
  StoreIntents intents{store};
  RepositoryConfigSeed configSeed{core.configs};

  std::unique_ptr<ThemeManager> theme;
  std::unique_ptr<ToastCenter> toasts;
  std::unique_ptr<StatusFooterModel> footer;
  std::unique_ptr<MainInterfaceModel> mainInterface;
  std::unique_ptr<AppLaunch> launch;
  // Between screens and services; the root view follows them.
  AppNotifications announcements;
  // A refresh that applied the active profile again is a change of it.
  StoreProfileRefresher profileRefresher{main, log, [this] { emit announcements.activeProfileChanged(); }};
  std::unique_ptr<SchedulerGroupProbes> groupProbes;
  std::unique_ptr<FileDialogFolders> fileDialogFolders;
  // The open and save dialogs over those folders, handed to the pages that open them.
  FileDialogs fileDialogs;
  RepositoryServerStore serverStore{core.servers};
  EngineServerProber prober{userPreferences};
  DesktopClipboard clipboard;
  NetDocumentFetcher fetcher;
  StoreDnsDirectory dnsDirectory{store};
  // The Smart DNS screens; a change reaches a connected tunnel at once.
  StoreSmartDns smartDns{store, [this](std::function<void(bool)> done) { controller->applySmartDNS(std::move(done)); }};
  StoreTunnelOptions tunnelOptions{store};
  StoreAdBlockSettings adBlock{store};
  StoreSubscriptionFeed subscriptionFeed{core.servers, log};
  std::unique_ptr<SubscriptionImportModel> subscriptionImport;
  std::unique_ptr<ServerImportController> imports;
  std::unique_ptr<AddServerModel> addServer;
  std::unique_ptr<ServerListModel> serverList;
  std::unique_ptr<ConnectScreenModel> connectScreen;
  std::unique_ptr<QuitGuard> quitGuard;
  std::unique_ptr<TrayModel> tray;
  StoreReviewPolicy reviewPolicy{store};
  std::unique_ptr<ReviewPromptCoordinator> reviews;
  std::unique_ptr<ClipboardImportCoordinator> clipboardImport;
  OnboardingStoreServices onboardingServices{store};
  FeedFreeNodeImporter freeNodes{main, store, core.servers};

 private:
  void makeControllerAndProbes();
  void prepareStores();
  void makeModels();
  void followController();
};

}  // namespace vindle::app
