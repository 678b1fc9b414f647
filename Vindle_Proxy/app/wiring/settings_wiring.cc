// The settings window (Ctrl+,), the settings hub's pages (More, Settings,
// Data & Privacy, Account, About) and the screens they open: appearance,
// language, permissions, ping, the sync folder, privacy, acknowledgements.

#include <QDesktopServices>
#include <QTabWidget>
#include <QUrl>

#include "app/settings/about_page.h"
#include "app/settings/appearance_page.h"
#include "app/inspection/data_screens.h"
#include "app/settings/interface_language.h"
#include "app/settings/language_page.h"
#include "app/platform/linux_permission_probes.h"
#include "app/settings/more_page.h"
#include "app/settings/more_stores.h"
#include "app/settings/permissions_page.h"
#include "app/servers/ping_settings_page.h"
#include "app/platform/platform.h"
#include "app/shield/privacy_page.h"
#include "app/settings/sync_folder_page.h"
#include "app/shield/https_decryption_page.h"
#include "app/inspection/traffic_services.h"
#include "app/shell/window_placement.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "app_models/settings/more_screen_model.h"
#include "app_models/settings/permissions_model.h"
#include "app_models/shell/string_lists.h"
#include "app_models/shell/transport_texts.h"
#include "storage/config_repository.h"
#include "storage/icloud_store.h"
#include "storage/l10n.h"
#include "storage/review_prompt_policy.h"
#include "vpn_texts/vpn_texts.h"

namespace vindle::app {

namespace {

// The entry the settings window edits: the wanted one, else (none wanted)
// the first; found again by id on every change, so an entry deleted
// meanwhile takes no edit.
std::optional<storage::ConfigEntry> certificateEntry(storage::ConfigRepository& configs,
                                                     const std::optional<Uuid>& wanted) {
  auto entries = configs.entries();
  for (const storage::ConfigEntry& entry : entries) {
    if (wanted && entry.id == *wanted) return entry;
  }
  if (wanted || entries.empty()) return std::nullopt;
  return entries.front();
}

}  // namespace

// Appearance and IPv6, the active configuration's HTTPS decryption, links to
// the advanced screens.
void Program::wireSettingsWindow() {
  settingsServices.ipv6 = [this] { return app.store.tunnelIPv6Enabled(); };
  settingsServices.setIPv6 = [this](bool on) { return app.store.setTunnelIPv6Enabled(on); };
  settingsServices.notifications = &app.announcements;
  auto editedEntry = std::make_shared<std::optional<Uuid>>();
  storage::ConfigRepository* configs = &core.configs;
  settingsServices.loadDecryption = [configs, editedEntry]() -> std::optional<SettingsWindowServices::Decryption> {
    auto entry = certificateEntry(*configs, configs->activeConfigID());
    if (!entry) entry = certificateEntry(*configs, std::nullopt);
    if (!entry) return std::nullopt;
    *editedEntry = entry->id;
    SettingsWindowServices::Decryption value;
    value.enabled = entry->configuration.httpsDecryption.enabled;
    value.hostnames = qStringList(entry->configuration.httpsDecryption.hostnames);
    return value;
  };
  settingsServices.saveDecryption = [configs, editedEntry](const SettingsWindowServices::Decryption& value) {
    if (!*editedEntry) return false;
    auto entry = certificateEntry(*configs, *editedEntry);
    if (!entry) return false;
    entry->configuration.httpsDecryption.enabled = value.enabled;
    entry->configuration.httpsDecryption.hostnames = stdStrings(value.hostnames);
    return configs->saveEntry(*entry);
  };
  settingsServices.has = [this](const QString& id) { return destinations.has(id); };
  settingsServices.open = [this](const QString& id) { destinations.open(id); };
  // HTTPS decryption of the entry the settings window edits (the active one,
  // else the first), stored at every change; the root's export and trust.
  destinations.add(QStringLiteral("httpsDecryption"), [&core = core, load = settingsServices.loadDecryption,
                                                       save = settingsServices.saveDecryption,
                                                       files = app.fileDialogs](QWidget* parent) {
    auto services = decryptionServices(
        core,
        [load] {
          HttpsDecryptionRecord record;
          if (auto value = load()) record = {value->enabled, value->hostnames};
          return record;
        },
        [save](const HttpsDecryptionRecord& record) { return save({record.enabled, record.hostnames}); });
    return new HttpsDecryptionPage(std::make_unique<HttpsDecryptionModel>(std::move(services)), parent, files);
  });
  settings = std::make_unique<SettingsWindow>(*app.theme, settingsServices);
  QObject::connect(&commands, &MenuCommandsModel::settingsRequested, settings.get(), [this] {
    if (!settings->isVisible()) placeOnScreen(settings.get(), &window);
    settings->show();
    settings->raise();
    settings->activateWindow();
  });
}

// The program's name, version, links and the open-source acknowledgements;
// the links are settings with the project's pages as defaults.
void Program::wireAboutScreens() {
  // The appearance: a choice repaints every window at once.
  destinations.add(QStringLiteral("appearance"), [this](QWidget* parent) -> QWidget* {
    return pageOwning<AppearancePage>(new AppearancePickerModel(*app.theme), parent);
  });
  projectPage = QString::fromLatin1(storage::ReviewPromptPolicy::kRatingPageURL.data(),
                                    static_cast<qsizetype>(storage::ReviewPromptPolicy::kRatingPageURL.size()));
  links = std::make_unique<AppLinks>();
  links->userGuide = app.userPreferences.string(QString::fromLatin1(MoreLinks::kUserGuideKey))
                         .value_or(projectPage + QStringLiteral("#readme"));
  links->issueTracker = app.userPreferences.string(QString::fromLatin1(MoreLinks::kIssueTrackerKey))
                            .value_or(projectPage + QStringLiteral("/issues"));
  supportAddress = app.userPreferences.string(QString::fromLatin1(MoreLinks::kSupportEmailKey)).value_or(QString());
  if (!supportAddress.isEmpty()) {
    links->supportMail = QStringLiteral("mailto:%1?subject=Vindle%20Proxy%20Support%20Request").arg(supportAddress);
  }
  destinations.add(QStringLiteral("acknowledgements"), [this](QWidget* parent) {
    auto* page = new AboutPage(*links, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); }, parent);
    page->setWindowTitle(QObject::tr("Acknowledgements"));
    return page;
  });
}

void Program::wireSettingsScreens() {
  // Ping: how the server list probes its servers.
  destinations.add(QStringLiteral("ping"), [this](QWidget* parent) -> QWidget* {
    auto* page = new PingSettingsPage(app.userPreferences, parent);
    page->setWindowTitle(QObject::tr("Ping"));
    return page;
  });
  // The sync folder: where the library is kept in step across machines.
  folderSync = std::make_unique<FolderSyncStore>(core.syncFolder, core.servers, core.configs);
  destinations.add(QStringLiteral("icloudSync"),
                   [this](QWidget* parent) -> QWidget* { return new SyncFolderPage(*folderSync, parent, {}, app.fileDialogs); });
  destinations.add(QStringLiteral("privacyTransparency"), [](QWidget* parent) -> QWidget* {
    auto* page = new PrivacyTransparencyPage(parent);
    page->setWindowTitle(QObject::tr("Privacy & Transparency"));
    return page;
  });
}

// The settings hub: all four groups at tab 3 (More), one group each at
// Settings, Data & Privacy, Account and About. The window builds a page
// when it first shows it, after every screen has registered, so their rows
// show; the launch overlay and the onboarding stay over it.
void Program::wireMoreHub() {
  // What this desktop grants; the hub pages read it again each time they show.
  permissionProbes = std::make_unique<LinuxPermissionProbes>(LinuxPermissionProbes::Options{});
  permissions = std::make_unique<PermissionsModel>(*permissionProbes);
  moreStores = std::make_unique<RepositoryMoreStores>(core.servers, app.store, app.standard.get(), &core.syncFolder,
                                                      appVersion());
  auto moreServices = [this] {
    MoreServices services{*moreStores,
                          *app.clipboardImport,
                          app.userPreferences,
                          [this](const QString& id) { return destinations.has(id); },
                          MoreLinks{links->userGuide, supportAddress, links->issueTracker, projectPage},
                          QStringLiteral("%1").arg(appVersion())};
    services.connectivityTest = [this](std::function<void(QString)> done) {
      app.controller->runConnectivityTest([done = std::move(done)](const vpn::ConnectivityResult& result) {
        done(QString::fromStdString(vpn::connectivityText(result, &transportWords)));
      });
    };
    services.languageName = [&l10n = core.l10n] { return interfaceLanguageName(l10n); };
    services.appearanceName = [this] { return rawValue(app.theme->mode()); };
    services.permissions = permissions.get();
    return services;
  };
  // The permissions center: the desktop's grants and the interception root's.
  destinations.add(QStringLiteral("permissions"), [this](QWidget* parent) -> QWidget* {
    return new PermissionsCenterPage(*permissions, &app.clipboard, parent);
  });
  // The interface language, switched at once.
  destinations.add(QStringLiteral("language"), [&l10n = core.l10n](QWidget* parent) -> QWidget* {
    return new LanguagePage(std::make_unique<LanguagePickerModel>(interfaceLanguageChoice(l10n)), parent);
  });
  // The Data screen again, now that the hub's stores exist: its server and
  // backup rows run the hub's own data actions.
  destinations.add(QString::fromLatin1(data_destination::kHome), [this, moreServices](QWidget* parent) -> QWidget* {
    return dataHomeWithServerActions(destinations, moreServices(), app.clipboard, DataFileChoosers{{}, {}, app.fileDialogs},
                                     parent);
  });
  auto hubPage = [this, moreServices](std::set<MoreGroup> groups) {
    return [this, moreServices, groups](QWidget* parent) -> QWidget* {
      MorePageServices page{moreServices(), [this](const QString& id) { destinations.open(id); },
                            [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); }, app.clipboard,
                            &app.announcements};
      page.files.dialogs = app.fileDialogs;
      page.openItem = [this](const QString& id, const QString& item) { destinations.open(id, item); };
      page.enableSync = [&sync = core.syncFolder] {
        sync.setSyncEnabled(true);
        try {
          sync.push();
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
}

}  // namespace vindle::app
