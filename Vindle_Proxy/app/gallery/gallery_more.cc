// The gallery's pages of the settings hub: the More screen and its one-group
// tabs, the search with results and with none, the import and share sheets,
// the ping settings, the privacy page and the settings window's tabs.

#include <QCheckBox>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <cstdio>

#include "app/gallery/gallery_pictures.h"
#include "app/settings/interface_language.h"
#include "app/settings/language_page.h"
#include "app/settings/settings_window.h"
#include "app/settings/import_servers_dialog.h"
#include "app/settings/more_page.h"
#include "app/settings/share_sheet.h"
#include "app/settings/permissions_page.h"
#include "app/servers/ping_settings_page.h"
#include "app/shield/privacy_page.h"
#include "app/settings/sync_folder_page.h"
#include "app_models/testing/fake_more_stores.h"
#include "app_models/testing/fake_permission_probes.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"

namespace vindle::app {

namespace {

bool shot(QWidget& widget, const QDir& out, const QString& name, int* rendered) {
  ++*rendered;
  widget.ensurePolished();
  if (widget.layout()) widget.layout()->activate();
  QString file = out.filePath(name + QStringLiteral(".png"));
  if (!widget.grab().save(file)) {
    std::fprintf(stderr, "vindle-ui-gallery: cannot write %s\n", qPrintable(file));
    return false;
  }
  return true;
}

using testing::NoClipboard;

ProxyServer sample(const char* name, const char* host) {
  ProxyServer server = testing::sampleServer(name, host, 8388, ProxyProtocol::shadowsocks);
  return server;
}

// The permissions center on a fresh desktop with a root the system does not
// trust yet; then everything granted; then the browsers' stores unread.
bool renderPermissionsCenter(const QDir& out, const QString& suffix, int* rendered, NoClipboard& clipboard) {
  bool ok = true;
  testing::FakePermissionProbes probes;
  probes.states = {{AppPermission::helper, PermissionState::denied},
                   {AppPermission::group, PermissionState::denied},
                   {AppPermission::notifications, PermissionState::granted},
                   {AppPermission::tray, PermissionState::denied},
                   {AppPermission::interceptionRoot, PermissionState::granted},
                   {AppPermission::rootTrusted, PermissionState::denied}};
  probes.browsers = {BrowserTrust::Status::missing,
                     {QStringLiteral("sql:$HOME/.pki/nssdb"),
                      QStringLiteral("sql:$HOME/.mozilla/firefox/x1y2.default-release")}};
  PermissionsModel permissions(probes);
  PermissionsCenterPage center(permissions, &clipboard);
  center.resize(680, 960);
  permissions.refresh();
  ok &= shot(center, out, QStringLiteral("permissions-center") + suffix, rendered);
  for (AppPermission permission : kAllAppPermissions) probes.states[permission] = PermissionState::granted;
  probes.browsers = {BrowserTrust::Status::trusted, {}};
  permissions.refresh();
  center.resize(680, 860);
  ok &= shot(center, out, QStringLiteral("permissions-center-granted") + suffix, rendered);
  // The browsers' stores unread: without certutil, then with none found.
  probes.browsers = {BrowserTrust::Status::noCertutil, {}};
  permissions.refresh();
  ok &= shot(center, out, QStringLiteral("permissions-center-no-certutil") + suffix, rendered);
  probes.browsers = {BrowserTrust::Status::noDatabase, {}};
  permissions.refresh();
  ok &= shot(center, out, QStringLiteral("permissions-center-no-browser-store") + suffix, rendered);
  probes.browsers = {};
  probes.states = {{AppPermission::interceptionRoot, PermissionState::denied}};
  permissions.refresh();
  center.resize(680, 420);
  ok &= shot(center, out, QStringLiteral("permissions-center-no-root") + suffix, rendered);
  return ok;
}

// The settings window on each tab, and without a configuration.
bool renderSettingsWindows(const QDir& out, const QString& suffix, int* rendered,
                           const std::set<QString>& everything) {
  bool ok = true;
  testing::MemoryPreferences themePreferences;
  ThemeManager theme(themePreferences);
  bool ipv6 = true;
  SettingsWindowServices services;
  services.ipv6 = [&] { return ipv6; };
  services.setIPv6 = [&](bool on) {
    ipv6 = on;
    return true;
  };
  services.loadDecryption = []() -> std::optional<SettingsWindowServices::Decryption> {
    return SettingsWindowServices::Decryption{true, {QStringLiteral("*.example.com"), QStringLiteral("api.example.net")}};
  };
  services.saveDecryption = [](const SettingsWindowServices::Decryption&) { return true; };
  services.has = [&](const QString& id) { return everything.count(id) > 0; };
  services.open = [](const QString&) {};
  SettingsWindow window(theme, services);
  window.resize(640, 480);
  auto* tabWidget = window.findChild<QTabWidget*>(QStringLiteral("settingsTabs"));
  const char* names[] = {"general", "certificates", "advanced"};
  for (int i = 0; i < tabWidget->count() && i < 3; ++i) {
    tabWidget->setCurrentIndex(i);
    ok &= shot(window, out, QStringLiteral("settings-window-%1%2").arg(QString::fromLatin1(names[i]), suffix),
               rendered);
  }
  services.loadDecryption = []() -> std::optional<SettingsWindowServices::Decryption> { return std::nullopt; };
  SettingsWindow empty(theme, services);
  empty.resize(640, 480);
  empty.findChild<QTabWidget*>(QStringLiteral("settingsTabs"))->setCurrentIndex(1);
  ok &= shot(empty, out, QStringLiteral("settings-window-no-configuration") + suffix, rendered);
  // The IPv6 switch refused by the settings file.
  services.setIPv6 = [](bool) { return false; };
  SettingsWindow refused(theme, services);
  refused.resize(640, 480);
  refused.show();
  if (auto* box = refused.findChild<QCheckBox*>(QStringLiteral("settingsIPv6"))) box->click();
  ok &= writeOpenAlert(refused, QStringLiteral("settingsIPv6NotSaved"), out,
                       QStringLiteral("settings-window-ipv6-not-saved") + suffix, rendered);
  refused.hide();
  return ok;
}

}  // namespace

bool renderMorePages(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  testing::FakeMoreStores stores;
  stores.list = {sample("Tokyo 1", "203.0.113.7"), sample("Frankfurt", "198.51.100.20")};
  stores.folder = true;
  testing::RecordingRootServices clipboardOffer;
  testing::MemoryPreferences preferences;
  NoClipboard clipboard;
  // The screens this program builds, and in the "configured" pictures every
  // destination of the search index.
  std::set<QString> built = {"ping",      "privacyTransparency", "wifiUpload", "certificateServer",
                             "logExport", "acknowledgements",    "icloudSync", "language", "permissions"};
  std::set<QString> everything = built;
  for (const char* id : {"statistics", "dataInsights", "diagnostics", "smartDNS", "appearance", "adBlock",
                         "tunnelOptions", "subscriptions", "routingProfiles", "streamingTest"}) {
    everything.insert(QString::fromLatin1(id));
  }
  auto page = [&](std::set<MoreGroup> groups, const std::set<QString>* screens) {
    MoreServices services{stores, clipboardOffer, preferences,
                          [screens](const QString& id) { return screens->count(id) > 0; },
                          MoreLinks{"https://example.org/guide", "support@example.org", "https://example.org/issues",
                                    "https://example.org"},
                          "1.0 (1)"};
    services.connectivityTest = [](std::function<void(QString)> done) { done(QStringLiteral("203.0.113.40")); };
    services.appearanceName = [] { return QStringLiteral("System"); };
    services.languageName = [] { return QStringLiteral("English"); };
    auto* hub = new MorePage(MorePageServices{services, {}, {}, clipboard}, std::move(groups));
    hub->resize(740, 1400);
    return std::unique_ptr<MorePage>(hub);
  };
  {
    auto all = page({kAllMoreGroups.begin(), kAllMoreGroups.end()}, &built);
    all->resize(740, 1500);
    ok &= shot(*all, out, QStringLiteral("more-all") + suffix, rendered);
    auto configured = page({kAllMoreGroups.begin(), kAllMoreGroups.end()}, &everything);
    configured->resize(740, 1900);
    ok &= shot(*configured, out, QStringLiteral("more-all-configured") + suffix, rendered);
  }
  const struct {
    const char* name;
    MoreGroup group;
  } tabs[] = {{"settings", MoreGroup::settings},
              {"data", MoreGroup::data},
              {"account", MoreGroup::account},
              {"about", MoreGroup::about}};
  for (const auto& tab : tabs) {
    auto one = page({tab.group}, &built);
    one->resize(740, 760);
    ok &= shot(*one, out, QStringLiteral("more-%1%2").arg(QString::fromLatin1(tab.name), suffix), rendered);
  }
  {
    // IPv6 switched off while the settings file cannot be written.
    auto settings = page({MoreGroup::settings}, &built);
    settings->resize(740, 760);
    settings->show();
    stores.settingsRefused = true;
    settings->model().setIPv6Enabled(false);
    ok &= writeOpenAlert(*settings, QStringLiteral("dataAlert"), out, QStringLiteral("more-ipv6-not-saved") + suffix,
                         rendered);
    stores.settingsRefused = false;
    settings->hide();
  }
  {
    // A fresh desktop: the helper still to install, a notification server
    // but no tray; then everything granted.
    testing::FakePermissionProbes probes;
    probes.states = {{AppPermission::helper, PermissionState::denied},
                     {AppPermission::group, PermissionState::denied},
                     {AppPermission::notifications, PermissionState::granted},
                     {AppPermission::tray, PermissionState::denied}};
    PermissionsModel permissions(probes);
    MoreServices services{stores, clipboardOffer, preferences, [](const QString&) { return false; }, MoreLinks{},
                          "1.0 (1)"};
    services.permissions = &permissions;
    MorePage hub(MorePageServices{services, {}, {}, clipboard}, {MoreGroup::account});
    hub.resize(740, 700);
    hub.model().refreshPermissions();
    ok &= shot(hub, out, QStringLiteral("more-permissions") + suffix, rendered);
    for (AppPermission permission : kAllAppPermissions) probes.states[permission] = PermissionState::granted;
    hub.model().refreshPermissions();
    ok &= shot(hub, out, QStringLiteral("more-permissions-granted") + suffix, rendered);
  }
  ok &= renderPermissionsCenter(out, suffix, rendered, clipboard);
  {
    LanguagePage language(std::make_unique<LanguagePickerModel>(
        LanguagePickerModel::Services{interfaceLanguages(), [] { return QStringLiteral("de"); }, {}}));
    language.resize(520, 1200);
    ok &= shot(language, out, QStringLiteral("language") + suffix, rendered);
  }
  {
    auto search = page({kAllMoreGroups.begin(), kAllMoreGroups.end()}, &everything);
    search->resize(740, 600);
    search->findChild<QLineEdit*>(QStringLiteral("moreSearch"))->setText(QStringLiteral("dns"));
    ok &= shot(*search, out, QStringLiteral("more-search-results") + suffix, rendered);
    search->findChild<QLineEdit*>(QStringLiteral("moreSearch"))->setText(QStringLiteral("teleport"));
    ok &= shot(*search, out, QStringLiteral("more-search-none") + suffix, rendered);
  }
  {
    ImportServersDialog sheet;
    sheet.editor()->setPlainText(QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@203.0.113.9:8388#Tokyo\n"
                                                "trojan://secret@198.51.100.4:443#Osaka"));
    sheet.resize(560, 360);
    ok &= shot(sheet, out, QStringLiteral("more-import-sheet") + suffix, rendered);
    ShareSheet share(QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@203.0.113.7:8388#Tokyo%201\n"
                                    "trojan://secret@198.51.100.20:443?sni=fra.example#Frankfurt"),
                     clipboard);
    share.resize(560, 320);
    ok &= shot(share, out, QStringLiteral("more-share-sheet") + suffix, rendered);
  }
  {
    testing::MemoryPreferences pingSettings;
    pingSettings.setString(QStringLiteral("ping.mode"), QStringLiteral("proxyHEAD"));
    pingSettings.setNumber(QStringLiteral("ping.timeoutSeconds"), 2.5);
    PingSettingsPage ping(pingSettings);
    ping.resize(640, 720);
    ok &= shot(ping, out, QStringLiteral("ping-settings") + suffix, rendered);
    testing::FakeSyncStore syncStore;
    syncStore.path = QStringLiteral("/home/sam/Sync/VindleProxy");
    syncStore.enabled = true;
    syncStore.last = QDateTime(QDate(2026, 12, 17), QTime(18, 42));
    SyncFolderPage syncPage(syncStore);
    syncPage.resize(640, 600);
    ok &= shot(syncPage, out, QStringLiteral("sync-folder") + suffix, rendered);
    PrivacyTransparencyPage privacy;
    privacy.resize(900, 900);
    ok &= shot(privacy, out, QStringLiteral("privacy-transparency") + suffix, rendered);
  }
  ok &= renderSettingsWindows(out, suffix, rendered, everything);
  return ok;
}

}  // namespace vindle::app
