// vindleproxy-app: the desktop program. This file is the composition root:
// it creates the stores, the VPN controller and the models, hands each model
// its services, and builds the windows.

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTabWidget>
#include <QMessageBox>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <QDir>
#include <QVBoxLayout>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "app/servers/geoip_flags.h"
#include "app/settings/interface_language.h"
#include "app/lan/local_server_control.h"
#include "app/lan/local_server_page.h"
#include "app/profiles/link_approval_dialog.h"
#include "app/profiles/link_stores.h"
#include "app/settings/about_page.h"
#include "app/shell/connect_page.h"
#include "app/tray/desktop_notifier.h"
#include "app/inspection/data_pages.h"
#include "app/inspection/data_services.h"
#include "app/inspection/traffic_pages.h"
#include "app/inspection/traffic_services.h"
#include "app/shell/destinations.h"
#include "app/nearby/nearby_pages.h"
#include "app/nearby/nearby_transfer_owner.h"
#include "app/routing/rule_set_pages.h"
#include "app/routing/rule_set_stores.h"
#include "app/profiles/config_editor_pages.h"
#include "app/profiles/config_entry_store.h"
#include "app/profiles/config_section_pages.h"
#include "app/shell/kit_cards.h"
#include "app/profiles/profile_dns_page.h"
#include "app/profiles/profile_import_sheet.h"
#include "app/profiles/profile_pages.h"
#include "app/profiles/profile_services.h"
#include "app/settings/appearance_page.h"
#include "app/dns/smart_dns_pages.h"
#include "app/dns/smart_dns_store.h"
#include "app/routing/tunnel_options_page.h"
#include "app/routing/tunnel_options_store.h"
#include "app/shield/adblock_page.h"
#include "app/shield/adblock_store.h"
#include "app/routing/geoip_database_page.h"
#include "app/routing/geoip_database_service.h"
#include "app/servers/free_node_settings_store.h"
#include "app/servers/free_nodes_page.h"
#include "app/providers/provider_logo.h"
#include "app/providers/provider_directory_page.h"
#include "app/providers/provider_detail_page.h"
#include "app/providers/provider_sign_in_page.h"
#include "app/providers/mullvad_sign_in_page.h"
#include "app/providers/airvpn_sign_in_page.h"
#include "app/providers/ivpn_sign_in_page.h"
#include "app/providers/astrill_sign_in_page.h"
#include "app/providers/panel_sign_in_page.h"
#include "app_models/providers/provider_account_services.h"
#include "net/subscription_networking.h"
#include "providers/directory_store.h"
#include "providers/provider_configuration.h"
#include "astrill/service_settings.h"
#include "providers/panel_client.h"
#include "app_models/shell/launch_alerts.h"
#include "app_models/dns/local_dns_hint_model.h"
#include "app/routing/routing_pages.h"
#include "app/routing/routing_services.h"
#include "app/settings/onboarding_page.h"
#include "app/settings/whats_new_sheet.h"
#include "app/shell/widget_places.h"
#include "model/subscription.h"
#include "profiles/profile_store.h"
#include "rules/rule_set_resolver.h"
#include "storage/profile_repository.h"
#include "app/shell/main_window.h"
#include "app/settings/settings_window.h"
#include "app/shell/window_placement.h"
#include "app/platform/linux_permission_probes.h"
#include "app/settings/more_page.h"
#include "app/settings/more_stores.h"
#include "app/settings/language_page.h"
#include "app/settings/permissions_page.h"
#include "app/servers/ping_settings_page.h"
#include "app/shield/privacy_page.h"
#include "app/settings/sync_folder_page.h"
#include "app/platform/network_manager_wifi.h"
#include "app/servers/server_list_page.h"
#include "app/servers/server_services.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/platform/platform.h"
#include "app/platform/real_services.h"
#include "app/shell/shell_widgets.h"
#include "app/tray/sounds.h"
#include "app/platform/file_dialogs.h"
#include "app/tray/quit_question.h"
#include "app/tray/tray_controller.h"
#include "app/routing/on_demand_page.h"
#include "app/routing/on_demand_runner.h"
#include "app/routing/on_demand_store.h"
#include "app/routing/script_library_pages.h"
#include "app/routing/script_library_services.h"
#include "app/shield/shield_pages.h"
#include "app/shield/shield_store.h"
#include "app/shell/rows.h"
#include "app/profiles/yaml_viewer_page.h"
#include "app_models/shell/app_launch.h"
#include "app_models/shell/app_notifications.h"
#include "app_models/profiles/incoming_links.h"
#include "app_models/platform/instance_channel.h"
#include "app_models/profiles/link_approval_model.h"
#include "app_models/shell/string_lists.h"
#include "app_models/profiles/url_router_model.h"
#include "app_models/inspection/log_categories.h"
#include "app_models/shell/main_interface_model.h"
#include "app_models/shell/menu_commands_model.h"
#include "app_models/shell/prompts_model.h"
#include "app_models/shell/root_view_model.h"
#include "app_models/servers/add_server_model.h"
#include "app_models/servers/clipboard_import_coordinator.h"
#include "app_models/shell/connect_screen_model.h"
#include "app_models/shell/connection_notices.h"
#include "app_models/settings/review_prompt_coordinator.h"
#include "app_models/tray/tray_model.h"
#include "app_models/platform/file_dialog_folders.h"
#include "app_models/servers/server_import_controller.h"
#include "app_models/servers/server_list_model.h"
#include "app_models/platform/qt_scheduler.h"
#include "app_models/tray/quit_guard.h"
#include "app_models/shell/splash_model.h"
#include "app_models/shell/status_footer_model.h"
#include "app_models/settings/theme_manager.h"
#include "app_models/shell/toast_center.h"
#include "storage/config_repository.h"
#include "storage/defaults_suite.h"
#include "storage/shared_directory.h"
#include "storage/file_logger.h"
#include "storage/privacy_stats.h"
#include "storage/sqlite_store.h"
#include "storage/icloud_store.h"
#include "dns/adblock_manager.h"
#include "storage/l10n.h"
#include "storage/review_prompt_policy.h"
#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "support/clock.h"
#include "support/serial_queue.h"
#include "vpn/astrill_provider_session.h"
#include "vpn/helper_connection.h"
#include "vpn/desktop_controller.h"
#include "vpn/helper_installation.h"
#include "vpn/services.h"
#include "vpn/system_extension_manager.h"
#include "vpn/tunnel_manager.h"
#include "vpn/vpn_controller.h"
#include "vpn_texts/vpn_texts.h"

#include "app_models/shell/leak_check.h"
#include "core_services/core_services.h"

namespace {

using namespace vindle;
using namespace vindle::app;

int g_signalPipe[2] = {-1, -1};  // written by the SIGTERM/SIGINT handler only
// The program is on its way out (a signal, or a quit that was answered): the
// windows that quitting closes ask nothing again.
bool g_leaving = false;

void onSignal(int) {
  char byte = 1;
  [[maybe_unused]] auto ignored = ::write(g_signalPipe[1], &byte, 1);
}

std::filesystem::path programPath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

vpn::HelperConnectionOptions connectionOptions() {
  vpn::HelperConnectionOptions options;
  options.socketPath = vpn::controlSocketPath();
  return options;
}

vpn::HelperInstallationOptions installationOptions() {
  vpn::HelperInstallationOptions options;
  options.programPath = programPath();
  if (auto helper = vpn::findHelperBinary(options.programPath)) options.helperPath = *helper;
  options.controlSocket = vpn::controlSocketPath();
  options.sharedDirectory = storage::SystemExtensionContainer::directoryURL();
  if (const char* dir = std::getenv("VINDLE_PROXY_HELPER_STATE_DIR"); dir && *dir) options.childStateDirectory = dir;
  if (const char* file = std::getenv("VINDLE_PROXY_HELPER_RESOLV_CONF"); file && *file) {
    options.childResolvConf = file;
  }
  return options;
}

std::unique_ptr<storage::DefaultsSuite> standardSuite() {
  if (auto location = storage::DefaultsSuite::defaultLocation("com.tassowe.vindleproxy")) {
    return std::make_unique<storage::DefaultsSuite>("com.tassowe.vindleproxy", *location);
  }
  return nullptr;
}

// Everything the application owns, in start-up order (destroyed in reverse).
struct Application {
  QtMainExecutor main;
  SerialQueue activationWorker{"com.tassowe.vindleproxy.helper-activation"};
  // The controller's services: the helper's connection and installation,
  // tunnel preferences, the Astrill session, notifications, vpn.log.
  vpn::DesktopControllerParts vpnParts{{processCoreServices().settings, processCoreServices().keychain,
                                        processCoreServices().servers, processCoreServices().configs},
                                       main, activationWorker, connectionOptions(), installationOptions()};
  storage::AppGroupStore& store = vpnParts.store;
  vpn::HelperTunnelConnection& helper = vpnParts.connection;
  // Raised first thing at quit: list downloads under way end at once instead
  // of holding the program's exit until they time out.
  std::shared_ptr<std::atomic<bool>> quitting = std::make_shared<std::atomic<bool>>(false);
  net::HttpSubscriptionNetworking ruleLists{[this] {
    auto options = rules::listNetworkingOptions(store);
    options.cancel = quitting;
    return options;
  }()};
  vpn::DownloadingRuleSetResolver ruleSets{store, ruleLists};
  std::unique_ptr<vpn::VPNController> controller;

  std::unique_ptr<storage::DefaultsSuite> standard = standardSuite();
  SuitePreferences userPreferences{standard.get()};
  QtScheduler scheduler;
  SystemAppLog log;
  CanberraSounds sounds;
  std::unique_ptr<ControllerConnection> connection;
  RepositoryServers servers{storage::ServerRepository::shared(), &storage::ProfileRepository::shared()};
  // Flags of servers whose host is an address; the screens draw them again
  // once the country database is open.
  GeoIPFlags flags{main, geoip::defaultGeoIPPaths(),
                   [](const std::string& line) { storage::FileLogger::shared().log(line, "INFO"); }, [this] {
                     if (footer) emit footer->changed();
                     if (serverList) serverList->reload();
                     if (connectScreen) emit connectScreen->changed();
                   }};
  StoreIntents intents{store};
  RepositoryConfigSeed configSeed{storage::ConfigRepository::shared()};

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
  RepositoryServerStore serverStore{storage::ServerRepository::shared()};
  EngineServerProber prober{userPreferences};
  DesktopClipboard clipboard;
  NetDocumentFetcher fetcher;
  StoreDnsDirectory dnsDirectory{store};
  // The Smart DNS screens; a change reaches a connected tunnel at once.
  StoreSmartDns smartDns{store, [this](std::function<void(bool)> done) {
                           controller->applySmartDNS(std::move(done));
                         }};
  StoreTunnelOptions tunnelOptions{store};
  StoreAdBlockSettings adBlock{store};
  StoreSubscriptionFeed subscriptionFeed{storage::ServerRepository::shared(), log};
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
  FeedFreeNodeImporter freeNodes{main, store, storage::ServerRepository::shared()};

  static std::vector<std::string> listFromEnvironment(const char* name) {
    std::vector<std::string> items;
    const char* value = std::getenv(name);
    if (!value) return items;
    for (const auto& item : QString::fromUtf8(value).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      items.push_back(item.toStdString());
    }
    return items;
  }

  static constexpr int kServerCheckMilliseconds = 3000;

  static vpn::VPNControllerOptions controllerOptions() {
    vpn::VPNControllerOptions options;
    // The same overrides as the terminal verbs (closed test networks).
    if (auto probes = listFromEnvironment("VINDLE_PROXY_HEALTH_PROBE_URLS"); !probes.empty()) options.probeURLs = probes;
    if (const char* url = std::getenv("VINDLE_PROXY_CONNECTIVITY_TEST_URL"); url && *url) {
      options.connectivityTestURL = url;
    }
    return options;
  }

  Application() {
    controller = std::make_unique<vpn::VPNController>(vpnParts.services(ruleSets), controllerOptions());
    connection = std::make_unique<ControllerConnection>(*controller);
    // Before each start the chosen server is checked with the engine's
    // connection test, off the interface thread.
    controller->setServerCheck([this](const ProxyServer& server, std::function<void(bool)> done) {
      prober.probe(server, kServerCheckMilliseconds,
                   [done = std::move(done)](std::optional<std::int64_t> latency) { done(latency.has_value()); });
    });
    groupProbes = std::make_unique<SchedulerGroupProbes>(
        processCoreServices(), main,
        [this](const std::string& group) { emit announcements.groupSelectionChanged(QString::fromStdString(group)); },
        [this](std::function<void(std::optional<std::string>)> done) {
          controller->fetchStats([done = std::move(done)](std::optional<vpn::TunnelError>,
                                                          std::optional<std::string> reply) { done(std::move(reply)); });
        });
    // The groups follow the active profile.
    QObject::connect(&announcements, &AppNotifications::activeProfileChanged, &announcements, [this] {
      if (groupProbes) groupProbes->reloadGroups();
    });
    theme = std::make_unique<ThemeManager>(userPreferences);
    fileDialogFolders = std::make_unique<FileDialogFolders>(userPreferences, QDir::homePath());
    useFileDialogFolders(fileDialogFolders.get());
    toasts = std::make_unique<ToastCenter>(scheduler);
    log.write(AppLog::Level::debug, log::kLifecycle, QStringLiteral("VindleProxyApp: init"));
    seedDefaultConfiguration(configSeed, log);
    // What an interrupted import or deletion left behind: entries of a
    // profile's source that are not its link, servers of gone profiles.
    profiles::ProfileStore(store, storage::ProfileRepository::shared(), storage::ServerRepository::shared(),
                           storage::ConfigRepository::shared())
        .cleanUpLinks();
    // With ad blocking on and no compiled list stored, the shipped seed list
    // becomes the compiled list.
    dns::AdBlockManager(store).seedIfNeeded();
    footer = std::make_unique<StatusFooterModel>(*connection, servers, flags);
    mainInterface = std::make_unique<MainInterfaceModel>(userPreferences);
    launch = std::make_unique<AppLaunch>(*connection, intents, userPreferences, log);
    imports = std::make_unique<ServerImportController>(serverStore, prober, *toasts, log);
    subscriptionImport = std::make_unique<SubscriptionImportModel>(subscriptionFeed, *toasts);
    addServer = std::make_unique<AddServerModel>(*imports, *subscriptionImport, clipboard, *toasts, &serverStore,
                                                 &fetcher);
    serverList = std::make_unique<ServerListModel>(serverStore, prober, *connection, *toasts, scheduler,
                                                   userPreferences, flags);
    // Servers a subscription brought in show on the server list.
    QObject::connect(subscriptionImport.get(), &SubscriptionImportModel::serversChanged, serverList.get(),
                     [this] { serverList->handleServersAdded(); });
    connectScreen = std::make_unique<ConnectScreenModel>(*connection, serverStore, *toasts, sounds, userPreferences,
                                                         scheduler, flags);
    tray = std::make_unique<TrayModel>(*connection, serverStore, scheduler);
    quitGuard = std::make_unique<QuitGuard>(*connection, scheduler);
    // No app store here: "Yes, I love it!" opens the project's page.
    reviews = std::make_unique<ReviewPromptCoordinator>(
        reviewPolicy, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); },
        QString::fromLatin1(storage::ReviewPromptPolicy::kRatingPageURL.data(),
                            static_cast<qsizetype>(storage::ReviewPromptPolicy::kRatingPageURL.size())),
        userPreferences.string(QStringLiteral("support.email")).value_or(QString()));
    clipboardImport = std::make_unique<ClipboardImportCoordinator>(
        clipboard, *imports, [this]() -> std::optional<std::int64_t> { return store.lastClipboardHash(); },
        [this](std::int64_t hash) { store.setLastClipboardHash(hash); });
    // Scripts' notifications pushed by the helper reach the tray item.
    helper.setNotificationObserver([this](const vpn::ScriptNotice& notice) {
      if (!tray) return;  // shutting down
      tray->showScriptNotification(QString::fromStdString(notice.title), QString::fromStdString(notice.subtitle),
                                   QString::fromStdString(notice.body));
    });
    // The dashboard's samples give the tray its speeds.
    QObject::connect(connectScreen.get(), &ConnectScreenModel::changed, tray.get(),
                     [this] { tray->setSpeeds(connectScreen->txSpeed(), connectScreen->rxSpeed()); });
    // With sync on, the snapshot in the sync folder comes into the local
    // stores before any screen reads them (a failure is logged there).
    storage::ICloudStore::shared().initialPull();
    controller->addObserver([this](vpn::VPNController::Change change) {
      // "feedback.connectSoundEnabled": absent or not a Boolean reads as on.
      if (change == vpn::VPNController::Change::sound &&
          userPreferences.boolean(QStringLiteral("feedback.connectSoundEnabled")).value_or(true)) {
        sounds.play(soundEventFor(QString::fromStdString(controller->lastSound())));
      }
      // Held with the alert while the onboarding covers the window.
      if (change == vpn::VPNController::Change::lastError && controller->lastError() &&
          !connectScreen->alertsHeld()) {
        toasts->show(Toast(Toast::Style::error, QObject::tr("Connection failed"),
                           QString::fromStdString(vpn::problemText(*controller->lastError())), 3.2));
      }
    });
  }

  ~Application() {
    useFileDialogFolders(nullptr);
    quitting->store(true);
    groupProbes.reset();
    // A helper this program started itself (no systemd) ends with it when
    // it carries no tunnel; one with a tunnel up keeps it.
    if (vpnParts.installation.spawnedHelper()) vpn::stopIdleHelper(vpn::controlSocketPath());
    controller.reset();
    // An activation still running on its worker uses the installation and
    // the helper connection: let it finish before they go.
    activationWorker.drain();
    helper.drain();
    storage::FileLogger::shared().flush();
  }
};

// Watches the whole application for the first paint of anything in `window`.
// The window itself never gets a paint event of its own: its central page
// and the launch overlay are opaque and cover it whole, so Qt paints only
// them; and the exposure of its native window goes to the QWindow, not to
// the widget. The watch leaves once it has reported.
class FirstPaintReporter final : public QObject {
 public:
  FirstPaintReporter(bool enabled, const QWidget& window, const QElapsedTimer& sinceMain)
      : window_(window), sinceMain_(sinceMain) {
    if (enabled) qApp->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    if (static_cast<QWidget*>(watched)->window() != &window_) return false;
    qApp->removeEventFilter(this);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::fprintf(stderr, "vindleproxy-app: first paint at %lld.%09ld (%lld ms after main)\n",
                 static_cast<long long>(now.tv_sec), now.tv_nsec, static_cast<long long>(sinceMain_.elapsed()));
    return false;
  }

 private:
  const QWidget& window_;
  const QElapsedTimer& sinceMain_;
};

// A page over a model of its own: the page takes the model and the rest of
// its arguments, and becomes the model's parent so that the model goes with it.
template <class Page, class Model, class... Rest>
Page* pageOwning(Model* model, Rest&&... rest) {
  auto* page = new Page(*model, std::forward<Rest>(rest)...);
  model->setParent(page);
  return page;
}

// Quit from the menu, the tray or the last window: with the tunnel up the
// person chooses first (the tunnel outlives the program otherwise).
void wireQuit(QuitGuard& guard, MainWindow& window) {
  QObject::connect(&window, &MainWindow::quitRequested, &guard, [&guard] {
    if (!g_leaving) guard.quit();
  });
  QObject::connect(&guard, &QuitGuard::quitNow, qApp, [] {
    g_leaving = true;
    QApplication::quit();
  }, Qt::QueuedConnection);
  putQuitQuestions(guard, window);
}

}  // namespace

// --help and --version answer on the terminal and leave, before the
// instance check and without a display.
static std::optional<int> answerInformationOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--version" || argument == "-V") {
      std::printf("vindleproxy-app %s\n", appVersion().toUtf8().constData());
      return 0;
    }
    if (argument == "--help" || argument == "-h") {
      std::printf(
          "usage: vindleproxy-app [--help] [--version] [connect|disconnect|toggle|show] [routing MODE] [LINK|FILE...]\n"
          "\n"
          "The Vindle Proxy desktop program. One instance runs per user: started again, it\n"
          "brings the window forward and hands its arguments to the running one.\n"
          "\n"
          "  connect, disconnect, toggle   change the connection\n"
          "  routing config|proxy|direct   change the routing mode\n"
          "  show                          bring the window forward (the default)\n"
          "  LINK                          a vindleproxy://, sub://, clash:// or share link to open\n"
          "  FILE                          a .conf, .yaml, .list, .txt, .sgmodule or .mmdb file to open\n"
          "  --help, -h                    print this and exit\n"
          "  --version, -V                 print the version and exit\n"
          "\n"
          "The terminal program is vindleproxy; see vindleproxy-app(1) and vindleproxy(1).\n");
      return 0;
    }
  }
  return std::nullopt;
}

static int runApplication(int argc, char** argv) {
  if (std::optional<int> answered = answerInformationOption(argc, argv)) return *answered;
  QElapsedTimer sinceExec;
  sinceExec.start();
  // One instance per user: a second start hands over and leaves, before it
  // needs a display.
  auto socket = defaultInstanceSocketPath();
  if (socket && sendToRunningInstance(*socket, QStringLiteral("show"))) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    bool delivered = true;
    for (const QString& request : forwardedRequests(arguments)) {
      if (request != QLatin1String("show")) delivered &= sendToRunningInstance(*socket, request);
    }
    // Links and files it was opened with go to the running program.
    for (const QString& url : incomingArguments(arguments, QDir::currentPath())) {
      delivered &= sendUrlToRunningInstance(*socket, url);
    }
    return delivered ? 0 : 1;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("vindleproxy-app"));
  QApplication::setApplicationDisplayName(QStringLiteral("Vindle Proxy"));
  QApplication::setDesktopFileName(QStringLiteral("vindleproxy"));
  QApplication::setApplicationVersion(appVersion());

  QString screenshot;
  bool printStatus = false;
  bool printDashboard = false;
  QStringList arguments = QApplication::arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--screenshot") && i + 1 < arguments.size()) screenshot = arguments[++i];
    if (arguments[i] == QLatin1String("--print-status")) printStatus = true;
    if (arguments[i] == QLatin1String("--print-dashboard")) printDashboard = true;
  }

  std::unique_ptr<InstanceServer> instance;
  if (socket) {
    instance = std::make_unique<InstanceServer>(*socket);
    auto started = instance->start();
    if (started == InstanceServer::Start::anotherRunning) {
      return sendToRunningInstance(*socket, QStringLiteral("show")) ? 0 : 1;
    }
    if (started == InstanceServer::Start::failed) {
      std::fprintf(stderr, "vindleproxy-app: cannot listen on %s; continuing without it\n", socket->c_str());
      instance.reset();
    }
  }

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
  }
  QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application, [] {
    char byte;
    [[maybe_unused]] auto ignored = ::read(g_signalPipe[0], &byte, 1);
    g_leaving = true;
    QApplication::quit();
  });

  initialiseIcons();
  QApplication::setWindowIcon(applicationIcon());
  // Texts in the interface language chosen inside the program (or the
  // system's), right to left for Arabic and Persian.
  StringTableTranslator translator(
      [](std::string_view key) { return storage::L10n::shared().localized(key); });
  followInterfaceLanguage(storage::L10n::shared(), translator);
  // Closing every window leaves the program running: a second start, or a
  // verb, brings it back; it ends on Quit or SIGTERM.
  QApplication::setQuitOnLastWindowClosed(false);
  Application app;
  app.log.write(AppLog::Level::info, log::kLifecycle, QStringLiteral("AppDelegate: didFinishLaunching"));
  // A launcher action that started the program leaves its verb as the
  // pending request, which the launch task carries out once.
  for (const QString& verb : forwardedRequests(arguments)) {
    if (verb != QLatin1String("show")) app.store.setPendingIntentAction(verb.toStdString());
  }
  // Links and files the program was opened with wait for the window.
  const QStringList pendingUrls = incomingArguments(arguments, QDir::currentPath());
  auto applyTheme = [&] { applyScheme(application, app.theme->effectiveScheme(desktopScheme())); };
  applyTheme();

  MenuCommandsModel commands(*app.connection, *app.mainInterface);
  MainWindow window(*app.mainInterface, commands, *app.footer, *app.toasts);
  // Every other window opens centred over its parent (else this window) and
  // wholly on the screen.
  placeSecondaryWindows(&window);
  // Screens opened by name (More screen rows, settings search, links); each
  // screen registers itself here before the window builds its pages.
  Destinations destinations;
  // The profile screens over the profile store; a change of the profile in
  // force reloads the groups and a running tunnel.
  StoreProfileService profileService(processCoreServices(), [&] { emit app.announcements.activeProfileChanged(); });
  {
    ProfileOpener openProfile = [&](const QUuid& id) {
      auto* page = new ProfileDetailPage(id, profileService, *app.toasts);
      if (destinations.has(QStringLiteral("remoteResources"))) {
        page->setProvidersLink([&](const QUuid& profile) {
          destinations.open(QStringLiteral("remoteResources"), profile.toString(QUuid::WithoutBraces));
        });
      }
      page->setAttribute(Qt::WA_DeleteOnClose);
      page->resize(560, 760);
      page->show();
    };
    destinations.add(QStringLiteral("subscriptions"), [&, openProfile](QWidget* parent) {
      return new ProfileListPage(profileService, *app.toasts, openProfile, parent);
    });
    // The active profile's own screens, opened with its id from the
    // routing tab's card.
    destinations.add(QStringLiteral("profileDetail"), [&](QWidget* parent) -> QWidget* {
      auto* page = new ProfileDetailPage(QUuid(destinations.argument()), profileService, *app.toasts, parent);
      if (destinations.has(QStringLiteral("remoteResources"))) {
        page->setProvidersLink([&](const QUuid& profile) {
          destinations.open(QStringLiteral("remoteResources"), profile.toString(QUuid::WithoutBraces));
        });
      }
      return page;
    });
    destinations.add(QStringLiteral("profileDns"), [&](QWidget* parent) -> QWidget* {
      return new ProfileDnsPage(QUuid(destinations.argument()), profileService, parent);
    });
    destinations.add(QStringLiteral("profileSource"), [&](QWidget* parent) -> QWidget* {
      const QUuid id(destinations.argument());
      QString name;
      for (const ProfileItem& item : profileService.profiles()) {
        if (item.id == id) name = item.name;
      }
      return new YamlViewerPage(id, name, std::nullopt, profileService, *app.toasts, false, parent);
    });
    destinations.add(QStringLiteral("profileImport"), [&](QWidget* parent) {
      // Opened with a link (a scanned code), the sheet starts with it.
      return new ProfileImportSheet(profileService, *app.toasts, destinations.argument(), {}, parent);
    });
  }
  // Nearby transfer: receiving servers (stored as they arrive) and sending
  // one server, named by its id, to another device.
  destinations.add(QStringLiteral("nearbyReceive"), [&](QWidget* parent) -> QWidget* {
    return new NearbyReceivePage(
        makeNearbyTransfer(app.main),
        [&](const std::vector<ProxyServer>& servers) {
          try {
            storage::ServerRepository::shared().importServers(servers);
          } catch (const storage::ServerStoreError&) {
            return false;  // nothing was stored: the screen says so
          }
          if (app.serverList) app.serverList->reload();
          return true;
        },
        parent);
  });
  destinations.add(QStringLiteral("nearbySend"), [&](QWidget* parent) -> QWidget* {
    std::vector<ProxyServer> chosen;
    for (auto& server : storage::ServerRepository::shared().servers()) {
      if (QString::fromStdString(server.id.string()) == destinations.argument()) chosen.push_back(server);
    }
    return new NearbySendPage(makeNearbyTransfer(app.main), std::move(chosen), parent);
  });
  // Smart DNS settings, and the resolver catalogue they lead to.
  destinations.add(QStringLiteral("smartDNS"), [&](QWidget* parent) -> QWidget* {
    auto* page = pageOwning<SmartDnsPage>(new SmartDnsSettingsModel(app.smartDns),
                                          [&] { destinations.open(QStringLiteral("resolverCatalogue")); }, parent);
    page->setLocalDnsHint(*new LocalDnsHintModel(app.serverStore, *app.connection, page));
    return page;
  });
  // The appearance: a choice repaints every window at once.
  destinations.add(QStringLiteral("appearance"), [&](QWidget* parent) -> QWidget* {
    return pageOwning<AppearancePage>(new AppearancePickerModel(*app.theme), parent);
  });
  // Tunnel options: taken at the next connection or reload.
  destinations.add(QStringLiteral("tunnelOptions"), [&](QWidget* parent) -> QWidget* {
    return pageOwning<TunnelOptionsPage>(new TunnelOptionsModel(app.tunnelOptions), parent);
  });
  // Ad blocking: the stored list is taken at the next connection.
  destinations.add(QStringLiteral("adBlock"), [&](QWidget* parent) -> QWidget* {
    return pageOwning<AdBlockPage>(new AdBlockSettingsModel(app.adBlock),
                                   [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); }, parent);
  });
  // The GeoIP databases: the page owns its lookup service and updater.
  destinations.add(QStringLiteral("geoipDatabase"), [&](QWidget* parent) -> QWidget* {
    auto service = std::make_shared<StoreGeoIPDatabases>(app.store);
    auto* page = pageOwning<GeoIPDatabasePage>(new GeoIPDatabaseModel(*service), parent);
    // The service lives as long as the page: this connection's copy goes with it.
    QObject::connect(page, &QObject::destroyed, [service] {});
    return page;
  });
  // Free public servers from community feeds, behind their disclosure.
  destinations.add(QStringLiteral("freeNodes"), [&](QWidget* parent) -> QWidget* {
    auto service =
        std::make_shared<StoreFreeNodeSettings>(app.store, storage::ServerRepository::shared(), engineFreeNodeProbe());
    auto* page = pageOwning<FreeNodesPage>(new FreeNodesSettingsModel(*service), parent);
    QObject::connect(page, &QObject::destroyed, [service] {});
    return page;
  });
  // The supported providers, one provider's setup page and the Mullvad
  // sign-in; the installation's providers file says where the vendors are.
  {
    auto config = std::make_shared<providers::ProviderConfiguration>(providers::ProviderConfiguration::installed());
    auto directory = std::make_shared<providers::ProviderDirectoryStore>(app.store.defaults(), config->trustedKeys);
    auto mullvad = std::make_shared<SessionMullvadService>(config->mullvadBaseURL, storage::KeychainStore::shared(),
                                                           providers::repositorySink(storage::ServerRepository::shared()), app.main);
    // Each time the directory is shown, the signed directory is refreshed in
    // the background, at most once an hour; a newer one shows the next time
    // the screen is made. The pool waits for a refresh in flight when the
    // screens go.
    auto refreshPool = std::make_shared<QThreadPool>();
    refreshPool->setMaxThreadCount(1);
    net::HttpNetworkingOptions directoryOptions;
    directoryOptions.cancel = app.quitting;  // a refresh in flight ends at quit
    auto directoryNetwork = std::make_shared<net::HttpSubscriptionNetworking>(directoryOptions);
    auto directoryService =
        std::make_shared<providers::ProviderDirectoryService>(*directory, *directoryNetwork, config->directoryURL);
    destinations.add(QStringLiteral("providers"), [&destinations, directory, refreshPool, directoryNetwork,
                                                   directoryService](QWidget* parent) -> QWidget* {
      if (directoryService->configured()) {
        refreshPool->start([directoryService, directoryNetwork, directory] {
          directoryService->refresh(std::chrono::hours(1));
        });
      }
      return new ProviderDirectoryPage(
          directory->providers(),
          [&destinations](const providers::Provider& p) {
            destinations.open(QStringLiteral("providerDetail"), QString::fromStdString(p.id));
          },
          parent);
    });
    destinations.add(QStringLiteral("providerDetail"), [&destinations, directory](QWidget* parent) -> QWidget* {
      auto provider = directory->provider(destinations.argument().toStdString());
      if (!provider) return nullptr;
      // Its import row opens the import sheet about this provider.
      const QString providerID = QString::fromStdString(provider->id);
      return new ProviderDetailPage(
          *provider, [&destinations](const QString& id) { return destinations.has(id); },
          [&destinations, providerID](const QString& id) {
            if (id == QLatin1String("profileImport") && destinations.has(QStringLiteral("providerImport"))) {
              destinations.open(QStringLiteral("providerImport"), providerID);
            } else {
              destinations.open(id);
            }
          },
          parent);
    });
    destinations.add(QStringLiteral("providerImport"), [&, directory](QWidget* parent) -> QWidget* {
      auto* sheet = new ProfileImportSheet(profileService, *app.toasts, {}, {}, parent);
      if (auto provider = directory->provider(destinations.argument().toStdString())) {
        std::optional<QString> hint;
        if (provider->urlHint) hint = QString::fromStdString(*provider->urlHint);
        sheet->setProvider(QString::fromStdString(provider->name), hint);
      }
      return sheet;
    });
    destinations.add(QStringLiteral("mullvadSignIn"), [mullvad](QWidget* parent) -> QWidget* {
      return pageOwning<MullvadSignInPage>(new MullvadSignInModel(*mullvad), mullvad->configured(), parent);
    });
    auto ivpn = std::make_shared<SessionIVPNService>(config->ivpnBaseURL, storage::KeychainStore::shared(),
                                                     providers::repositorySink(storage::ServerRepository::shared()), app.main);
    destinations.add(QStringLiteral("ivpnSignIn"), [ivpn](QWidget* parent) -> QWidget* {
      return pageOwning<IVPNSignInPage>(new IVPNSignInModel(*ivpn), ivpn->configured(), parent);
    });
    auto airvpn = std::make_shared<SessionAirVPNService>(config->airvpnBaseURL, storage::KeychainStore::shared(),
                                                         providers::repositorySink(storage::ServerRepository::shared()), app.main);
    destinations.add(QStringLiteral("airvpnSignIn"), [airvpn](QWidget* parent) -> QWidget* {
      return pageOwning<AirVPNSignInPage>(new AirVPNSignInModel(*airvpn), airvpn->configured(), parent);
    });
    // The Astrill account: its service values are the "astrill.*" settings.
    auto astrillService = std::make_shared<SessionAstrillService>(
        app.store, storage::KeychainStore::shared(),
        std::make_shared<astrill::RepositorySink>(storage::ServerRepository::shared()),
        [](const Uuid& id) { storage::ServerRepository::shared().adoptDefaultServerIfUnset(id); }, app.standard.get(),
        app.main);
    destinations.add(QStringLiteral("astrillSignIn"), [astrillService](QWidget* parent) -> QWidget* {
      return pageOwning<AstrillSignInPage>(new AstrillSignInModel(*astrillService),
                                           astrillService->configured(), parent);
    });
    // A V2Board/Xboard panel: its subscription link goes to the subscription
    // import, which outlives the page.
    auto panel = std::make_shared<SessionPanelService>(
        [&app](const QString& url, const QString& name) { app.subscriptionImport->importSubscription(url, name); },
        app.main);
    destinations.add(QStringLiteral("panelSignIn"), [panel, directory](QWidget* parent) -> QWidget* {
      auto provider = directory->provider(std::string(providers::XboardClient::kID));
      if (!provider) return nullptr;
      return pageOwning<PanelSignInPage>(new PanelSignInModel(*provider, *panel),
                                         std::function<void()>(), parent);
    });
  }
  destinations.add(QStringLiteral("resolverCatalogue"), [&](QWidget* parent) -> QWidget* {
    auto* page = pageOwning<ResolverPickerPage>(new ResolverPickerModel(app.smartDns), parent);
    page->setLocalDnsHint(*new LocalDnsHintModel(app.serverStore, *app.connection, page));
    return page;
  });
  // The Shield tab's screens: rule packs, streaming presets and their check,
  // regional lists. Installs change the configuration entry in use at once.
  StoreShieldServices shieldServices(app.store, storage::ConfigRepository::shared());
  ProbeStreamingChecker streamingChecker;
  destinations.add(QStringLiteral("ruleStore"), [&](QWidget* parent) -> QWidget* {
    // Opened about a pack (a search result), the store shows that pack.
    std::optional<QString> focus;
    if (!destinations.argument().isEmpty()) focus = destinations.argument();
    return pageOwning<RuleStorePage>(
        new RuleStoreModel(shieldServices, RegionSource::system().localeCountry(), focus), parent);
  });
  destinations.add(QStringLiteral("streamingMode"), [&](QWidget* parent) -> QWidget* {
    return pageOwning<StreamingModePage>(
        new StreamingModeModel(shieldServices, app.serverStore, app.scheduler), parent);
  });
  destinations.add(QStringLiteral("streamingTest"), [&](QWidget* parent) -> QWidget* {
    return pageOwning<StreamingCheckPage>(new StreamingCheckModel(streamingChecker, *app.connection), parent);
  });
  destinations.add(QStringLiteral("regionalRules"), [&](QWidget* parent) -> QWidget* {
    return pageOwning<RegionalRulesPage>(new RegionalRulesModel(shieldServices),
                                         [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); }, parent);
  });
  window.setPageFactory(tab::kShield, [&](QWidget* parent) -> QWidget* {
    auto* model = new ShieldHubModel(shieldServices, [&](const QString& id) { return destinations.has(id); });
    auto* page = new ShieldPage(*model, [&](const QString& id) { destinations.open(id); }, parent);
    model->setParent(page);
    return page;
  });
  // A screen opened by id comes onto the window's detail column, with a way
  // back to the page it was opened from.
  destinations.setOpener([&](const QString& id) {
    QWidget* page = destinations.make(id, nullptr);
    if (!page) return;
    QString title = page->windowTitle().isEmpty() ? MoreScreenModel::destinationTitle(id) : page->windowTitle();
    window.showNormal();
    window.raise();
    window.pushPage(page, QObject::tr(title.toUtf8().constData()));
  });
  // The data, log and statistics screens over the log store, the shared file
  // log, the machine and the active profile. The Data screen's server and
  // backup actions belong to the More screen, which hands them in.
  SQLiteLogStore logStore([]() -> storage::SQLiteStore& { return storage::SQLiteStore::shared(); });
  SharedFileLog vpnLogFile(storage::FileLogger::shared());
  MachineFacts machineFacts(processCoreServices());
  ProfileDiagnosticsSettings diagnosticsSettings(storage::ConfigRepository::shared());
  registerDataScreens(destinations, {logStore, vpnLogFile, machineFacts, diagnosticsSettings});
  window.setShowUnbuiltTabs(false);
  // The settings window (Ctrl+,): appearance and IPv6, the active
  // configuration's HTTPS decryption, links to the advanced screens.
  SettingsWindowServices settingsServices;
  settingsServices.ipv6 = [&] { return app.store.tunnelIPv6Enabled(); };
  settingsServices.setIPv6 = [&](bool on) { app.store.setTunnelIPv6Enabled(on); };
  settingsServices.notifications = &app.announcements;
  // The entry edited: the active one, else the first; found again by id on
  // every change (an entry deleted meanwhile takes no edit).
  auto certificateEntry = [](const std::optional<Uuid>& wanted) -> std::optional<storage::ConfigEntry> {
    auto& configs = storage::ConfigRepository::shared();
    auto entries = configs.entries();
    for (const storage::ConfigEntry& entry : entries) {
      if (wanted && entry.id == *wanted) return entry;
    }
    if (wanted || entries.empty()) return std::nullopt;
    return entries.front();
  };
  auto editedEntry = std::make_shared<std::optional<Uuid>>();
  settingsServices.loadDecryption = [=]() -> std::optional<SettingsWindowServices::Decryption> {
    auto entry = certificateEntry(storage::ConfigRepository::shared().activeConfigID());
    if (!entry) entry = certificateEntry(std::nullopt);
    if (!entry) return std::nullopt;
    *editedEntry = entry->id;
    SettingsWindowServices::Decryption value;
    value.enabled = entry->configuration.httpsDecryption.enabled;
    value.hostnames = qStringList(entry->configuration.httpsDecryption.hostnames);
    return value;
  };
  settingsServices.saveDecryption = [=](const SettingsWindowServices::Decryption& value) {
    if (!*editedEntry) return false;
    auto entry = certificateEntry(*editedEntry);
    if (!entry) return false;
    entry->configuration.httpsDecryption.enabled = value.enabled;
    entry->configuration.httpsDecryption.hostnames = stdStrings(value.hostnames);
    return storage::ConfigRepository::shared().saveEntry(*entry);
  };
  settingsServices.has = [&](const QString& id) { return destinations.has(id); };
  settingsServices.open = [&](const QString& id) { destinations.open(id); };
  // The captured HTTP exchanges (credentials masked) and the finished
  // connections of the log store.
  SQLiteCaptureLog captureLog([]() -> storage::SQLiteStore& { return storage::SQLiteStore::shared(); });
  destinations.add(QStringLiteral("httpInspector"), [&](QWidget* parent) {
    return new HttpInspectorPage(std::make_unique<HttpInspectorModel>(captureLog), parent);
  });
  destinations.add(QStringLiteral("networkActivity"), [&](QWidget* parent) {
    return new NetworkActivityPage(
        std::make_unique<NetworkActivityModel>(logStore, [] { return QDateTime::currentDateTimeUtc(); }), parent);
  });
  // The last seven days' privacy figures.
  destinations.add(QStringLiteral("privacyDashboard"), [](QWidget* parent) {
    PrivacyDashboardModel::Services figures{[] { return storage::PrivacyStats::shared().snapshot(7); },
                                            [] { storage::PrivacyStats::shared().reset(); }};
    return new PrivacyDashboardPage(std::make_unique<PrivacyDashboardModel>(std::move(figures)), parent);
  });
  // HTTPS decryption of the entry the settings window edits (the active one,
  // else the first), stored at every change; the root's export and trust.
  destinations.add(QStringLiteral("httpsDecryption"), [load = settingsServices.loadDecryption,
                                                       save = settingsServices.saveDecryption](QWidget* parent) {
    auto services = decryptionServices(
        processCoreServices(),
        [load] {
          HttpsDecryptionRecord record;
          if (auto value = load()) record = {value->enabled, value->hostnames};
          return record;
        },
        [save](const HttpsDecryptionRecord& record) { return save({record.enabled, record.hostnames}); });
    return new HttpsDecryptionPage(std::make_unique<HttpsDecryptionModel>(std::move(services)), parent);
  });
  SettingsWindow settings(*app.theme, settingsServices);
  // Rewrite sets, override modules, rule subscriptions and a profile's remote
  // resources: each install waits for the person's consent; a change of the
  // configuration entry reloads a running tunnel.
  {
    auto entryChanged = [&] { emit app.announcements.activeProfileChanged(); };
    // The settings window on its tab of the certificate and decryption hosts.
    auto openSettings = [&settings, &window] {
      if (auto* tabs = settings.findChild<QTabWidget*>()) {
        for (int i = 0; i < tabs->count(); ++i) {
          if (tabs->tabText(i) == QObject::tr("Certificates")) tabs->setCurrentIndex(i);
        }
      }
      if (!settings.isVisible()) placeOnScreen(&settings, &window);
      settings.show();
      settings.raise();
    };
    destinations.add(QStringLiteral("rewriteSubscriptions"), [&, entryChanged, openSettings](QWidget* parent) -> QWidget* {
      auto service = std::make_shared<StoreRewriteSets>(app.store, storage::ConfigRepository::shared(),
                                                        net::HttpNetworkingOptions{}, entryChanged);
      auto* page = pageOwning<RewriteSetsPage>(new RewriteSetsModel(*service), openSettings, parent);
      QObject::connect(page, &QObject::destroyed, [service] {});
      return page;
    });
    destinations.add(QStringLiteral("modules"), [&, entryChanged](QWidget* parent) -> QWidget* {
      auto service = std::make_shared<StoreModules>(app.store, storage::ConfigRepository::shared(),
                                                    net::HttpNetworkingOptions{}, entryChanged);
      auto* page = pageOwning<OverrideModulesPage>(new OverrideModulesModel(*service, *app.toasts), parent);
      QObject::connect(page, &QObject::destroyed, [service] {});
      return page;
    });
    destinations.add(QStringLiteral("ruleSubscriptions"), [&, entryChanged](QWidget* parent) -> QWidget* {
      auto service = std::make_shared<StoreRuleLists>(app.store, storage::ConfigRepository::shared(), entryChanged);
      const QLocale locale;
      const QString region =
          locale.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(locale.territory());
      auto* page = pageOwning<RuleListsPage>(new RuleListsModel(*service, region), parent);
      QObject::connect(page, &QObject::destroyed, [service] {});
      return page;
    });
    // The providers of the profile named by the opener, else the active one.
    destinations.add(QStringLiteral("remoteResources"), [&](QWidget* parent) -> QWidget* {
      auto service = std::make_shared<StoreRemoteResources>(processCoreServices(), profileService);
      QUuid profile = QUuid::fromString(destinations.argument());
      if (profile.isNull()) profile = profileService.activeProfileID().value_or(QUuid());
      auto* page = pageOwning<RemoteResourcesPage>(new RemoteResourcesModel(*service, *app.toasts, profile), parent);
      QObject::connect(page, &QObject::destroyed, [service] {});
      return page;
    });
  }
  // What happens to the tunnel while the window is hidden reaches the
  // desktop's notifications.
  FreedesktopNotifier desktopNotifier;
  ConnectionNotices connectionNotices(*app.connection, desktopNotifier);
  QObject::connect(&window, &MainWindow::shownChanged, &connectionNotices,
                   [&connectionNotices](bool shown) { connectionNotices.setWindowShown(shown); });
  NetworkSecurityMonitor wifi;
  NetworkManagerWifi wifiReader(wifi);
  window.setPageFactory(tab::kConnect, [&](QWidget* parent) {
    auto* page = new ConnectPage(
        *app.connectScreen,
        [&] { return ResolverPickerModel::activeSmartDNSLabel(app.smartDns).value_or(QObject::tr("Off")); }, parent,
        {}, &wifi);
    if (destinations.has(QStringLiteral("smartDNS"))) {
      page->setSmartDnsLink([&] { destinations.open(QStringLiteral("smartDNS")); });
    }
    // The suggestion for the user's country, or a feature not in use yet.
    page->addDashboardCard(new RegionSuggestionCard(
        *new RegionSuggestionModel(shieldServices, app.userPreferences, RegionSource::system(), page)));
    QObject::connect(page, &ConnectPage::serverCardClicked, page,
                     [&] { app.mainInterface->setSelectedTab(tab::kServers); });
    if (printDashboard) {
      // --print-dashboard: where the connect button is in its window, then
      // what the statistics cards show at each change (for end-to-end runs
      // that click the button and watch the cards).
      // The place is printed once nothing covers the button, and again
      // whenever it changes (the page's layout settles as its cards fill in),
      // so a run clicks where it is now.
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
      QObject::connect(app.connectScreen.get(), &ConnectScreenModel::changed, page, [&, last] {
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
    return page;
  });
  // The tray item, where the desktop has a tray; without one the program
  // runs without it.
  auto showWindow = [&window] {
    window.showNormal();
    window.raise();
    window.activateWindow();
  };
  const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
  TrayController tray(*app.tray, hasTray);
  QObject::connect(&tray, &TrayController::showRequested, &window, showWindow);
  QObject::connect(&tray, &TrayController::quitRequested, app.quitGuard.get(), &QuitGuard::quit);
  if (hasTray) {
    // The first close says where the program went.
    auto told = std::make_shared<bool>(false);
    QObject::connect(&window, &MainWindow::shownChanged, &tray, [&, told](bool shown) {
      if (shown || *told || window.isMinimized() || QCoreApplication::closingDown()) return;
      *told = true;
      desktopNotifier.notify(QObject::tr("Vindle Proxy is still running"),
                             QObject::tr("Open it again from its icon in the system tray."));
    });
  } else {
    // Without a tray there is no way back to a closed window: closing it quits.
    window.setQuitOnClose(true);
    app.log.write(AppLog::Level::info, log::kLifecycle,
                  QStringLiteral("App: no system tray; closing the window quits"));
  }
  // The review prompts and the clipboard offer, as alerts over the window.
  auto ask = [&window](const QString& title, const QString& message, const QStringList& buttons,
                       std::function<void(int)> answer) {
    QMessageBox box(QMessageBox::Question, title, message, QMessageBox::NoButton, &window);
    showPlainText(&box);
    std::vector<QAbstractButton*> added;
    for (int i = 0; i < buttons.size(); ++i) {
      added.push_back(box.addButton(QObject::tr(buttons[i].toUtf8().constData()),
                                    i + 1 == buttons.size() ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    box.exec();
    int chosen = static_cast<int>(buttons.size()) - 1;  // closing counts as the cancel button
    for (size_t i = 0; i < added.size(); ++i) {
      if (box.clickedButton() == added[i]) chosen = static_cast<int>(i);
    }
    answer(chosen);
  };
  QObject::connect(app.reviews.get(), &ReviewPromptCoordinator::changed, &window, [&] {
    QTimer::singleShot(0, &window, [&] {
      if (app.reviews->showEnjoymentPrompt()) {
        ask(QObject::tr("Enjoying Vindle Proxy?"), QObject::tr("We'd love to hear how it's going."),
            ReviewPromptCoordinator::enjoymentButtons(), [&](int i) { app.reviews->chooseEnjoyment(i); });
      } else if (app.reviews->showFeedbackPrompt()) {
        ask(QObject::tr("Help us improve"), QObject::tr(ReviewPromptCoordinator::feedbackMessage().toUtf8().constData()),
            ReviewPromptCoordinator::feedbackButtons(), [&](int i) { app.reviews->chooseFeedback(i); });
      }
    });
  });
  QObject::connect(app.clipboardImport.get(), &ClipboardImportCoordinator::changed, &window, [&] {
    QTimer::singleShot(0, &window, [&] {
      if (!app.clipboardImport->detected()) return;
      ask(app.clipboardImport->alertTitle(), app.clipboardImport->alertMessage(),
          {QStringLiteral("Import"), QStringLiteral("Not Now")}, [&](int i) {
            if (i == 0) app.clipboardImport->accept();
            else app.clipboardImport->dismiss();
          });
    });
  });
  // The links are settings with the project's pages as defaults.
  const QString projectPage = QString::fromLatin1(storage::ReviewPromptPolicy::kRatingPageURL.data(),
                                                  static_cast<qsizetype>(storage::ReviewPromptPolicy::kRatingPageURL.size()));
  AppLinks links;
  links.userGuide =
      app.userPreferences.string(QStringLiteral("links.userGuide")).value_or(projectPage + QStringLiteral("#readme"));
  links.issueTracker =
      app.userPreferences.string(QStringLiteral("links.issueTracker")).value_or(projectPage + QStringLiteral("/issues"));
  const QString supportAddress = app.userPreferences.string(QStringLiteral("support.email")).value_or(QString());
  if (!supportAddress.isEmpty()) {
    links.supportMail = QStringLiteral("mailto:%1?subject=Vindle%20Proxy%20Support%20Request").arg(supportAddress);
  }
  auto openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
  // The program's name, version, links and the open-source acknowledgements.
  destinations.add(QStringLiteral("acknowledgements"), [&](QWidget* parent) {
    auto* page = new AboutPage(links, openUrl, parent);
    page->setWindowTitle(QObject::tr("Acknowledgements"));
    return page;
  });
  // The local-network servers, each on a page that stops its server when
  // the page goes. A Wi-Fi upload goes to the URL router (set once it
  // exists), which asks before it imports, as for a file from outside.
  std::function<void(const QString&)> importUpload;
  for (auto [id, kind] : {std::pair{"wifiUpload", LocalShare::wifiUpload},
                          std::pair{"certificateServer", LocalShare::certificate},
                          std::pair{"logExport", LocalShare::logExport}}) {
    destinations.add(QString::fromLatin1(id), [kind = kind, &importUpload](QWidget* parent) -> QWidget* {
      auto* holder = new QWidget(parent);
      auto upload = [&importUpload](const QString& text) {
        if (importUpload) importUpload(text);
      };
      auto* model = new LocalServerModel(kind, makeLocalServerControl(kind, upload), holder);
      holder->setWindowTitle(model->title());
      auto* layout = bareColumn(holder);
      layout->addWidget(new LocalServerPage(*model, holder));
      QObject::connect(holder, &QObject::destroyed, model, [model] { model->close(); });
      return holder;
    });
  }
  // Ping: how the server list probes its servers.
  destinations.add(QStringLiteral("ping"), [&](QWidget* parent) -> QWidget* {
    auto* page = new PingSettingsPage(app.userPreferences, parent);
    page->setWindowTitle(QObject::tr("Ping"));
    return page;
  });
  // The sync folder: where the library is kept in step across machines.
  FolderSyncStore folderSync(storage::ICloudStore::shared(), storage::ServerRepository::shared(),
                             storage::ConfigRepository::shared());
  destinations.add(QStringLiteral("icloudSync"), [&](QWidget* parent) -> QWidget* {
    return new SyncFolderPage(folderSync, parent);
  });
  destinations.add(QStringLiteral("privacyTransparency"), [](QWidget* parent) -> QWidget* {
    auto* page = new PrivacyTransparencyPage(parent);
    page->setWindowTitle(QObject::tr("Privacy & Transparency"));
    return page;
  });
  // The Routing tab: the routing mode, the configuration files, the policy
  // groups of the active profile, its rules and the routing profiles.
  app.groupProbes->setToast([&](const std::string& title) {
    app.toasts->show(Toast(Toast::Style::success, QString::fromStdString(title)));
  });
  StorePolicyGroups policyGroups(processCoreServices(), *app.groupProbes, [&](const std::string& group) {
    emit app.announcements.groupSelectionChanged(QString::fromStdString(group));
  });
  // Groups with network rules follow the network the computer is on, and
  // another active profile's rules apply at once.
  policyGroups.followNetwork(wifiReader);
  // The import sheet's "Fetch via" offers the groups in force.
  profileService.setFetchGroups([&] {
    QStringList tags;
    for (const PolicyGroup& group : policyGroups.groups()) {
      if (!group.hidden) tags << QString::fromStdString(group.tag);
    }
    return tags;
  });
  QObject::connect(&app.announcements, &AppNotifications::activeProfileChanged, &wifiReader,
                   [&] { policyGroups.applyNetworkRules(); });
  StoreRoutingConfigs routingConfigs(app.store, storage::ProfileRepository::shared(),
                                     storage::ServerRepository::shared(), storage::ConfigRepository::shared(),
                                     [&] { emit app.announcements.activeProfileChanged(); });
  StoreRoutingProfiles routingProfiles(app.store, storage::ConfigRepository::shared());
  RoutingScreenModel routingModel(*app.connection, routingConfigs);
  QObject::connect(&app.announcements, &AppNotifications::activeProfileChanged, &routingModel,
                   [&] { routingModel.reload(); });
  // On-demand rules of the active configuration entry. They run here while
  // the program is open: at each change of network and right after they were
  // applied.
  OnDemandRunner onDemandRunner(wifiReader, OnDemandRunner::of(*app.controller));
  ConfigOnDemandStore onDemandStore(storage::ConfigRepository::shared(), *app.controller,
                                    [&] { onDemandRunner.evaluate(); });
  destinations.add(QStringLiteral("onDemand"), [&](QWidget* parent) { return new OnDemandPage(onDemandStore, parent); });
  // The script library: the store's "Scripts" folder; runs in the sandboxed worker.
  LibraryScriptFiles scriptFiles([] { return storage::AppGroupStore::shared().storeDirectory(); });
  WorkerScriptRuns scriptRuns(processCoreServices().settings, {});
  destinations.add(QStringLiteral("scriptLibrary"),
                   [&](QWidget* parent) { return new ScriptLibraryPage(scriptFiles, &scriptRuns, parent); });
  destinations.add(QStringLiteral("routingProfiles"), [&](QWidget* parent) {
    return new RoutingProfilesPage(routingProfiles, *app.toasts, parent);
  });
  // One configuration entry and its section editors, opened for the entry
  // whose id comes with the request; a save of the active entry reloads a
  // running tunnel as the Routing tab's changes do.
  destinations.add(QStringLiteral("configEditor"), [&](QWidget* parent) -> QWidget* {
    auto entries = std::make_shared<RepositoryConfigEntries>(storage::ConfigRepository::shared(),
                                                             [&] { emit app.announcements.activeProfileChanged(); });
    auto* model = new ConfigDetailModel(*entries, routingConfigs, destinations.argument());
    QObject::connect(model, &ConfigDetailModel::closeRequested, [&] { routingModel.reload(); });
    // The entry's HTTPS decryption section in the interception editor.
    auto decryption = [](SectionBinding<HTTPSDecryption> section) -> QWidget* {
      auto services = decryptionServices(
          processCoreServices(),
          [section] {
            HttpsDecryptionRecord record;
            record.enabled = section.get().enabled;
            for (const std::string& host : section.get().hostnames) record.hostnames << QString::fromStdString(host);
            return record;
          },
          [section](const HttpsDecryptionRecord& record) {
            section.get().enabled = record.enabled;
            section.get().hostnames.clear();
            for (const QString& host : record.hostnames) section.get().hostnames.push_back(host.toStdString());
            section.write();  // the editor's opener tells a failed store
            return true;
          });
      return new HttpsDecryptionPage(std::make_unique<HttpsDecryptionModel>(std::move(services)), nullptr);
    };
    auto* page = new ConfigEditorPage(
        *model, builtSectionEditors([&] { return libraryScriptNames(app.store); }, decryption), parent);
    model->setParent(page);
    QObject::connect(page, &QObject::destroyed, [entries] {});
    return page;
  });
  // The sections of the active entry that only the routing screens open:
  // each change is stored at once (and a running tunnel reloads).
  {
    auto activeSection = [&](QWidget* parent, auto make) -> QWidget* {
      auto entries = std::make_shared<RepositoryConfigEntries>(storage::ConfigRepository::shared(),
                                                               [&] { emit app.announcements.activeProfileChanged(); });
      auto* sections = new ActiveEntrySections(*entries, routingConfigs.activeID(), app.toasts.get());
      QWidget* page = sections->isValid()
                          ? make(*sections, parent)
                          : new EmptyStateView(QStringLiteral("doc.text"), QStringLiteral("No active configuration"),
                                               QStringLiteral("Select or create a configuration first."), {}, {},
                                               parent);
      sections->setParent(page);
      QObject::connect(page, &QObject::destroyed, [entries] {});
      return page;
    };
    destinations.add(QStringLiteral("hosts"), [=](QWidget* parent) {
      return activeSection(parent, [](ActiveEntrySections& s, QWidget* p) {
        return makeHostsEditorPage(s.binding(&AppConfiguration::hosts), p);
      });
    });
    destinations.add(QStringLiteral("urlRewrites"), [=](QWidget* parent) {
      return activeSection(parent, [](ActiveEntrySections& s, QWidget* p) {
        return makeURLRewriteEditorPage(s.binding(&AppConfiguration::urlRewrites), p);
      });
    });
    destinations.add(QStringLiteral("dnsNetwork"), [=](QWidget* parent) {
      return activeSection(parent, [](ActiveEntrySections& s, QWidget* p) {
        return makeGeneralSettingsPage(s.binding(&AppConfiguration::general), p);
      });
    });
    destinations.add(QStringLiteral("headerRewrites"), [=](QWidget* parent) {
      return activeSection(parent, [](ActiveEntrySections& s, QWidget* p) {
        return makeHeaderRewriteEditorPage(s.binding(&AppConfiguration::headerRewrites), p);
      });
    });
    destinations.add(QStringLiteral("bodyRewrites"), [=](QWidget* parent) {
      return activeSection(parent, [](ActiveEntrySections& s, QWidget* p) {
        return makeBodyRewriteEditorPage(s.binding(&AppConfiguration::bodyRewrites), p);
      });
    });
    destinations.add(QStringLiteral("mapLocal"), [=, &app](QWidget* parent) {
      return activeSection(parent, [&app](ActiveEntrySections& s, QWidget* p) {
        return makeMapLocalEditorPage(s.binding(&AppConfiguration::mapLocal), mapLocalFolder(app.store), p);
      });
    });
    destinations.add(QStringLiteral("scripts"), [=, &app, &destinations](QWidget* parent) {
      return activeSection(parent, [&app, &destinations](ActiveEntrySections& s, QWidget* p) {
        return makeFilterEditorPage(s.binding(&AppConfiguration::filters),
                                    [&app] { return libraryScriptNames(app.store); }, p,
                                    [&destinations] { destinations.open(QStringLiteral("scriptLibrary")); });
      });
    });
  }
  window.setPageFactory(tab::kRouting, [&](QWidget* parent) {
    return new RoutingPage(RoutingPageServices{routingModel, policyGroups, routingProfiles, *app.toasts, destinations,
                                               [&](const QString& id) { return routingConfigs.profileRules(id); }},
                           parent);
  });
  QPointer<ServerListPage> serversPage;
  window.setPageFactory(tab::kServers, [&](QWidget* parent) {
    serversPage = new ServerListPage(
        ServerPageServices{*app.serverList, *app.imports, *app.addServer, app.serverStore, &app.fetcher,
                           &app.dnsDirectory,
                           // The active profile and its groups above the servers, over the Routing tab's stores.
                           ServerListSections{policyGroups, routingModel, *app.toasts, destinations,
                                              [&](const QString& id) { return routingConfigs.profileRules(id); }}},
        parent);
    return serversPage.data();
  });
  QObject::connect(&commands, &MenuCommandsModel::addServerRequested, &application, [&] {
    if (serversPage && serversPage->isVisible()) app.serverList->handleAddServerCommand();
  });
  // A server that did not answer its test waits for the user's answer.
  QObject::connect(app.imports.get(), &ServerImportController::pendingChanged, &application, [&] {
    if (!app.imports->pending()) return;
    QTimer::singleShot(0, &window, [&] {
      if (!app.imports->pending()) return;
      QMessageBox box(QMessageBox::Warning, app.imports->pendingTitle(), app.imports->pendingMessage(),
                      QMessageBox::NoButton, &window);
      showPlainText(&box);
      QPushButton* add = box.addButton(QObject::tr("Add Anyway"), QMessageBox::AcceptRole);
      add->setObjectName(QStringLiteral("addAnyway"));
      box.addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
      box.exec();
      if (box.clickedButton() == add) app.imports->confirmPending();
      else app.imports->declinePending();
    });
  });
  QObject::connect(app.theme.get(), &ThemeManager::modeChanged, &application, [&] {
    applyTheme();
    // Windows pick up the palette; derived colours come from the models again.
    emit app.footer->changed();
    emit app.toasts->changed();
  });
  // "Update Subscriptions": every saved subscription fetched again.
  QObject::connect(&commands, &MenuCommandsModel::updateSubscriptionsRequested, &application, [&] {
    std::vector<QString> saved;
    for (const Subscription& subscription : storage::ServerRepository::shared().subscriptions()) {
      saved.push_back(QString::fromStdString(subscription.url));
    }
    app.subscriptionImport->updateAllSubscriptions(saved);
  });
  QObject::connect(&commands, &MenuCommandsModel::settingsRequested, &settings, [&settings, &window] {
    if (!settings.isVisible()) placeOnScreen(&settings, &window);
    settings.show();
    settings.raise();
    settings.activateWindow();
  });
  wireQuit(*app.quitGuard, window);
  QObject::connect(app.launch.get(), &AppLaunch::showRequested, &window, [&window] {
    window.showNormal();
    window.raise();
    window.activateWindow();
  });
  if (instance) {
    QObject::connect(instance.get(), &InstanceServer::requestReceived, app.launch.get(), [&](const QString& verb) {
      app.log.write(AppLog::Level::info, log::kLifecycle, QStringLiteral("App: request from another process: ") + verb);
      app.launch->perform(verb);
    });
    QObject::connect(instance.get(), &InstanceServer::requestRejected, &application, [&](const QString& reason) {
      app.log.write(AppLog::Level::error, log::kLifecycle, QStringLiteral("App: request dropped: ") + reason);
    });
  }

  // --print-status: each change of the footer's status text on its own line
  // (for scripts and tests that watch the application work).
  QString lastStatus;
  auto reportStatus = [&] {
    QString text = app.footer->statusText();
    if (!printStatus || text == lastStatus) return;
    lastStatus = text;
    printRunLine(QStringLiteral("status: ") + text);
  };
  QObject::connect(app.footer.get(), &StatusFooterModel::changed, &application, reportStatus);
  reportStatus();

  // The controller's alerts, one at a time, never blocking the event loop.
  PromptsModel prompts(*app.connection);
  QPointer<QMessageBox> promptBox;
  auto showPrompt = [&] {
    if (promptBox || prompts.current() == PromptsModel::Prompt::none) return;
    auto* box = new QMessageBox(QMessageBox::Information, QObject::tr(prompts.title().toUtf8().constData()),
                                QObject::tr(prompts.message().toUtf8().constData()), QMessageBox::NoButton, &window);
    box->setObjectName(QStringLiteral("promptBox"));
    showPlainText(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QStringList buttons = prompts.buttons();
    for (int i = 0; i < buttons.size(); ++i) {
      auto role = i + 1 == buttons.size() ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
      QAbstractButton* button = box->addButton(QObject::tr(buttons[i].toUtf8().constData()), role);
      QObject::connect(button, &QAbstractButton::clicked, &prompts, [&prompts, i] { prompts.choose(i); });
    }
    promptBox = box;
    box->open();
  };
  QObject::connect(&prompts, &PromptsModel::changed, &application, [&] { QTimer::singleShot(0, &application, showPrompt); });

  // The settings hub: all four groups at tab 3 (More), one group each at
  // Settings, Data & Privacy, Account and About. The window builds a page
  // when it first shows it, after every screen has registered, so their rows
  // show; the launch overlay and the onboarding stay over it.
  // What this desktop grants; the hub pages read it again each time they show.
  LinuxPermissionProbes permissionProbes(LinuxPermissionProbes::Options{});
  PermissionsModel permissions(permissionProbes);
  RepositoryMoreStores moreStores(storage::ServerRepository::shared(), app.store, app.standard.get(),
                                  &storage::ICloudStore::shared(), appVersion());
  auto moreServices = [&] {
    MoreServices services{moreStores, *app.clipboardImport, app.userPreferences,
                          [&](const QString& id) { return destinations.has(id); },
                          MoreLinks{links.userGuide, supportAddress, links.issueTracker, projectPage},
                          QStringLiteral("%1").arg(appVersion())};
    services.connectivityTest = [&](std::function<void(QString)> done) {
      app.controller->runConnectivityTest(
          [done = std::move(done)](const vpn::ConnectivityResult& result) {
            done(QString::fromStdString(vpn::connectivityText(result)));
          });
    };
    services.languageName = [] { return interfaceLanguageName(storage::L10n::shared()); };
    services.appearanceName = [&] { return rawValue(app.theme->mode()); };
    services.permissions = &permissions;
    return services;
  };
  // The permissions center: the desktop's grants and the interception root's.
  destinations.add(QStringLiteral("permissions"), [&](QWidget* parent) -> QWidget* {
    return new PermissionsCenterPage(permissions, &app.clipboard, parent);
  });
  // The interface language, switched at once.
  destinations.add(QStringLiteral("language"), [](QWidget* parent) -> QWidget* {
    return new LanguagePage(std::make_unique<LanguagePickerModel>(interfaceLanguageChoice(storage::L10n::shared())),
                            parent);
  });
  // The Data screen again, now that the hub's stores exist: its server and
  // backup rows run the hub's own data actions.
  destinations.add(QString::fromLatin1(data_destination::kHome), [&](QWidget* parent) -> QWidget* {
    return dataHomeWithServerActions(destinations, moreServices(), app.clipboard, {}, parent);
  });
  auto hubPage = [&](std::set<MoreGroup> groups) {
    return [&, groups](QWidget* parent) -> QWidget* {
      MoreServices services = moreServices();
      MorePageServices page{services, [&](const QString& id) { destinations.open(id); }, openUrl, app.clipboard,
                            &app.announcements};
      page.openItem = [&](const QString& id, const QString& item) { destinations.open(id, item); };
      page.enableSync = [] {
        storage::ICloudStore::shared().setSyncEnabled(true);
        try {
          storage::ICloudStore::shared().push();
        } catch (const std::exception&) {
          // Shown on the sync folder's own page; the card goes either way.
        }
      };
      return new MorePage(std::move(page), groups, parent);
    };
  };
  window.setPageFactory(tab::kSettings, hubPage({MoreGroup::settings}));
  window.setPageFactory(tab::kDataPrivacy, hubPage({MoreGroup::data}));
  window.setPageFactory(tab::kAccount, hubPage({MoreGroup::account}));
  window.setPageFactory(tab::kAbout, hubPage({MoreGroup::about}));
  window.setPageFactory(tab::kMore, hubPage({kAllMoreGroups.begin(), kAllMoreGroups.end()}));

  SplashModel splash(app.scheduler, desktopReducesMotion());
  new SplashOverlay(splash, &window);
  printWidgetPlacesWhenAsked(&window);

  // For the start-up benchmark: the wall-clock time of the first paint.
  FirstPaintReporter reporter(std::getenv("VINDLE_PROXY_REPORT_STARTUP") != nullptr, window, sinceExec);

  // Links and files from outside: the router, and the prompt in front of
  // every change they ask for.
  LinkApprovalModel approvals(*app.toasts, app.log);
  StoreLinkStores linkStores(app.store, storage::ConfigRepository::shared(), storage::ServerRepository::shared(),
                             storage::ProfileRepository::shared(), geoip::defaultGeoIPPaths().databaseDirectory);
  DesktopLinkActions linkActions([&](std::function<void(bool, QString)> done) {
    app.controller->runConnectivityTest([done = std::move(done)](const vpn::ConnectivityResult& result) {
      done(result.kind == vpn::ConnectivityResult::Kind::address, QString::fromStdString(vpn::connectivityText(result)));
    });
  });
  UrlRouterModel router(UrlRouterServices{*app.connection, app.serverStore, *app.imports, *app.subscriptionImport,
                                          app.fetcher, linkStores, approvals, *app.mainInterface, *app.toasts,
                                          app.log, app.smartDns, vpnLogFile, linkActions});
  importUpload = [&router](const QString& text) { router.handleUpload(text); };
  QObject::connect(&router, &UrlRouterModel::serversChanged, &application, [&] {
    if (app.serverList) app.serverList->reload();
  });
  QObject::connect(&router, &UrlRouterModel::openProvidersRequested, &application, [&] {
    if (serversPage && serversPage->isVisible()) app.serverList->handleOpenProviders();
  });
  QPointer<LinkApprovalDialog> approvalDialog;
  QUuid shownApproval;
  QObject::connect(&approvals, &LinkApprovalModel::pendingChanged, &window, [&] {
    const auto& pending = approvals.pending();
    if (approvalDialog && (!pending || pending->id != shownApproval)) {
      // Answered, or replaced by a newer request: this one goes quietly.
      QObject::disconnect(approvalDialog.data(), nullptr, &approvals, nullptr);
      approvalDialog->hide();
      approvalDialog->deleteLater();
      approvalDialog.clear();
    }
    if (!pending || approvalDialog) return;
    window.showNormal();
    window.raise();
    window.activateWindow();
    shownApproval = pending->id;
    approvalDialog = new LinkApprovalDialog(pending->request, &approvals, &window);
    approvalDialog->open();
    if (printStatus) {
      // Where its buttons take a click is the widget printer's to say, once
      // the window is laid out.
      printRunLine(QStringLiteral("prompt: ") + LinkApprovalModel::title(pending->request) +
                   QStringLiteral(" in window ") +
                   QString::number(static_cast<unsigned long long>(approvalDialog->winId())));
    }
  });
  if (printStatus) {
    // Each toast once, for scripts and tests that watch the program work.
    auto lastToast = std::make_shared<QUuid>();
    QObject::connect(app.toasts.get(), &ToastCenter::changed, &application, [&, lastToast] {
      const auto& toast = app.toasts->current();
      if (!toast || toast->id == *lastToast) return;
      *lastToast = toast->id;
      printRunLine(QStringLiteral("toast: ") + toast->title + QStringLiteral(" | ") +
                   toast->message.value_or(QString()));
    });
    QObject::connect(app.mainInterface.get(), &MainInterfaceModel::selectedTabChanged, &application, [](int tab) {
      printRunLine(QStringLiteral("tab: ") + QString::number(tab));
    });
  }

  RootViewModel root(RootViewServices{*app.connection, *app.launch, *app.mainInterface, app.intents,
                                      app.userPreferences, app.scheduler, app.log, *app.groupProbes, *app.reviews,
                                      router, app.profileRefresher, *app.clipboardImport},
                     app.launch->hasCompletedOnboarding(arguments));
  root.follow(app.announcements);
  if (instance) {
    QObject::connect(instance.get(), &InstanceServer::urlReceived, &root, [&](const QString& url) {
      window.showNormal();
      window.raise();
      window.activateWindow();
      root.urlOpened(url);
    });
  }

  // This release's sheet of new features, once, after onboarding. "Try it"
  // opens the profile import sheet.
  ProfileImport importProfile = [&](QWidget* parent) -> QDialog* {
    return new ProfileImportSheet(profileService, *app.toasts, {}, {}, parent);
  };
  QObject::connect(&root, &RootViewModel::changed, &window, [&] {
    if (!root.showWhatsNew()) return;
    auto* sheet = new WhatsNewSheet(importProfile, &window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(sheet, &QDialog::finished, &root, [&] { root.whatsNewClosed(); });
    sheet->open();
  });

  // A shared directory this user cannot use keeps none of the servers,
  // profiles and rules added or changed: said once a launch (over the
  // greeting too), with the way out, before the person spends time on them.
  // A failure of the start-up check (no helper yet) is no greeting: its
  // alert waits until both are over.
  LaunchAlerts launchAlerts(!root.hasCompletedOnboarding(),
                            [&](bool held) { app.connectScreen->setAlertsHeld(held); });
  auto warnWhenNothingCanBeKept = [&] {
    auto problem = storage::SystemExtensionContainer::accessProblem();
    auto text = launchAlerts.storageAlert(problem);
    if (!text) return;
    app.log.write(AppLog::Level::error, log::kStorage, QString::fromStdString("nothing can be stored: " + *problem));
    QMessageBox* box = warningAlert(QStringLiteral("storageProblemAlert"), LaunchAlerts::storageAlertTitle(), *text,
                                    &window);
    QObject::connect(box, &QMessageBox::finished, &window, [&] { launchAlerts.storageAlertAnswered(); });
    box->open();
  };
  // The first-run onboarding covers the window until it is completed.
  std::unique_ptr<OnboardingModel> onboarding;
  if (!root.hasCompletedOnboarding()) {
    onboarding = std::make_unique<OnboardingModel>(OnboardingServices{
        app.userPreferences, app.serverStore, *app.imports, *app.toasts, *app.connection, app.scheduler,
        app.freeNodes,
        app.onboardingServices, app.onboardingServices});
    auto* cover = new OnboardingPage(*onboarding, &window);
    QObject::connect(onboarding.get(), &OnboardingModel::completed, cover, [&, cover] {
      cover->deleteLater();
      root.onboardingFinished();
      launchAlerts.greetingFinished();
    });
  }


  app.mainInterface->restoreTab();
  window.show();
  splash.animateIn();
  QTimer::singleShot(0, &application, [&] {
    root.rootDidAppear();
    // Before the launch task: its start-up check may raise an alert.
    warnWhenNothingCanBeKept();
    root.runLaunchTask();
    for (const QString& url : pendingUrls) root.pendingUrl(url);
  });
  if (!screenshot.isEmpty()) {
    // The window as a person sees it once the launch overlay has left.
    QObject::connect(&splash, &SplashModel::changed, &application, [&] {
      if (!splash.dismissed()) return;
      window.grab().save(screenshot);
      QApplication::quit();
    });
  }
  QObject::connect(&application, &QGuiApplication::applicationStateChanged, &application,
                   [&](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive) root.becameActive();
                   });
  // A program left running in the tray still updates the profiles that
  // update themselves, within a quarter of an hour of their time.
  QTimer profileUpdates;
  QObject::connect(&profileUpdates, &QTimer::timeout, &application, [&] { app.profileRefresher.refreshDueProfiles(); });
  profileUpdates.start(std::chrono::minutes(15));
  return application.exec();
}

int main(int argc, char** argv) {
  int result = runApplication(argc, argv);
  vindle::app::checkLeaksNow();
  return result;
}
