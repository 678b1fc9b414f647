// The settings hub page over the real server repository and backup service:
// back up, delete, restore; a backup from a newer format; the IPv6 switch in
// step with the settings window; search results that open their screen.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/shell/destinations.h"
#include "app/shell/main_window.h"
#include "app/settings/settings_window.h"
#include "app/inspection/data_screens.h"
#include "app/settings/interface_language.h"
#include "app/settings/language_page.h"
#include "app/settings/more_page.h"
#include "app/settings/permissions_page.h"
#include "app/routing/routing_pages.h"
#include "app/shell/rows.h"
#include "app/settings/more_stores.h"
#include "app/settings/sync_folder_page.h"
#include "app_models/shell/app_notifications.h"
#include "app_models/shell/main_interface_model.h"
#include "app_models/shell/menu_commands_model.h"
#include "app_models/shell/status_footer_model.h"
#include "app_models/testing/sample_server.h"
#include "app_models/shell/toast_center.h"
#include "app_models/testing/fake_permission_probes.h"
#include "app_models/testing/fakes.h"
#include "app/tests/main_window_shell.h"
#include "storage/defaults_suite.h"
#include "storage/config_repository.h"
#include "storage/icloud_store.h"
#include "storage/l10n.h"
#include "storage_fixture.h"
#include "testing/manual_executor.h"

namespace vindle::app {
namespace {

using testing::NoClipboard;

ProxyServer server(const char* name) {
  ProxyServer s = testing::sampleServer(name, std::string(name) + ".example.net", 8388, ProxyProtocol::shadowsocks);
  s.method = "aes-256-gcm";
  s.password = std::string("pw-") + name;
  return s;
}

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class MorePageTest : public storage::testing::ServerStoreTest {
 protected:
  void SetUp() override {
    ServerStoreTest::SetUp();
    standard = std::make_unique<storage::DefaultsSuite>("standard", root() / "config" / "standard.plist");
    stores = std::make_unique<RepositoryMoreStores>(*repository, *store, standard.get(), nullptr, "1.0");
    backupPath = QString::fromStdString((root() / "chosen" / "backup.json").string());
    std::filesystem::create_directories(root() / "chosen");
  }
  void TearDown() override {
    page.reset();
    stores.reset();
    ServerStoreTest::TearDown();
  }

  MorePage& open(std::set<MoreGroup> groups) {
    MoreServices services{*stores, offer, preferences, [this](const QString& id) { return screens.count(id) > 0; },
                          MoreLinks{}, "1.0"};
    services.permissions = permissions;
    MorePageServices pageServices{services,
                                  [this](const QString& id) {
                                    opened.push_back(id);
                                    if (whenOpened) whenOpened(id);
                                  },
                                  {}, clipboard,
                                  &notifications};
    pageServices.files.backupFile = [this](QWidget*, const QString&) { return backupPath; };
    pageServices.files.restoreFile = [this](QWidget*) { return backupPath; };
    page = std::make_unique<MorePage>(std::move(pageServices), std::move(groups));
    page->resize(740, 1200);
    page->show();
    settle();
    return *page;
  }

  void click(const QString& row) {
    QWidget* widget = page->rowWidget(row);
    ASSERT_NE(widget, nullptr) << row.toStdString();
    QTest::mouseClick(widget, Qt::LeftButton);
    settle();
  }

  // The "Data" alert's text (over the hub, or over `from`), closed with OK.
  QString takeAlert(QWidget* from = nullptr) {
    settle();
    auto* box = (from ? from : page.get())->findChild<QMessageBox*>(QStringLiteral("dataAlert"));
    if (!box || !box->isVisible()) return {};
    QString text = box->text();
    box->buttons().front()->click();
    settle();
    return text;
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& s : repository->servers()) out.push_back(s.name);
    return out;
  }

  // The delete confirmation over the hub (or over `from`) answered with
  // Delete: the `servers` stored stay until the answer, then all go, and the
  // "Data" alert says so.
  void confirmDeletingAll(size_t servers, QWidget* from = nullptr) {
    auto* box = (from ? from : page.get())->findChild<QMessageBox*>(QStringLiteral("deleteConfirmation"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(names().size(), servers);
    box->findChild<QAbstractButton*>(QStringLiteral("confirmDelete"))->click();
    EXPECT_EQ(takeAlert(from), QStringLiteral("Deleted all local servers."));
    EXPECT_TRUE(names().empty());
  }

  std::unique_ptr<storage::DefaultsSuite> standard;
  std::unique_ptr<RepositoryMoreStores> stores;
  testing::RecordingRootServices offer;
  testing::MemoryPreferences preferences;
  NoClipboard clipboard;
  AppNotifications notifications;
  std::set<QString> screens;
  std::vector<QString> opened;
  std::function<void(const QString&)> whenOpened;  // as a pushed screen would cover the hub
  QString backupPath;
  PermissionsModel* permissions = nullptr;
  std::unique_ptr<MorePage> page;
};

TEST_F(MorePageTest, BackUpDeleteTwoRestore) {
  auto a = server("alpha"), b = server("beta"), c = server("gamma");
  repository->replaceAllServers({a, b, c});
  ASSERT_TRUE(standard->set("appThemeMode", storage::PlistValue(std::string("Dark"))));
  open({MoreGroup::data});

  click("backUp");
  EXPECT_TRUE(takeAlert().startsWith(QStringLiteral("Backed up")));
  struct stat info {};
  ASSERT_EQ(::stat(backupPath.toLocal8Bit().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  repository->deleteServer(a.id);
  repository->deleteServer(b.id);
  ASSERT_EQ(names(), (std::vector<std::string>{"gamma"}));
  ASSERT_TRUE(standard->remove("appThemeMode"));

  click("restore");
  EXPECT_EQ(takeAlert(), QStringLiteral("Restored servers (2 added, 1 updated) and 1 setting."));
  EXPECT_EQ(names(), (std::vector<std::string>{"gamma", "alpha", "beta"}));
  EXPECT_EQ(repository->servers()[1].password, std::optional<std::string>("pw-alpha"));
  auto theme = standard->object("appThemeMode");
  ASSERT_TRUE(theme);
  EXPECT_EQ(*theme->get<std::string>(), "Dark");
}

TEST_F(MorePageTest, NewerBackupFormatChangesNothing) {
  repository->replaceAllServers({server("alpha")});
  open({MoreGroup::data});
  click("backUp");
  takeAlert();
  QFile file(backupPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  text.replace("\"version\" : 1", "\"version\" : 2");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();
  repository->replaceAllServers({server("kept")});

  click("restore");
  EXPECT_EQ(takeAlert(), QStringLiteral("Could not restore that backup: This backup was made by a newer version of "
                                        "Vindle Proxy (format 2). Update the app and try again."));
  EXPECT_EQ(names(), (std::vector<std::string>{"kept"}));
}

TEST_F(MorePageTest, DeleteOnlyAfterConfirmation) {
  repository->replaceAllServers({server("alpha"), server("beta")});
  repository->setDefaultServerID(repository->servers()[0].id);
  open({MoreGroup::data});
  click("deleteServers");
  ASSERT_NO_FATAL_FAILURE(confirmDeletingAll(2));
  EXPECT_FALSE(repository->defaultServerID());
}

TEST_F(MorePageTest, IPv6SwitchInStepWithTheSettingsWindow) {
  open({MoreGroup::settings});
  testing::MemoryPreferences themePreferences;
  ThemeManager theme(themePreferences);
  SettingsWindowServices services;
  services.ipv6 = [this] { return store->tunnelIPv6Enabled(); };
  services.setIPv6 = [this](bool on) { return store->setTunnelIPv6Enabled(on); };
  services.notifications = &notifications;
  SettingsWindow window(theme, services);
  window.show();
  settle();
  auto* windowSwitch = window.findChild<QCheckBox*>(QStringLiteral("settingsIPv6"));
  ASSERT_NE(windowSwitch, nullptr);
  const bool initial = store->tunnelIPv6Enabled();
  EXPECT_EQ(windowSwitch->isChecked(), initial);

  windowSwitch->click();  // the window writes, the hub follows
  settle();
  EXPECT_EQ(store->tunnelIPv6Enabled(), !initial);
  auto* hubSwitch = page->rowWidget(QStringLiteral("ipv6"))->findChild<QCheckBox*>(QStringLiteral("rowToggle"));
  EXPECT_EQ(hubSwitch->isChecked(), !initial);

  hubSwitch->click();  // and back from the hub
  settle();
  EXPECT_EQ(store->tunnelIPv6Enabled(), initial);
  EXPECT_EQ(windowSwitch->isChecked(), initial);
}

TEST_F(MorePageTest, SearchListsBuiltScreensAndOpensOne) {
  screens = {"smartDNS", "ping"};
  open({kAllMoreGroups.begin(), kAllMoreGroups.end()});
  page->findChild<QLineEdit*>(QStringLiteral("moreSearch"))->setText(QStringLiteral("dns"));
  settle();
  ASSERT_NE(page->rowWidget(QStringLiteral("smartDNS")), nullptr);
  click("smartDNS");
  EXPECT_EQ(opened, (std::vector<QString>{"smartDNS"}));
  page->findChild<QLineEdit*>(QStringLiteral("moreSearch"))->setText(QStringLiteral("teleport"));
  settle();
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("noResults")), nullptr);
}

// Opening a result that is a row of the hub also brings that row into view,
// tinted for a moment, so that coming back lands on it.
TEST_F(MorePageTest, AChosenResultScrollsToItsRowAndTintsItBriefly) {
  screens = {"ping", "privacyTransparency", "acknowledgements"};
  open({MoreGroup::settings});
  page->resize(740, 260);
  settle();
  QWidget* row = page->rowWidget(QStringLiteral("ping"));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->visibleRegion().isEmpty());  // below the fold

  page->findChild<QLineEdit*>(QStringLiteral("moreSearch"))->setText(QStringLiteral("ping"));
  settle();
  click("ping");
  EXPECT_EQ(opened, (std::vector<QString>{"ping"}));
  EXPECT_TRUE(page->findChild<QLineEdit*>(QStringLiteral("moreSearch"))->text().isEmpty());
  row = page->rowWidget(QStringLiteral("ping"));
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->visibleRegion().isEmpty());
  EXPECT_TRUE(row->property("highlighted").toBool());
  QTRY_VERIFY_WITH_TIMEOUT(!row->property("highlighted").toBool(), 30000);
}

// The result's screen covers the hub (as the main window pushes it): the row
// is shown, tinted, once the person comes back.
TEST_F(MorePageTest, ARowFoundBehindAPushedScreenIsShownOnComingBack) {
  screens = {"ping", "privacyTransparency", "acknowledgements"};
  whenOpened = [this](const QString&) { page->hide(); };
  open({MoreGroup::settings});
  page->resize(740, 260);
  page->findChild<QLineEdit*>(QStringLiteral("moreSearch"))->setText(QStringLiteral("ping"));
  settle();
  click("ping");
  EXPECT_EQ(opened, (std::vector<QString>{"ping"}));
  EXPECT_FALSE(page->isVisible());
  page->show();
  settle();
  QWidget* row = page->rowWidget(QStringLiteral("ping"));
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->visibleRegion().isEmpty());
  EXPECT_TRUE(row->property("highlighted").toBool());
}

// The sync folder screen over the real library sync: switching on pushes,
// a library above the size limit is refused with the store's text and the
// last sync stays.
TEST_F(MorePageTest, SyncFolderPushAboveTheLimitIsRefused) {
  storage::ConfigRepository configs(*store, clock);
  vindle::testing::ManualExecutor executor{clock};
  storage::ICloudStore sync(*store, *repository, configs, keychain, executor, executor, clock);
  const auto folder = root() / "sync";
  std::filesystem::create_directories(folder);
  FolderSyncStore folderStore(sync, *repository, configs);
  SyncFolderPage syncPage(folderStore, nullptr, [&](QWidget*) { return QString::fromStdString(folder.string()); });
  syncPage.show();
  settle();
  auto takeSyncAlert = [&] {
    settle();
    auto* box = syncPage.findChild<QMessageBox*>(QStringLiteral("syncAlert"));
    if (!box || !box->isVisible()) return QString();
    QString text = box->text();
    box->buttons().front()->click();
    settle();
    return text;
  };
  EXPECT_EQ(syncPage.model().statusText(), QStringLiteral("Not Chosen"));
  EXPECT_EQ(syncPage.model().lastSyncText(), QStringLiteral("Never"));
  syncPage.findChild<QAbstractButton*>(QStringLiteral("chooseSyncFolder"))->click();
  EXPECT_EQ(syncPage.model().statusText(), QStringLiteral("Available"));

  repository->replaceAllServers({server("alpha")});
  syncPage.findChild<QAbstractButton*>(QStringLiteral("autoSync"))->click();
  EXPECT_TRUE(sync.isSyncEnabled());
  EXPECT_EQ(takeSyncAlert(), QStringLiteral("Successfully pushed your library to the sync folder."));
  const QString synced = syncPage.model().lastSyncText();
  EXPECT_NE(synced, QStringLiteral("Never"));

  ProxyServer big = server("big");
  big.name = std::string(storage::ICloudStore::kMaxSnapshotBytes, 'n');
  repository->replaceAllServers({big});
  syncPage.findChild<QAbstractButton*>(QStringLiteral("pushNow"))->click();
  QString refused = takeSyncAlert();
  EXPECT_TRUE(refused.startsWith(QStringLiteral("Sync failed: Library too large for the sync folder ("))) << refused.toStdString();
  EXPECT_EQ(syncPage.model().lastSyncText(), synced);
}

TEST_F(MorePageTest, PermissionRowsAreReadEachTimeThePageShowsAndInstallFromTheirRow) {
  testing::FakePermissionProbes probes;
  probes.states = {{AppPermission::helper, PermissionState::denied},
                   {AppPermission::notifications, PermissionState::unavailable}};
  PermissionsModel model(probes);
  permissions = &model;
  open({MoreGroup::settings});
  ASSERT_NE(page->rowWidget(QStringLiteral("permission.helper")), nullptr);
  EXPECT_EQ(page->rowWidget(QStringLiteral("permission.notifications")), nullptr);
  // A notification server started while the page was away shows next time.
  probes.states[AppPermission::notifications] = PermissionState::granted;
  page->hide();
  page->show();
  settle();
  EXPECT_NE(page->rowWidget(QStringLiteral("permission.notifications")), nullptr);
  click(QStringLiteral("permission.notifications"));  // granted: nothing to run
  EXPECT_EQ(probes.installs, 0);
  click(QStringLiteral("permission.helper"));
  EXPECT_EQ(probes.installs, 1);
  probes.finishInstall(true);
  settle();
  auto* value = page->rowWidget(QStringLiteral("permission.helper"))->findChild<QLabel*>(QStringLiteral("rowValue"));
  EXPECT_EQ(value, nullptr);  // installed: no button left
  page.reset();
}

// The Data screen runs the hub's own data actions: back up, delete two,
// restore through its rows, reported by the same "Data" alert.
TEST_F(MorePageTest, DataScreenRowsRunTheHubsActions) {
  auto a = server("alpha"), b = server("beta"), c = server("gamma");
  repository->replaceAllServers({a, b, c});
  Destinations destinations;
  MoreServices services{*stores, offer, preferences, [](const QString&) { return false; }, MoreLinks{}, "1.0"};
  std::unique_ptr<QWidget> data(dataHomeWithServerActions(
      destinations, services, clipboard,
      DataFileChoosers{[this](QWidget*, const QString&) { return backupPath; }, [this](QWidget*) { return backupPath; }}));
  data->resize(600, 900);
  data->show();
  settle();
  // The action row titled `text`, if it is shown.
  auto actionRow = [&](const QString& text) -> ActionRow* {
    for (auto* row : data->findChildren<ActionRow*>()) {
      if (row->findChild<QLabel*>(QStringLiteral("rowTitle"))->text() == text && row->isVisible()) return row;
    }
    return nullptr;
  };
  auto press = [&](const QString& text) {
    ActionRow* row = actionRow(text);
    if (!row) return false;
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    return true;
  };
  auto alert = [&] { return takeAlert(data.get()); };
  for (const char* row : {"Import Servers\u2026", "Export Servers\u2026", "Delete Local Servers", "Back Up All Data\u2026",
                          "Restore from Backup\u2026"}) {
    EXPECT_TRUE(actionRow(QString::fromUtf8(row))) << row;
  }

  ASSERT_TRUE(press(QStringLiteral("Back Up All Data\u2026")));
  EXPECT_TRUE(alert().startsWith(QStringLiteral("Backed up")));
  repository->deleteServer(a.id);
  repository->deleteServer(b.id);
  ASSERT_TRUE(press(QStringLiteral("Restore from Backup\u2026")));
  const QString restored = alert();
  EXPECT_TRUE(restored.startsWith(QStringLiteral("Restored servers (2 added, 1 updated) and "))) << restored.toStdString();
  EXPECT_EQ(names(), (std::vector<std::string>{"gamma", "alpha", "beta"}));

  ASSERT_TRUE(press(QStringLiteral("Delete Local Servers")));
  confirmDeletingAll(3, data.get());
}

// The Language page over the program's language choice: every interface
// language listed, a click switches the interface at once and moves the check.
TEST(LanguagePageTest, AClickSwitchesTheInterfaceAndMovesTheCheck) {
  using Language = storage::L10n::Language;
  storage::L10n l10n(nullptr, {{"de", {{"Language", "Sprache"}}}}, {"en-US"});
  StringTableTranslator translator([&l10n](std::string_view key) { return l10n.localized(key); });
  followInterfaceLanguage(l10n, translator);
  LanguagePage page(std::make_unique<LanguagePickerModel>(interfaceLanguageChoice(l10n)));
  page.resize(420, 700);
  page.show();
  settle();
  auto checked = [&] {
    QStringList codes;
    for (auto* button : page.findChildren<QPushButton*>()) {
      if (button->isVisible() && button->findChild<QLabel*>(QStringLiteral("checked"))) {
        codes << button->objectName();
      }
    }
    return codes;
  };
  EXPECT_EQ(page.findChildren<QPushButton*>().size(), storage::L10n::allLanguages().size());
  EXPECT_EQ(checked(), QStringList{QStringLiteral("language_en")});
  EXPECT_EQ(page.windowTitle(), QStringLiteral("Language"));

  page.findChild<QPushButton*>(QStringLiteral("language_de"))->click();
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
  settle();
  EXPECT_EQ(l10n.language(), Language::german);
  EXPECT_EQ(checked(), QStringList{QStringLiteral("language_de")});
  EXPECT_EQ(page.windowTitle(), QStringLiteral("Sprache"));
  EXPECT_EQ(interfaceLanguageName(l10n), QStringLiteral("Deutsch"));

  l10n.setLanguage(Language::english);  // the rest of the tests read English
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
  settle();
}

// The permissions center over fake probes; nothing is read before it shows.
class PermissionsCenterPageTest : public ::testing::Test {
 protected:
  void SetUp() override { page.resize(640, 900); }
  // Hidden and shown again, so the page reads the probes afresh.
  void showAgain() {
    page.hide();
    page.show();
    settle();
  }

  testing::FakeClipboard clipboard;
  testing::FakePermissionProbes probes;
  PermissionsModel model{probes};
  PermissionsCenterPage page{model, &clipboard};
};

// The permissions center: the desktop's grants and the interception root's,
// read each time it shows; fixes are a button (the helper) or a command to
// copy, never run by the page.
TEST_F(PermissionsCenterPageTest, RowsFollowTheSystemAndCommandsAreCopiedNotRun) {
  probes.states = {{AppPermission::helper, PermissionState::denied},
                   {AppPermission::tray, PermissionState::granted},
                   {AppPermission::interceptionRoot, PermissionState::granted},
                   {AppPermission::rootTrusted, PermissionState::denied}};
  page.show();
  settle();
  auto shown = [&] {
    QStringList ids;
    for (auto* row : page.findChildren<QWidget*>()) {
      if (row->objectName().startsWith(QStringLiteral("permission_")) && row->isVisible()) ids << row->objectName();
    }
    return ids;
  };
  EXPECT_EQ(shown(), (QStringList{"permission_helper", "permission_tray", "permission_interceptionRoot",
                                  "permission_rootTrusted"}));
  auto* trusted = page.findChild<QWidget*>(QStringLiteral("permission_rootTrusted"));
  EXPECT_EQ(trusted->findChild<QLabel*>(QStringLiteral("permissionState"))->text(), QStringLiteral("Missing"));
  EXPECT_EQ(trusted->findChild<QLabel*>(QStringLiteral("permissionCommand"))->text(),
            QString::fromLatin1(PermissionsModel::kTrustRootCommand));
  trusted->findChild<QPushButton*>(QStringLiteral("copyCommand"))->click();
  EXPECT_EQ(clipboard.content, QString::fromLatin1(PermissionsModel::kTrustRootCommand));
  EXPECT_EQ(probes.installs, 0);

  // Trusted since the page was last shown (the person ran the command).
  probes.states[AppPermission::rootTrusted] = PermissionState::granted;
  showAgain();
  trusted = page.findChild<QWidget*>(QStringLiteral("permission_rootTrusted"));
  ASSERT_NE(trusted, nullptr);
  EXPECT_EQ(trusted->findChild<QLabel*>(QStringLiteral("permissionState"))->text(), QStringLiteral("Trusted"));
  EXPECT_EQ(trusted->findChild<QLabel*>(QStringLiteral("permissionCommand")), nullptr);

  page.findChild<QWidget*>(QStringLiteral("permission_helper"))
      ->findChild<QPushButton*>(QStringLiteral("installHelper"))
      ->click();
  settle();
  EXPECT_EQ(probes.installs, 1);
  probes.finishInstall(true);
  settle();
  EXPECT_EQ(page.findChild<QPushButton*>(QStringLiteral("installHelper")), nullptr);
}

// The browsers' row: its state word tells a missing root from stores that
// can't be read, and its command is copied, never run.
TEST_F(PermissionsCenterPageTest, TheBrowsersRowNamesWhyItIsNotTrusted) {
  probes.states = {{AppPermission::interceptionRoot, PermissionState::granted}};
  using B = BrowserTrust::Status;
  const struct {
    BrowserTrust trust;
    const char* state;
    bool command;
  } cases[] = {
      {{B::missing, {QStringLiteral("sql:$HOME/.pki/nssdb")}}, "Missing", true},
      {{B::noDatabase, {}}, "None Found", false},
      {{B::noCertutil, {}}, "Can't Check", true},
      {{B::trusted, {}}, "Trusted", false},
  };
  for (const auto& c : cases) {
    probes.browsers = c.trust;
    showAgain();
    auto* row = page.findChild<QWidget*>(QStringLiteral("permission_browsersTrustRoot"));
    ASSERT_NE(row, nullptr) << c.state;
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("permissionState"))->text(), QString::fromUtf8(c.state));
    auto* copy = row->findChild<QPushButton*>(QStringLiteral("copyCommand"));
    ASSERT_EQ(copy != nullptr, c.command) << c.state;
    if (!copy) continue;
    copy->click();
    EXPECT_EQ(clipboard.content, row->findChild<QLabel*>(QStringLiteral("permissionCommand"))->text()) << c.state;
  }
  probes.browsers = {};
  showAgain();
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("permission_browsersTrustRoot")), nullptr);
  EXPECT_EQ(probes.installs, 0);
}

// A cover over the whole window (the launch overlay, the first-run
// onboarding) stays over the pages when a page is set after it was made.
TEST(MainWindowCovers, StayOverPagesSetLater) {
  testing::Shell shell;
  MainWindow& window = shell.window;
  auto* cover = new QWidget(&window);
  cover->setObjectName(QStringLiteral("cover"));
  window.setPageFactory(tab::kSettings, [](QWidget* parent) { return new QWidget(parent); });
  window.resize(800, 600);
  cover->setGeometry(window.rect());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QPoint middle = window.rect().center();
  QWidget* seen = window.childAt(middle);
  while (seen && seen != cover) seen = seen->parentWidget();
  EXPECT_EQ(seen, cover) << "the page set last lies over the cover";
}

// The main window on a plain "hub" page at Settings, shown and active, with
// `destinations` opening their pages pushed onto its detail column.
void showHubWithOpener(testing::Shell& shell, Destinations& destinations) {
  MainWindow& window = shell.window;
  destinations.setOpener([&](const QString& id) {
    if (QWidget* page = destinations.make(id, nullptr)) window.pushPage(page, id);
  });
  window.setPageFactory(tab::kSettings, [](QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("hub"));
    return page;
  });
  shell.tabs.setSelectedTab(tab::kSettings);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST(MainWindowOpener, PushesTheScreenWithAWayBack) {
  testing::Shell shell;
  MainWindow& window = shell.window;
  Destinations destinations;
  destinations.add(QStringLiteral("probe"), [](QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("probePage"));
    return page;
  });
  showHubWithOpener(shell, destinations);
  if (HasFatalFailure()) return;
  auto* detail = window.findChild<QStackedWidget*>(QStringLiteral("detail"));
  ASSERT_EQ(detail->currentWidget()->objectName(), QStringLiteral("hub"));

  // Two deep, then back one step at a time: the button, then Escape.
  destinations.open(QStringLiteral("probe"));
  destinations.open(QStringLiteral("probe"));
  ASSERT_NE(window.pushedPage(), nullptr);
  EXPECT_EQ(window.pushedPage()->objectName(), QStringLiteral("probePage"));
  EXPECT_EQ(detail->currentWidget()->objectName(), QStringLiteral("pushedPage"));
  detail->currentWidget()->findChild<QAbstractButton*>(QStringLiteral("backButton"))->click();
  EXPECT_EQ(detail->currentWidget()->objectName(), QStringLiteral("pushedPage"));
  QTest::keyClick(detail->currentWidget()->findChild<QAbstractButton*>(QStringLiteral("backButton")), Qt::Key_Escape);
  EXPECT_EQ(window.pushedPage(), nullptr);
  EXPECT_EQ(detail->currentWidget()->objectName(), QStringLiteral("hub"));

  // Picking a tab leaves the pushed screens.
  destinations.open(QStringLiteral("probe"));
  shell.tabs.setSelectedTab(tab::kConnect);
  shell.tabs.setSelectedTab(tab::kSettings);
  EXPECT_EQ(window.pushedPage(), nullptr);
  EXPECT_EQ(detail->currentWidget()->objectName(), QStringLiteral("hub"));
}

TEST(MainWindowOpener, AScreensOwnPagesGoBackThroughTheWindowsBack) {
  testing::Shell shell;
  MainWindow& window = shell.window;
  NavigationStack* stack = nullptr;
  Destinations destinations;
  destinations.add(QStringLiteral("editor"), [&](QWidget* parent) {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("editorRoot"));
    stack = new NavigationStack(root, parent);
    return stack;
  });
  showHubWithOpener(shell, destinations);
  if (HasFatalFailure()) return;
  auto* detail = window.findChild<QStackedWidget*>(QStringLiteral("detail"));

  destinations.open(QStringLiteral("editor"));
  ASSERT_TRUE(stack);
  stack->push(new QWidget, QStringLiteral("Rules"));
  stack->push(new QWidget, QString());
  // One Back on screen: the window's.
  EXPECT_EQ(window.pushedPage()->findChildren<QAbstractButton*>(QStringLiteral("navigationBack")).size(), 0);
  auto* back = detail->currentWidget()->findChild<QAbstractButton*>(QStringLiteral("backButton"));
  ASSERT_TRUE(back);
  back->click();
  EXPECT_EQ(stack->depth(), 2);
  QTest::keyClick(back, Qt::Key_Escape);
  EXPECT_EQ(stack->depth(), 1);
  EXPECT_EQ(window.pushedPage(), stack);  // the screen's root: still open
  QTest::keyClick(back, Qt::Key_Escape);
  EXPECT_EQ(window.pushedPage(), nullptr);
  EXPECT_EQ(detail->currentWidget()->objectName(), QStringLiteral("hub"));

  // Outside the window's pushed screens a stack keeps its own Back.
  NavigationStack alone(new QWidget);
  alone.push(new QWidget, QStringLiteral("Rules"));
  EXPECT_EQ(alone.findChildren<QAbstractButton*>(QStringLiteral("navigationBack")).size(), 1);
}

}  // namespace
}  // namespace vindle::app
