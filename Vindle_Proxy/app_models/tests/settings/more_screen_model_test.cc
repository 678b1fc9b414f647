#include "app_models/settings/more_screen_model.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTranslator>

#include <gtest/gtest.h>

#include "app_models/servers/ping_settings_model.h"
#include "app_models/settings/settings_search_texts.h"
#include "app_models/settings/sync_folder_model.h"
#include "app_models/testing/fake_more_stores.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"
#include "model/settings_search.h"

namespace vindle::app {
namespace {

using testing::MemoryPreferences;
using testing::FakeMoreStores;
using testing::FakeSyncStore;
using testing::RecordingRootServices;

ProxyServer stored(const char* name) {
  ProxyServer server =
      testing::sampleServer(name, std::string(name) + ".example.net", 8388, ProxyProtocol::shadowsocks);
  return server;
}

// A stored server a share link carries whole.
ProxyServer linkable(const char* name) {
  ProxyServer server = stored(name);
  server.remark = name;
  server.method = "aes-256-gcm";
  server.password = std::string("pw-") + name;
  return server;
}

// What this branch's program registers, and every destination the search
// index names.
const std::set<QString> kOwnScreens = {"icloudSync", "ping", "privacyTransparency", "wifiUpload",
                                       "certificateServer", "logExport", "acknowledgements", "language",
                                       "permissions"};
std::set<QString> allScreens() {
  std::set<QString> all = kOwnScreens;
  for (const char* id : {"subscriptions", "modules", "scripts", "onDemand", "routingProfiles", "streamingTest",
                         "adBlock", "ruleStore", "ruleSubscriptions", "rewriteSubscriptions", "privacyDashboard",
                         "streamingMode", "regionalRules", "smartDNS", "freeNodes", "geoipDatabase", "statistics",
                         "dataInsights", "httpInspector", "diagnostics", "appearance", "tunnelOptions"}) {
    all.insert(QString::fromLatin1(id));
  }
  return all;
}

struct Hub {
  FakeMoreStores stores;
  RecordingRootServices clipboard;
  MemoryPreferences preferences;
  std::set<QString> screens;
  std::unique_ptr<MoreScreenModel> model;

  explicit Hub(std::set<MoreGroup> groups, std::set<QString> built = kOwnScreens) : screens(std::move(built)) {
    MoreServices services{stores, clipboard, preferences, [this](const QString& id) { return screens.count(id) > 0; },
                          MoreLinks{"https://example.org/guide", "help@example.org", "https://example.org/issues",
                                    "https://example.org"},
                          "1.0 (1)"};
    services.languageName = [] { return QStringLiteral("English"); };
    services.appearanceName = [] { return QStringLiteral("System"); };
    model = std::make_unique<MoreScreenModel>(std::move(services), std::move(groups));
  }
};

std::vector<QString> sectionIds(const MoreScreenModel& model) {
  std::vector<QString> ids;
  for (const auto& section : model.sections()) ids.push_back(section.id);
  return ids;
}

std::vector<QString> rowIds(const MoreScreenModel& model, const QString& section) {
  std::vector<QString> ids;
  for (const auto& s : model.sections()) {
    if (s.id != section) continue;
    for (const auto& row : s.rows) ids.push_back(row.id);
  }
  return ids;
}

using Ids = std::vector<QString>;

TEST(MoreScreenModel, SectionsAndTitlePerGroupFreshAndConfigured) {
  using G = MoreGroup;
  struct Case {
    const char* name;
    std::set<G> groups;
    bool configured;
    const char* title;
    Ids sections;
  };
  const std::vector<Case> cases = {
      {"none", {}, false, "More", {"permissions"}},
      {"settings fresh", {G::settings}, false, "Settings", {"connection", "preferences", "tools", "permissions"}},
      {"data fresh", {G::data}, false, "Data & Privacy", {"data", "localNetwork", "permissions", "privacy"}},
      {"data configured", {G::data}, true, "Data & Privacy",
       {"data", "localNetwork", "activity", "permissions", "privacy"}},
      {"about", {G::about}, false, "About", {"permissions", "support", "about"}},
      {"account without sync folder", {G::account}, false, "Account", {"permissions"}},
      {"everything",
       {G::account, G::settings, G::data, G::about},
       true,
       "More",
       {"connection", "data", "localNetwork", "activity", "preferences", "tools", "permissions", "privacy", "support",
        "about"}},
  };
  for (const Case& c : cases) {
    Hub hub(c.groups, c.configured ? allScreens() : kOwnScreens);
    EXPECT_EQ(hub.model->title(), QString::fromUtf8(c.title)) << c.name;
    EXPECT_EQ(sectionIds(*hub.model), c.sections) << c.name;
  }
}

TEST(MoreScreenModel, RowsOfUnbuiltScreensAreHidden) {
  Hub fresh({MoreGroup::settings, MoreGroup::data});
  EXPECT_EQ(rowIds(*fresh.model, "tools"), (Ids{"ping"}));
  EXPECT_EQ(rowIds(*fresh.model, "preferences"), (Ids{"language", "wifiUpload"}));
  EXPECT_EQ(rowIds(*fresh.model, "data"), (Ids{"icloudSync", "overwriteOnImport", "pasteLink", "importServers",
                                               "exportServers", "backUp", "restore", "deleteServers"}));
  Hub configured({MoreGroup::settings, MoreGroup::data}, allScreens());
  EXPECT_EQ(rowIds(*configured.model, "tools"), (Ids{"privacyDashboard", "streamingTest", "ping"}));
  EXPECT_EQ(rowIds(*configured.model, "preferences"), (Ids{"language", "appearance", "wifiUpload"}));
  EXPECT_EQ(rowIds(*configured.model, "activity"), (Ids{"statistics", "dataInsights", "httpInspector", "diagnostics"}));
}

TEST(MoreScreenModel, TheAccountGroupLeadsToTheProvidersOnceBuilt) {
  Hub fresh({MoreGroup::account});
  EXPECT_EQ(sectionIds(*fresh.model), (Ids{"permissions"}));
  auto built = kOwnScreens;
  built.insert(QStringLiteral("providers"));
  Hub withProviders({MoreGroup::account}, built);
  EXPECT_EQ(sectionIds(*withProviders.model), (Ids{"providers", "permissions"}));
  EXPECT_EQ(rowIds(*withProviders.model, "providers"), (Ids{"providers"}));
  Hub settings({MoreGroup::settings}, built);
  EXPECT_TRUE(rowIds(*settings.model, "providers").empty());
}

TEST(MoreScreenModel, SyncPromoShowsUntilDismissedOrSyncOn) {
  Hub hub({MoreGroup::account});
  hub.stores.folder = true;
  EXPECT_EQ(sectionIds(*hub.model), (Ids{"promo", "permissions"}));
  hub.stores.sync = true;
  EXPECT_EQ(sectionIds(*hub.model), (Ids{"permissions"}));
  hub.stores.sync = false;
  bool enabled = false;
  hub.model->enableSyncFromPromo([&] { enabled = true; });
  EXPECT_TRUE(enabled);
  EXPECT_EQ(sectionIds(*hub.model), (Ids{"permissions"}));
  Hub again({MoreGroup::account});  // a new screen reads the stored dismissal
  again.stores.folder = true;
  again.preferences.values = hub.preferences.values;
  EXPECT_EQ(sectionIds(*again.model), (Ids{"permissions"}));
}

std::vector<QString> resultIds(const MoreScreenModel& model, const char* query) {
  std::vector<QString> ids;
  for (const auto& result : model.searchResults(QString::fromUtf8(query))) ids.push_back(result.id);
  return ids;
}

TEST(MoreScreenModel, SearchRanksBuiltDestinationsAndTheTwoActions) {
  Hub configured({}, allScreens());
  EXPECT_EQ(resultIds(*configured.model, "import"),
            (Ids{"importServers", "subscriptions", "pasteLink", "ruleSubscriptions", "modules", "routingProfiles"}));
  EXPECT_EQ(resultIds(*configured.model, "data"), (Ids{"dataInsights", "geoipDatabase", "privacyTransparency",
                                                      "statistics", "importServers", "pasteLink", "icloudSync"}));
  EXPECT_EQ(resultIds(*configured.model, "dns"), resultIds(*configured.model, " DNS "));
  EXPECT_EQ(resultIds(*configured.model, "dns").front(), QStringLiteral("smartDNS"));
  // Accents and case fold away.
  EXPECT_EQ(resultIds(*configured.model, "\xc3\x84" "d blocking").front(), QStringLiteral("adBlock"));
  // One letter matches by prefix only, never inside a title.
  auto oneLetter = resultIds(*configured.model, "v");
  EXPECT_EQ(std::count(oneLetter.begin(), oneLetter.end(), QStringLiteral("privacyDashboard")), 0);
  auto twoLetters = resultIds(*configured.model, "iv");
  EXPECT_EQ(std::count(twoLetters.begin(), twoLetters.end(), QStringLiteral("privacyDashboard")), 1);

  // Without the other screens: only what is built, and the actions.
  Hub fresh({});
  EXPECT_EQ(resultIds(*fresh.model, "import"), (Ids{"importServers", "pasteLink"}));
  EXPECT_EQ(resultIds(*fresh.model, "data"), (Ids{"privacyTransparency", "importServers", "pasteLink", "icloudSync"}));
  EXPECT_TRUE(resultIds(*fresh.model, "zzzz").empty());
  auto sync = fresh.model->searchResults(QStringLiteral("sync"));
  ASSERT_FALSE(sync.empty());
  EXPECT_EQ(sync.front().title, QStringLiteral("Sync Folder"));
}

TEST(MoreScreenModel, SearchActionsClearTheTextFirst) {
  Hub hub({});
  QSignalSpy sheet(hub.model.get(), &MoreScreenModel::importSheetRequested);
  QSignalSpy open(hub.model.get(), &MoreScreenModel::openRequested);
  hub.model->setSearchText(QStringLiteral("import"));
  EXPECT_TRUE(hub.model->searching());
  hub.model->activate(QStringLiteral("importServers"));
  EXPECT_EQ(sheet.count(), 1);
  EXPECT_FALSE(hub.model->searching());
  hub.model->setSearchText(QStringLiteral("paste"));
  hub.model->activate(QStringLiteral("pasteLink"));
  EXPECT_EQ(hub.clipboard.calls, (std::vector<QString>{"clipboard"}));
  EXPECT_TRUE(hub.model->searchText().isEmpty());
  hub.model->setSearchText(QStringLiteral("ping"));
  hub.model->activate(QStringLiteral("ping"));
  ASSERT_EQ(open.count(), 1);
  EXPECT_EQ(open.at(0).at(0).toString(), QStringLiteral("ping"));
  EXPECT_EQ(hub.model->searchText(), QStringLiteral("ping"));  // going back shows the same results
  hub.model->activate(QStringLiteral("statistics"));           // not built: nothing
  EXPECT_EQ(open.count(), 1);
  hub.model->setSearchText(QStringLiteral(" \n "));
  EXPECT_FALSE(hub.model->searching());
}

// A result that is a row of this screen closes the results and points at
// the row before its screen opens; other results only open.
TEST(MoreScreenModel, ChoosingAResultShowsItsRowWhenTheScreenHasOne) {
  struct Case {
    const char* name;
    std::set<MoreGroup> groups;
    const char* id;
    bool focused;
    bool opened;
  };
  const Case cases[] = {
      {"a row of this screen", {MoreGroup::settings}, "ping", true, true},
      {"a row of another tab", {MoreGroup::about}, "ping", false, true},
      {"an action", {MoreGroup::data}, "importServers", false, false},
      {"not built", {MoreGroup::settings}, "statistics", false, false},
  };
  for (const Case& c : cases) {
    Hub hub(c.groups);
    QSignalSpy focus(hub.model.get(), &MoreScreenModel::rowFocusRequested);
    QSignalSpy open(hub.model.get(), &MoreScreenModel::openRequested);
    hub.model->setSearchText(QString::fromLatin1(c.id).left(3));
    hub.model->chooseResult(QString::fromLatin1(c.id));
    EXPECT_EQ(focus.count(), c.focused ? 1 : 0) << c.name;
    if (c.focused) {
      EXPECT_EQ(focus.at(0).at(0).toString(), QString::fromLatin1(c.id)) << c.name;
      EXPECT_FALSE(hub.model->searching()) << c.name;
    }
    EXPECT_EQ(open.count(), c.opened ? 1 : 0) << c.name;
  }
}

const QString kLinkA = QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@203.0.113.9:8388#Tokyo");
const QString kLinkB = QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.4:8388#Osaka");

TEST(MoreScreenModel, BulkImport) {
  struct Case {
    const char* name;
    QString payload;
    bool overwrite;
    bool defaultStored;
    std::vector<std::string> names;  // the stored list afterwards
    const char* message;
    bool adopted;
    const char* refusal = "";  // the store cannot write, for this reason
    bool defaultRefused = false;  // the servers are written, the default is not
  };
  const std::vector<Case> cases = {
      {"CR LF, blanks and spaces", "  " + kLinkA + "\r\n\r\n\n" + kLinkB + " \r\n", false, false,
       {"old", "Tokyo", "Osaka"}, "Imported 2 servers.", true},
      {"singular", kLinkA, false, false, {"old", "Tokyo"}, "Imported 1 server.", true},
      {"overwrite", kLinkB + "\nnot a link", true, false, {"Osaka"}, "Imported 1 server.", true},
      {"default kept", kLinkA, false, true, {"old", "Tokyo"}, "Imported 1 server.", false},
      {"nothing readable", "not a link\r\nmailto:someone@example.com", false, false, {"old"},
       "No valid server URIs were found.", false},
      {"the store cannot write", kLinkA, true, false, {"old"},
       "Nothing was imported: the shared directory /var/lib/vindleproxy does not exist", false,
       "the shared directory /var/lib/vindleproxy does not exist"},
      {"the default cannot be written", kLinkA, false, false, {"old", "Tokyo"},
       "Imported 1 server. The default server could not be written; it is unchanged.", false, "", true},
  };
  for (const Case& c : cases) {
    Hub hub({MoreGroup::data});
    hub.stores.list = {stored("old")};
    hub.stores.refusal = QString::fromUtf8(c.refusal);
    hub.stores.defaultRefused = c.defaultRefused;
    if (c.defaultStored) hub.stores.defaultId = hub.stores.list[0].id;
    hub.model->setOverwriteServers(c.overwrite);
    hub.model->importServers(c.payload);
    std::vector<std::string> names;
    for (const auto& server : hub.stores.list) names.push_back(server.name);
    EXPECT_EQ(names, c.names) << c.name;
    EXPECT_EQ(hub.model->message(), QString::fromUtf8(c.message)) << c.name;
    if (c.adopted) {
      ASSERT_TRUE(hub.stores.defaultId) << c.name;
      EXPECT_EQ(*hub.stores.defaultId, hub.stores.list[c.overwrite ? 0 : 1].id) << c.name;
    } else if (!c.defaultStored) {
      EXPECT_FALSE(hub.stores.defaultId) << c.name;
    }
    if (std::string(c.message).starts_with("No valid")) {
      EXPECT_EQ(hub.stores.saves, 0) << c.name;
    }
  }
}

TEST(MoreScreenModel, RestoreSummaryTexts) {
  struct Case {
    std::int64_t added, updated, settings;
    const char* text;
  };
  for (const Case& c : {Case{3, 1, 3, "Restored servers (3 added, 1 updated) and 3 settings."},
                        Case{0, 0, 1, "Restored servers (no changes) and 1 setting."},
                        Case{0, 2, 0, "Restored servers (2 updated) and 0 settings."},
                        Case{2, 0, 3, "Restored servers (2 added) and 3 settings."}}) {
    EXPECT_EQ(MoreScreenModel::restoreSummary(c.added, c.updated, c.settings), QString::fromUtf8(c.text));
  }
}

// Export Servers copies share links, which Import Servers (here or on
// another machine) reads back as the same servers; a server no link carries
// is left out and counted.
TEST(MoreScreenModel, ExportedServersImportBackAsTheSameServers) {
  Hub hub({MoreGroup::data});
  QSignalSpy share(hub.model.get(), &MoreScreenModel::shareRequested);
  ProxyServer trojan = testing::sampleServer("Edge TJ", "203.0.113.10", 443, ProxyProtocol::trojan);
  trojan.remark = "Edge TJ";
  trojan.password = "tj secret";
  trojan.tls = "tls";
  trojan.sni = "edge.example";
  ProxyServer vmess = testing::sampleServer("Edge VM", "vm.example", 8443, ProxyProtocol::vmess);
  vmess.remark = "Edge VM";
  vmess.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
  vmess.method = "auto";
  vmess.alterId = 0;
  ProxyServer group = testing::sampleServer("Auto", "", 0, ProxyProtocol::haGroup);
  group.members = std::vector<ProxyServer>{linkable("member")};
  const std::vector<ProxyServer> linked = {linkable("Edge SS"), trojan, vmess};
  hub.stores.list = {linked[0], group, linked[1], linked[2]};
  hub.model->activate(QStringLiteral("exportServers"));
  ASSERT_EQ(share.count(), 1);
  const QString text = share.at(0).at(0).toString();
  EXPECT_EQ(hub.model->message(),
            QStringLiteral("1 server without a share link was left out (groups and some protocols have none)."));
  EXPECT_FALSE(text.contains(QStringLiteral("\u2022"))) << text.toStdString();

  hub.model->dismissMessage();
  hub.model->setOverwriteServers(true);
  hub.model->importServers(text);
  EXPECT_EQ(hub.model->message(), QStringLiteral("Imported 3 servers."));
  ASSERT_EQ(hub.stores.list.size(), linked.size());
  for (std::size_t i = 0; i < linked.size(); ++i) {
    ProxyServer back = hub.stores.list[i];
    back.id = linked[i].id;
    EXPECT_TRUE(back == linked[i]) << linked[i].name;
  }

  hub.stores.list = {group};
  hub.model->activate(QStringLiteral("exportServers"));
  EXPECT_EQ(share.count(), 1) << "nothing to share";
  EXPECT_EQ(hub.model->message(),
            QStringLiteral("None of your servers can be written as a share link (groups and some protocols have none)."));
}

TEST(MoreScreenModel, DataActionsReportThroughOneMessage) {
  Hub hub({MoreGroup::data});
  QSignalSpy share(hub.model.get(), &MoreScreenModel::shareRequested);
  QSignalSpy backup(hub.model.get(), &MoreScreenModel::backupFileRequested);
  QSignalSpy confirm(hub.model.get(), &MoreScreenModel::deleteConfirmationRequested);

  hub.model->activate(QStringLiteral("exportServers"));
  EXPECT_EQ(hub.model->message(), QStringLiteral("There are no local servers to export."));
  EXPECT_EQ(share.count(), 0);
  hub.model->dismissMessage();
  hub.model->activate(QStringLiteral("backUp"));
  EXPECT_EQ(hub.model->message(), QStringLiteral("There are no servers of your own to back up."));
  EXPECT_EQ(backup.count(), 0);
  hub.model->dismissMessage();

  hub.stores.list = {linkable("alpha"), linkable("beta")};
  hub.model->activate(QStringLiteral("exportServers"));
  ASSERT_EQ(share.count(), 1);
  EXPECT_EQ(share.at(0).at(0).toString().split(QLatin1Char('\n')).size(), 2);
  EXPECT_FALSE(hub.model->message());
  hub.model->activate(QStringLiteral("backUp"));
  ASSERT_EQ(backup.count(), 1);
  EXPECT_TRUE(backup.at(0).at(0).toString().startsWith(QStringLiteral("VindleProxy_Backup_")));
  hub.stores.backupError = QStringLiteral("Permission denied");
  hub.model->backUpTo(QStringLiteral("/nowhere/b.json"));
  EXPECT_EQ(hub.model->message(), QStringLiteral("Could not create the backup: Permission denied"));

  // Restore: the strategy follows "Overwrite on Import"; failures change
  // nothing and say why.
  hub.stores.restoreResult = {1, 2, 3};
  hub.model->setOverwriteServers(true);
  hub.model->restore(QByteArray("{}"));
  EXPECT_TRUE(hub.stores.replaced);
  EXPECT_EQ(hub.model->message(), QStringLiteral("Restored servers (1 added, 2 updated) and 3 settings."));
  hub.stores.restoreError =
      QStringLiteral("This backup was made by a newer version of Vindle Proxy (format 2). Update the app and try again.");
  hub.model->restore(QByteArray("{}"));
  EXPECT_EQ(hub.model->message(), QStringLiteral("Could not restore that backup: This backup was made by a newer "
                                                 "version of Vindle Proxy (format 2). Update the app and try again."));
  hub.model->restore(QStringLiteral("No such file"));
  EXPECT_EQ(hub.model->message(), QStringLiteral("Could not restore that backup: No such file"));

  // Delete: only after the confirmation; an empty store says the same.
  hub.model->activate(QStringLiteral("deleteServers"));
  EXPECT_EQ(confirm.count(), 1);
  EXPECT_EQ(hub.stores.list.size(), 2u);
  hub.stores.defaultId = hub.stores.list[0].id;
  // A store that cannot write keeps the servers and the default, and says why.
  hub.stores.refusal = QStringLiteral("the shared directory /var/lib/vindleproxy is not open to alice");
  hub.model->deleteLocalServers();
  EXPECT_EQ(hub.stores.list.size(), 2u);
  EXPECT_TRUE(hub.stores.defaultId);
  EXPECT_EQ(hub.model->message(), QStringLiteral("The servers could not be deleted: ") + hub.stores.refusal);
  hub.stores.refusal.clear();
  // The servers go, the default's record does not take the change: told.
  hub.stores.clearRefused = true;
  hub.model->deleteLocalServers();
  EXPECT_TRUE(hub.stores.list.empty());
  EXPECT_TRUE(hub.stores.defaultId);
  EXPECT_EQ(hub.model->message(), QStringLiteral("Deleted all local servers, but the default server could not be "
                                                 "cleared: the change could not be saved."));
  hub.stores.clearRefused = false;
  hub.stores.list = {ProxyServer{}, ProxyServer{}};
  hub.model->deleteLocalServers();
  EXPECT_TRUE(hub.stores.list.empty());
  EXPECT_FALSE(hub.stores.defaultId);
  EXPECT_EQ(hub.model->message(), QStringLiteral("Deleted all local servers."));
  hub.model->deleteLocalServers();
  EXPECT_EQ(hub.model->message(), QStringLiteral("Deleted all local servers."));
}

TEST(MoreScreenModel, IPv6SwitchWritesAndFollowsOutsideChanges) {
  Hub hub({MoreGroup::settings});
  EXPECT_TRUE(hub.model->ipv6Enabled());
  hub.model->setIPv6Enabled(false);
  EXPECT_FALSE(hub.stores.ipv6);
  EXPECT_EQ(hub.stores.ipv6Writes, 1);
  hub.stores.ipv6 = true;  // the settings window switched it
  QSignalSpy changed(hub.model.get(), &MoreScreenModel::changed);
  hub.model->refreshIPv6();
  EXPECT_TRUE(hub.model->ipv6Enabled());
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(hub.stores.ipv6Writes, 1);  // nothing written back
  EXPECT_TRUE(rowIds(*hub.model, "connection") == (Ids{"ipv6"}));
}

// The settings file refuses the switch: the Data alert says so, the row
// shows the stored value, and nothing else changed.
TEST(MoreScreenModel, AnIPv6SwitchTheStoreRefusesIsToldAndTheRowStays) {
  for (bool viaRow : {false, true}) {
    Hub hub({MoreGroup::settings});
    hub.stores.settingsRefused = true;
    QSignalSpy changed(hub.model.get(), &MoreScreenModel::changed);
    if (viaRow) hub.model->activate(QStringLiteral("ipv6"));
    else EXPECT_FALSE(hub.model->setIPv6Enabled(false));
    EXPECT_TRUE(hub.stores.ipv6) << viaRow;
    EXPECT_EQ(hub.stores.ipv6Writes, 0) << viaRow;
    EXPECT_TRUE(hub.model->ipv6Enabled()) << viaRow;
    EXPECT_EQ(changed.count(), 1) << viaRow << ": the row is drawn again from the store";
    ASSERT_TRUE(hub.model->message()) << viaRow;
    EXPECT_EQ(hub.model->message()->toStdString(),
              "IPv6 could not be turned off: the settings file could not be written. It is as it was.")
        << viaRow;
  }
}

TEST(PingSettings, ReadersFallBackAndClamp) {
  struct Case {
    const char* name;
    std::function<void(MemoryPreferences&)> store;
    PingMode mode;
    double timeout;
  };
  const std::vector<Case> cases = {
      {"nothing stored", [](MemoryPreferences&) {}, PingMode::automatic, 3},
      {"below range", [](MemoryPreferences& p) { p.setNumber("ping.timeoutSeconds", 0.2); }, PingMode::automatic, 1},
      {"above range", [](MemoryPreferences& p) { p.setNumber("ping.timeoutSeconds", 25); }, PingMode::automatic, 10},
      {"whole number", [](MemoryPreferences& p) { p.setInteger("ping.timeoutSeconds", 7); }, PingMode::automatic, 7},
      {"text", [](MemoryPreferences& p) { p.setString("ping.timeoutSeconds", "fast"); }, PingMode::automatic, 3},
      {"mode in capitals", [](MemoryPreferences& p) { p.setString("ping.mode", "TCP"); }, PingMode::automatic, 3},
      {"mode", [](MemoryPreferences& p) { p.setString("ping.mode", "proxyGET"); }, PingMode::proxyGET, 3},
      {"mode not text", [](MemoryPreferences& p) { p.setInteger("ping.mode", 1); }, PingMode::automatic, 3},
  };
  for (const Case& c : cases) {
    MemoryPreferences settings;
    c.store(settings);
    EXPECT_EQ(PingSettingsModel::storedMode(settings), c.mode) << c.name;
    EXPECT_EQ(PingSettingsModel::storedTimeout(settings), c.timeout) << c.name;
    EXPECT_FALSE(PingSettingsModel::storedAutoOnLaunch(settings)) << c.name;
  }
}

TEST(PingSettings, ScreenWritesThroughAndShowsTheSelectedExplanation) {
  MemoryPreferences settings;
  PingSettingsModel model(settings);
  EXPECT_EQ(model.selectedMode(), PingMode::automatic);
  EXPECT_EQ(PingSettingsModel::timeoutText(model.timeout()), QStringLiteral("3 s"));
  model.setMode(PingMode::proxyGET);
  EXPECT_EQ(settings.string("ping.mode"), QStringLiteral("proxyGET"));
  model.setTimeout(7.5);
  EXPECT_EQ(settings.number("ping.timeoutSeconds"), 7.5);
  EXPECT_EQ(PingSettingsModel::timeoutText(model.timeout()), QStringLiteral("7.5 s"));
  model.setTimeout(10);
  EXPECT_EQ(PingSettingsModel::timeoutText(model.timeout()), QStringLiteral("10 s"));
  model.setAutoOnLaunch(true);
  EXPECT_TRUE(PingSettingsModel::storedAutoOnLaunch(settings));
  settings.setString("ping.mode", "TCP");
  EXPECT_FALSE(model.selectedMode());
  EXPECT_EQ(model.footer(), pingModeExplanation(PingMode::automatic));
}

TEST(SyncFolderModel, SwitchTransfersAndMessages) {
  FakeSyncStore store;
  SyncFolderModel model(store);
  EXPECT_EQ(model.lastSyncText(), QStringLiteral("Never"));
  EXPECT_EQ(model.statusText(), QStringLiteral("Not Chosen"));
  model.setAutoSync(true);  // on: stored, then pushed
  EXPECT_TRUE(store.enabled);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"push"}));
  EXPECT_EQ(model.message(), QStringLiteral("Successfully pushed your library to the sync folder."));
  EXPECT_NE(model.lastSyncText(), QStringLiteral("Never"));
  model.dismissMessage();
  model.setAutoSync(false);  // off: nothing moves, nothing said
  EXPECT_FALSE(store.enabled);
  EXPECT_EQ(store.calls.size(), 1u);
  EXPECT_FALSE(model.message());
  const QString before = model.lastSyncText();
  store.error = QStringLiteral("Library too large for the sync folder (878 KB).");
  model.pullNow();
  EXPECT_EQ(model.message(), QStringLiteral("Sync failed: Library too large for the sync folder (878 KB)."));
  EXPECT_EQ(model.lastSyncText(), before);
  EXPECT_FALSE(model.syncing());
  model.clearFolderData();
  EXPECT_EQ(model.message(), QStringLiteral("Sync folder data cleared."));
  EXPECT_TRUE(store.enabled == false);
}

// A pushed page's title: the screen's name, never its id.
TEST(MoreScreenModel, PushedPagesAreTitledByName) {
  struct Case {
    const char* id;
    const char* title;
  } cases[] = {
      {"nearbyReceive", "Receive a Server"}, {"nearbySend", "Send to Nearby Device"},
      {"resolverCatalogue", "DNS Resolvers"}, {"headerRewrites", "Header Rewrite"},
      {"bodyRewrites", "Body Rewrite"},      {"mapLocal", "Map Local"},
      {"scriptLibrary", "Script Library"},   {"someNewScreen", "Some New Screen"},
  };
  for (const auto& c : cases) EXPECT_EQ(MoreScreenModel::destinationTitle(QString::fromLatin1(c.id)), c.title) << c.id;
  for (const char* id : {"acknowledgements", "adBlock", "httpInspector", "httpsDecryption", "networkActivity",
                         "privacyDashboard", "routingProfiles", "ruleStore", "smartDNS", "tunnelOptions"}) {
    EXPECT_NE(MoreScreenModel::destinationTitle(QString::fromLatin1(id)), QString::fromLatin1(id)) << id;
  }
}

// Every text looked up in the string tables comes back in brackets, so a text
// that skipped them shows plain.
class BracketingTranslator final : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char*, const char* source, const char*, int) const override {
    return QStringLiteral("[") + QString::fromUtf8(source) + QStringLiteral("]");
  }
};

bool bracketed(const QString& text) { return text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')); }

TEST(MoreScreenModel, EveryTextItHandsOutComesThroughTheStringTables) {
  BracketingTranslator translator;
  ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
  Hub hub({MoreGroup::account, MoreGroup::settings, MoreGroup::data, MoreGroup::about}, allScreens());
  // Data, not texts: the version, the language's own name, the appearance's
  // name as its picker gives it, the support address.
  const std::set<QString> dataRows = {"version", "language", "appearance", "contactSupport"};
  EXPECT_TRUE(bracketed(hub.model->title())) << hub.model->title().toStdString();
  for (const MoreSection& section : hub.model->sections()) {
    for (const QString& text : {section.header, section.footer}) {
      if (!text.isEmpty()) EXPECT_TRUE(bracketed(text)) << section.id.toStdString() << ": " << text.toStdString();
    }
    for (const MoreRow& row : section.rows) {
      EXPECT_TRUE(bracketed(row.title)) << row.id.toStdString() << ": " << row.title.toStdString();
      if (!row.subtitle.isEmpty() && !dataRows.count(row.id)) {
        EXPECT_TRUE(bracketed(row.subtitle)) << row.id.toStdString() << ": " << row.subtitle.toStdString();
      }
      if (!row.value.isEmpty() && !dataRows.count(row.id)) {
        EXPECT_TRUE(bracketed(row.value)) << row.id.toStdString() << ": " << row.value.toStdString();
      }
    }
  }
  const std::vector<MoreSearchResult> found = hub.model->searchResults(QStringLiteral("dns"));
  ASSERT_FALSE(found.empty());
  for (const MoreSearchResult& result : found) {
    EXPECT_TRUE(bracketed(result.title)) << result.id.toStdString();
    EXPECT_TRUE(result.subtitle.startsWith(QLatin1Char('['))) << result.subtitle.toStdString();
  }
  for (const char* id : {"mapLocal", "streamingTest"}) {
    EXPECT_TRUE(bracketed(MoreScreenModel::destinationTitle(QString::fromLatin1(id)))) << id;
  }
  hub.model->importServers(QStringLiteral("no link here"));
  ASSERT_TRUE(hub.model->message());
  EXPECT_TRUE(bracketed(*hub.model->message()));
  QCoreApplication::removeTranslator(&translator);
}

TEST(SettingsSearchTexts, TheTableFollowsTheCatalogue) {
  for (const SettingsEntry& entry : SettingsSearchIndex::catalogue()) {
    for (const std::string* text : {&entry.title, &entry.subtitle, &entry.section}) {
      EXPECT_TRUE(settingsSearchTextKnown(*text)) << entry.id << ": \"" << *text << "\" is not in the table";
    }
  }
  // A rule pack's own name is a name: it stays as it is.
  EXPECT_EQ(settingsSearchText("Some Pack"), QStringLiteral("Some Pack"));
  EXPECT_TRUE(settingsSearchTextKnown("Rule Store"));
}

}  // namespace
}  // namespace vindle::app
