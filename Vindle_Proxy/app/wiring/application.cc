#include "app/wiring/application.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/file_dialogs.h"
#include "app_models/tray/haptic_engine.h"
#include "app_models/inspection/log_categories.h"
#include "app_models/settings/more_screen_model.h"
#include "dns/adblock_manager.h"
#include "profiles/profile_store.h"
#include "rules/rule_set_resolver.h"
#include "storage/file_logger.h"
#include "storage/icloud_store.h"
#include "storage/review_prompt_policy.h"
#include "storage/shared_directory.h"
#include "vpn/helper/helper_installation.h"
#include "vpn_texts/vpn_texts.h"

namespace vindle::app {
namespace {

constexpr int kServerCheckMilliseconds = 3000;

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

std::vector<std::string> listFromEnvironment(const char* name) {
  std::vector<std::string> items;
  const char* value = std::getenv(name);
  if (!value) return items;
  for (const auto& item : QString::fromUtf8(value).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    items.push_back(item.toStdString());
  }
  return items;
}

vpn::VPNControllerOptions controllerOptions() {
  vpn::VPNControllerOptions options;
  // The same overrides as the terminal verbs (closed test networks).
  if (auto probes = listFromEnvironment("VINDLE_PROXY_HEALTH_PROBE_URLS"); !probes.empty()) options.probeURLs = probes;
  if (const char* url = std::getenv("VINDLE_PROXY_CONNECTIVITY_TEST_URL"); url && *url) {
    options.connectivityTestURL = url;
  }
  return options;
}

}  // namespace

Application::Application(CoreServices& services)
    : core(services),
      vpnParts{vpn::DesktopStores{services.settings, services.keychain, services.servers, services.configs}, main,
               activationWorker, connectionOptions(), installationOptions()},
      ruleLists{[this] {
        auto options = rules::listNetworkingOptions(store);
        options.cancel = quitting;
        return options;
      }()},
      standard(standardSuite()),
      flags{main, geoip::defaultGeoIPPaths(), [&log = services.log](const std::string& line) { log.log(line, "INFO"); },
            [this] {
              if (footer) emit footer->changed();
              if (serverList) serverList->reload();
              if (connectScreen) emit connectScreen->changed();
            }} {
  makeControllerAndProbes();
  prepareStores();
  makeModels();
  followController();
}

void Application::makeControllerAndProbes() {
  controller = std::make_unique<vpn::VPNController>(vpnParts.services(ruleSets), controllerOptions());
  connection = std::make_unique<ControllerConnection>(*controller);
  // Before each start the chosen server is checked with the engine's
  // connection test, off the interface thread.
  controller->setServerCheck([this](const ProxyServer& server, std::function<void(bool)> done) {
    prober.probe(server, kServerCheckMilliseconds,
                 [done = std::move(done)](std::optional<std::int64_t> latency) { done(latency.has_value()); });
  });
  groupProbes = std::make_unique<SchedulerGroupProbes>(
      core, main,
      [this](const std::string& group) { emit announcements.groupSelectionChanged(QString::fromStdString(group)); },
      [this](std::function<void(std::optional<std::string>)> done) {
        controller->fetchStats([done = std::move(done)](std::optional<vpn::TunnelError>,
                                                        std::optional<std::string> reply) { done(std::move(reply)); });
      });
  // The groups follow the active profile.
  QObject::connect(&announcements, &AppNotifications::activeProfileChanged, &announcements, [this] {
    if (groupProbes) groupProbes->reloadGroups();
  });
}

void Application::prepareStores() {
  theme = std::make_unique<ThemeManager>(userPreferences);
  fileDialogFolders = std::make_unique<FileDialogFolders>(userPreferences, QDir::homePath());
  fileDialogs = FileDialogs(fileDialogFolders.get());
  toasts = std::make_unique<ToastCenter>(scheduler);
  log.write(AppLog::Level::debug, log::kLifecycle, QStringLiteral("VindleProxyApp: init"));
  seedDefaultConfiguration(configSeed, log);
  // What an interrupted import or deletion left behind: entries of a
  // profile's source that are not its link, servers of gone profiles.
  profiles::ProfileStore(store, core.profiles, core.servers, core.configs).cleanUpLinks();
  // With ad blocking on and no compiled list stored, the shipped seed list
  // becomes the compiled list.
  dns::AdBlockManager(store).seedIfNeeded();
}

void Application::makeModels() {
  footer = std::make_unique<StatusFooterModel>(*connection, servers, flags);
  mainInterface = std::make_unique<MainInterfaceModel>(userPreferences);
  launch = std::make_unique<AppLaunch>(*connection, intents, userPreferences, log);
  imports = std::make_unique<ServerImportController>(serverStore, prober, *toasts, log);
  subscriptionImport = std::make_unique<SubscriptionImportModel>(subscriptionFeed, *toasts);
  addServer =
      std::make_unique<AddServerModel>(*imports, *subscriptionImport, clipboard, *toasts, &serverStore, &fetcher);
  serverList =
      std::make_unique<ServerListModel>(serverStore, prober, *connection, *toasts, scheduler, userPreferences, flags);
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
      userPreferences.string(QString::fromLatin1(MoreLinks::kSupportEmailKey)).value_or(QString()));
  clipboardImport = std::make_unique<ClipboardImportCoordinator>(
      clipboard, *imports, [this]() -> std::optional<std::int64_t> { return store.lastClipboardHash(); },
      [this](std::int64_t hash) {
        // Not remembered, the same link is offered again at the next start.
        if (!store.setLastClipboardHash(hash)) {
          log.write(AppLog::Level::error, log::kStorage,
                    QStringLiteral("clipboard: the offered link could not be remembered (the settings file could not "
                                   "be written)"));
        }
      });
}

void Application::followController() {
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
  core.syncFolder.initialPull();
  controller->addObserver([this](vpn::VPNController::Change change) {
    // The connect sound setting: absent or not a Boolean reads as on.
    if (change == vpn::VPNController::Change::sound &&
        userPreferences.boolean(QString::fromLatin1(HapticEngine::kConnectSoundKey)).value_or(true)) {
      sounds.play(soundEventFor(QString::fromStdString(controller->lastSound())));
    }
    // Held with the alert while the onboarding covers the window.
    if (change == vpn::VPNController::Change::lastError && controller->lastError() && !connectScreen->alertsHeld()) {
      toasts->show(Toast(Toast::Style::error, QObject::tr("Connection failed"),
                         QString::fromStdString(vpn::problemText(*controller->lastError())), 3.2));
    }
  });
}

Application::~Application() {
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
  core.log.flush();
}

}  // namespace vindle::app
