// The widgets only bind models to controls: these tests drive the controls
// by object name and check the model calls, and the reverse.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings/about_page.h"
#include "app/shell/connect_button.h"
#include "app/shell/connect_page.h"
#include "app/shell/status_pill.h"
#include "app/shell/verifying_banner.h"
#include "app/profiles/config/config_section_pages.h"
#include "app/shell/glass_surface.h"
#include "app/inspection/globe_view.h"
#include "app/settings/interface_language.h"
#include "app/shell/main_window.h"
#include "app/settings/settings_window.h"
#include "app/shell/window_placement.h"
#include "app/nearby/nearby_receive_page.h"
#include "app/shell/palette.h"
#include "app/platform/platform.h"
#include "app/profiles/profile_import_sheet.h"
#include "app/shell/rows.h"
#include "app/shell/shell_widgets.h"
#include "app/tray/sounds.h"
#include "app/tests/qt_settle.h"
#include "app/inspection/traffic_wave_view.h"
#include "app/tray/tray_controller.h"
#include "app_models/testing/fake_profile_service.h"
#include "app_models/testing/fake_nearby_transfer.h"
#include "app_models/testing/fakes.h"
#include "app_models/shell/toast_center.h"
#include "app/tests/main_window_shell.h"
#include "storage/l10n.h"

namespace vindle::app {
namespace {

using testing::Shell;

TEST(Widgets, FooterButtonTogglesAndFollowsTheConnection) {
  Shell shell;
  shell.servers.change(ServerSummary{"Berlin", "203.0.113.7"});
  auto* button = shell.window.findChild<QToolButton*>("footerToggle");
  auto* status = shell.window.findChild<QLabel*>("footerStatus");
  ASSERT_TRUE(button && status);
  EXPECT_EQ(status->text(), "Not Connected");
  EXPECT_EQ(button->toolTip(), "Connect");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(shell.connection.calls, std::vector<QString>({"toggle"}));
  shell.connection.publish(ConnectionStatus::connecting);
  EXPECT_EQ(status->text(), QString::fromUtf8("Connecting\u2026"));
  shell.connection.publish(ConnectionStatus::connected, false, QStringLiteral("Berlin"));
  EXPECT_EQ(status->text(), "Connected");
  EXPECT_EQ(button->toolTip(), "Disconnect");
}

TEST(Widgets, FooterFollowsTheConnectionWhileAMenuCoversTheWindow) {
  Shell shell;
  shell.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell.window));
  auto* status = shell.window.findChild<QLabel*>("footerStatus");
  auto* name = shell.window.findChild<QLabel*>("footerServer");
  ASSERT_TRUE(status && name);
  QMenu menu;
  menu.addAction(QStringLiteral("Quit"));
  menu.popup(shell.window.geometry().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &menu; }));
  shell.connection.publish(ConnectionStatus::connected, false, QStringLiteral("Tokyo"), QStringLiteral("203.0.113.9"));
  EXPECT_EQ(status->text(), "Connected");
  EXPECT_EQ(name->toolTip(), "Tokyo");
  menu.close();
}

TEST(Widgets, SidebarSelectsTabsAndEmptyTabHighlightsNothing) {
  Shell shell;
  auto* sidebar = shell.window.findChild<QListWidget*>("sidebar");
  ASSERT_TRUE(sidebar);
  for (int row = 0; row < sidebar->count(); ++row) {
    if (sidebar->item(row)->data(Qt::UserRole).toInt() == tab::kAbout && sidebar->item(row)->flags()) {
      sidebar->setCurrentRow(row);
    }
  }
  EXPECT_EQ(shell.tabs.selectedTab(), tab::kAbout);
  shell.tabs.setSelectedTab(12);
  EXPECT_EQ(sidebar->currentItem(), nullptr);
  EXPECT_EQ(shell.tabs.selectedTab(), 12);
}

TEST(Widgets, QuitFromTheMenuAndToastCardDismissesOnClick) {
  Shell shell;
  QSignalSpy quit(&shell.window, &MainWindow::quitRequested);
  auto* action = shell.window.findChild<QAction*>("quitAction");
  ASSERT_TRUE(action);
  action->trigger();
  EXPECT_EQ(quit.count(), 1);
  shell.window.show();
  shell.toasts.show(Toast(Toast::Style::success, QStringLiteral("Imported")));
  auto* host = shell.window.findChild<QWidget*>("toastHost");
  ASSERT_TRUE(host && host->isVisible());
  QTest::mouseClick(host, Qt::LeftButton);
  EXPECT_FALSE(shell.toasts.current());
  EXPECT_FALSE(host->isVisible());
}

// A pushed page that is done goes back to the page it was pushed over; the
// main window stays open. A page's rebuild waits while a menu is open.
TEST(Widgets, PushedPagesGoBackAndRebuildsWaitForAnOpenMenu) {
  Shell shell;
  shell.window.show();
  auto* page = new QWidget;
  shell.window.pushPage(page, QStringLiteral("Receive a Server"));
  ASSERT_EQ(shell.window.pushedPage(), page);
  leavePage(page);
  EXPECT_EQ(shell.window.pushedPage(), nullptr);
  EXPECT_TRUE(shell.window.isVisible());

  QWidget host;
  host.show();
  QMenu menu(&host);
  menu.addAction(QStringLiteral("Edit Group\u2026"));
  menu.popup(host.mapToGlobal(QPoint(4, 4)));
  ASSERT_TRUE(vindle::testing::settle([&] { return QApplication::activePopupWidget() == &menu; }, std::chrono::seconds(5)));
  int builds = 0;
  rebuildWhenUncovered(&host, [&] { ++builds; });
  rebuildWhenUncovered(&host, [&] { ++builds; });  // two changes, one rebuild
  QTest::qWait(400);
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(menu.isVisible());
  menu.close();
  EXPECT_TRUE(vindle::testing::settle([&] { return builds == 1; }, std::chrono::seconds(5)));
  rebuildWhenUncovered(&host, [&] { ++builds; });  // nothing open: at once
  EXPECT_EQ(builds, 2);
}

// The import sheet's "Curated Rules" row pushes the three curated files; a
// pick puts that file's address into the link field and returns to the form
// without importing, and Back returns without touching the field.
TEST(Widgets, ImportSheetCuratedRulesFillTheLinkFieldOnly) {
  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  testing::FakeProfileService service;
  ProfileImportSheet sheet(service, toasts);
  sheet.show();
  auto* link = sheet.findChild<QLineEdit*>(QStringLiteral("subscriptionLink"));
  ASSERT_TRUE(link);
  const auto& offered = curatedRules();
  ASSERT_EQ(offered.size(), 3u);
  const struct {
    const char* name;
    const char* row;  // empty: Back
  } cases[] = {{"back", ""}, {"second row", "curated.1"}, {"third row", "curated.2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sheet.model().setLink(QString());
    sheet.findChild<QAbstractButton*>(QStringLiteral("openCuratedRules"))->click();
    auto* page = sheet.curatedRulesPage();
    ASSERT_TRUE(page && page->isVisible());
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Curated Rules"));
    const auto rows = page->findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^curated\\.\\d$")));
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(offered.size()));
    const QString row = QString::fromLatin1(c.row);
    page->findChild<QPushButton*>(row.isEmpty() ? QStringLiteral("curatedRulesBack") : row)->click();
    EXPECT_EQ(sheet.curatedRulesPage(), nullptr);
    EXPECT_TRUE(link->isVisible());
    EXPECT_EQ(link->text(), row.isEmpty() ? QString() : offered[static_cast<size_t>(row.back().digitValue())].url);
    EXPECT_TRUE(service.imports.empty());
  }
}

// The curated rules page on its own: a pick calls back once with the row's
// name and address, then closes the page; leaving it calls nothing.
TEST(Widgets, CuratedRulesPagePickCallsBackOnceThenCloses) {
  std::vector<std::pair<QString, QString>> picks;
  {
    CuratedRulesPage page([&](const QString& name, const QString& url) { picks.emplace_back(name, url); });
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.findChild<QPushButton*>(QStringLiteral("curated.1"))->click();
    EXPECT_FALSE(page.isVisible());
  }
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].first, QStringLiteral("General Proxy & Ad Block"));
  EXPECT_EQ(picks[0].second, curatedRules()[1].url);
  {
    CuratedRulesPage page([&](const QString& name, const QString& url) { picks.emplace_back(name, url); });
    page.show();
    page.close();
  }
  EXPECT_EQ(picks.size(), 1u);
}

// Linux-shaped menus, each title with a mnemonic; Edit's commands reach the
// focused field; Find brings the server search.
TEST(Widgets, MenusInLinuxShapeWithMnemonicsAndTheirCommands) {
  Shell shell;
  QStringList titles;
  for (QAction* menu : shell.window.menuBar()->actions()) titles << menu->text();
  EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Connection", "&Help"}));
  for (const char* name : {"addServerAction", "quitAction", "cutAction", "copyAction", "pasteAction", "deleteAction",
                           "findAction", "settingsAction", "sidebarAction", "connectAction", "aboutAction"}) {
    auto* action = shell.window.findChild<QAction*>(name);
    ASSERT_TRUE(action) << name;
    EXPECT_TRUE(action->text().contains('&')) << name << " has no mnemonic";
  }
  EXPECT_EQ(shell.window.findChild<QAction*>("findAction")->shortcut(), QKeySequence(QKeySequence::Find));

  shell.window.setPageFactory(tab::kServers, [](QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* search = new QLineEdit(page);
    search->setObjectName("serverSearch");
    search->setText("tokyo");
    return page;
  });
  shell.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&shell.window));
  shell.window.findChild<QAction*>("findAction")->trigger();
  EXPECT_EQ(shell.tabs.selectedTab(), tab::kServers);
  auto* search = shell.window.page(tab::kServers)->findChild<QLineEdit*>("serverSearch");
  EXPECT_TRUE(search->hasFocus());
  EXPECT_EQ(search->selectedText(), "tokyo");
  QGuiApplication::clipboard()->setText("pasted");
  search->deselect();
  search->end(false);
  shell.window.findChild<QAction*>("pasteAction")->trigger();
  EXPECT_EQ(search->text(), "tokyopasted");
  // Only built pages are offered in View.
  EXPECT_TRUE(shell.window.findChild<QAction*>(QStringLiteral("viewTab%1").arg(tab::kServers)));
  EXPECT_FALSE(shell.window.findChild<QAction*>(QStringLiteral("viewTab%1").arg(tab::kShield)));
  // A title's own "&" shows as written ("Data & Privacy", its D the mark).
  shell.window.setPageFactory(tab::kDataPrivacy, [](QWidget* parent) { return new QWidget(parent); });
  auto* data = shell.window.findChild<QAction*>(QStringLiteral("viewTab%1").arg(tab::kDataPrivacy));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->text(), "&Data && Privacy");
  EXPECT_EQ(QAction(data->text()).iconText(), "Data & Privacy");
}

// The window comes back where it was; a first start centres it on the
// screen; secondary windows open centred over it and wholly on the screen.
// A title with an ampersand shows it: it is not taken as a mnemonic mark.
TEST(Widgets, SettingsWindowLinksShowTheirTitlesAsWritten) {
  testing::MemoryPreferences preferences;
  ThemeManager theme(preferences);
  SettingsWindowServices services;
  services.has = [](const QString&) { return true; };
  services.open = [](const QString&) {};
  SettingsWindow settings(theme, services);
  auto* data = settings.findChild<QPushButton*>(QStringLiteral("advanced_dataHome"));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), QStringLiteral("Data && Storage"));  // drawn as "Data & Storage"
}

// The decryption hosts save at every change; a change the store does not
// take shows the note that says so, and the next one stored hides it.
TEST(Widgets, SettingsWindowTellsADecryptionChangeThatWasNotSaved) {
  testing::MemoryPreferences preferences;
  ThemeManager theme(preferences);
  SettingsWindowServices services;
  services.has = [](const QString&) { return true; };
  services.open = [](const QString&) {};
  services.loadDecryption = [] { return std::optional(SettingsWindowServices::Decryption{true, {}}); };
  bool refuses = true;
  std::vector<bool> saved;
  services.saveDecryption = [&](const SettingsWindowServices::Decryption& value) {
    if (refuses) return false;
    saved.push_back(value.enabled);
    return true;
  };
  SettingsWindow settings(theme, services);
  auto* enabled = settings.findChild<QCheckBox*>(QStringLiteral("decryptionEnabled"));
  auto* note = settings.findChild<QLabel*>(QStringLiteral("decryptionNotSaved"));
  ASSERT_TRUE(enabled && note);
  EXPECT_TRUE(note->isHidden());
  enabled->setChecked(false);
  EXPECT_FALSE(note->isHidden());
  EXPECT_TRUE(saved.empty());
  refuses = false;
  enabled->setChecked(true);
  EXPECT_TRUE(note->isHidden());
  EXPECT_EQ(saved, std::vector<bool>{true});
}

TEST(Widgets, WindowGeometryIsRememberedAndWindowsAreCentred) {
  testing::ShellModels m;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  {
    MainWindow window{m.tabs, m.commands, m.footer, m.toasts};
    EXPECT_TRUE(screen.contains(window.frameGeometry())) << "partly off the screen";
    window.show();
    window.setGeometry(QRect(screen.topLeft() + QPoint(20, 30), QSize(730, 490)));
    window.hide();
  }
  MainWindow again{m.tabs, m.commands, m.footer, m.toasts};
  EXPECT_EQ(again.size(), QSize(730, 490));
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));

  QWidget secondary(nullptr, Qt::Window);
  secondary.resize(screen.width() + 400, 300);  // larger than the screen
  placeOnScreen(&secondary, &again);
  EXPECT_TRUE(screen.contains(secondary.frameGeometry()));
  QWidget small(nullptr, Qt::Window);
  small.resize(200, 100);
  placeOnScreen(&small, &again);
  EXPECT_LE((small.frameGeometry().center() - again.frameGeometry().center()).manhattanLength(), 4);
}

// A window and its frame fit the screen's free area: a 980x640 window with a
// title bar on a 980x640 screen loses the title bar's height, a window never
// leaves the screen, and one centred over another stays within the screen.
TEST(Widgets, WindowsFitTheScreenWithTheirFrame) {
  const QRect screen(0, 0, 980, 640);
  const QMargins titled(1, 24, 1, 1);
  struct Case {
    const char* name;
    QRect client;
    QSize minimum;
    QMargins frame;
    QRect available;
    std::optional<QPoint> centre;
    QRect placed;
  } cases[] = {
      {"first start on a small screen", {0, 0, 980, 640}, {720, 480}, titled, screen, std::nullopt, {1, 24, 978, 615}},
      {"fits as it is", {100, 100, 500, 300}, {0, 0}, titled, screen, std::nullopt, {100, 100, 500, 300}},
      {"off the right and bottom", {700, 500, 400, 300}, {0, 0}, {}, screen, std::nullopt, {580, 340, 400, 300}},
      {"off the top left", {-50, -20, 300, 200}, {0, 0}, titled, screen, std::nullopt, {1, 24, 300, 200}},
      {"below a panel", {0, 0, 980, 640}, {0, 0}, titled, {0, 30, 980, 610}, std::nullopt, {1, 54, 978, 585}},
      {"minimum larger than the screen", {0, 0, 1200, 900}, {1100, 800}, {}, screen, std::nullopt, {0, 0, 980, 640}},
      {"centred over the main window", {0, 0, 200, 100}, {0, 0}, {}, screen, QPoint(490, 320), {391, 271, 200, 100}},
      {"tall window centred", {0, 0, 560, 760}, {0, 0}, titled, screen, QPoint(490, 320), {211, 24, 560, 615}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitOnScreen(c.client, c.minimum, c.frame, c.available, c.centre), c.placed) << c.name;
  }
}

// A secondary window without a parent (a profile's detail) opens centred over
// the main window and wholly on the screen, however tall it asks to be.
TEST(Widgets, SecondaryWindowsOpenCentredOverTheMainWindow) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget main;
  main.resize(600, 400);
  main.move(screen.topLeft() + QPoint(20, 20));
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  placeSecondaryWindows(&main);
  QWidget tall(nullptr, Qt::Window);
  tall.resize(300, screen.height() + 160);
  tall.setMinimumHeight(screen.height() + 100);  // as a tall page's layout asks
  tall.show();
  EXPECT_TRUE(screen.contains(tall.frameGeometry())) << "partly off the screen";
  QWidget small(nullptr, Qt::Window);
  small.resize(200, 100);
  small.show();
  EXPECT_LE((small.frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 4);
  // A window that bypasses the window manager (the tray icon's, docked in an
  // XEmbed tray's slot at a place relative to the slot) stays where it is put.
  QWidget docked(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
  const QRect slot(screen.right() - 10, screen.bottom() - 10, 22, 22);  // partly off the screen
  docked.setGeometry(slot);
  docked.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(docked.geometry(), slot);
  // A message box lays itself out as it shows (its text wrapped): it ends
  // centred over its window all the same.
  QMessageBox box(QMessageBox::Question, QStringLiteral("Quit?"),
                  QStringLiteral("The tunnel is still up. It keeps carrying this computer's traffic after the program "
                                 "quits, until you disconnect it from the program or the terminal."),
                  QMessageBox::Ok | QMessageBox::Cancel, &main);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  EXPECT_LE((box.frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 4)
      << box.frameGeometry().x() << "," << box.frameGeometry().y() << " " << box.width() << "x" << box.height();
}

// About names the program's version, as the build states it.
TEST(Widgets, AboutShowsTheVersion) {
  AboutPage about(AppLinks{}, {});
  auto* version = about.findChild<QLabel*>("aboutVersion");
  ASSERT_TRUE(version);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+")).match(appVersion()).hasMatch())
      << appVersion().toStdString();
  EXPECT_EQ(version->text(), "Version " + appVersion());
}

// The program lists only the screens it has: a tab without a page has no
// row, and asking for it brings the first screen.
TEST(Widgets, ScreensNotBuiltHaveNoRow) {
  Shell shell;
  shell.window.setPageFactory(tab::kConnect, [](QWidget* parent) { return new QWidget(parent); });
  shell.window.setPageFactory(tab::kAbout, [](QWidget* parent) { return new QWidget(parent); });
  shell.window.setShowUnbuiltTabs(false);
  auto* sidebar = shell.window.findChild<QListWidget*>("sidebar");
  QList<int> rows;
  for (int row = 0; row < sidebar->count(); ++row) {
    if (sidebar->item(row)->flags() & Qt::ItemIsSelectable) rows << sidebar->item(row)->data(Qt::UserRole).toInt();
  }
  EXPECT_EQ(rows, (QList<int>{tab::kConnect, tab::kAbout}));
  shell.tabs.setSelectedTab(tab::kShield);
  EXPECT_EQ(shell.tabs.selectedTab(), tab::kConnect);
  shell.tabs.setSelectedTab(tab::kAbout);
  EXPECT_EQ(shell.tabs.selectedTab(), tab::kAbout);
}

// The program registers its pages one after another at start: each page is
// built once, when it is first wanted, however many registrations follow;
// a factory set again rebuilds its own page and no other.
TEST(Widgets, EachPageIsBuiltOnceWhenFirstWanted) {
  Shell shell;
  std::map<int, int> built;
  auto counting = [&built](int tab, const char* name) {
    return [&built, tab, name](QWidget* parent) {
      ++built[tab];
      auto* page = new QWidget(parent);
      page->setObjectName(QString::fromLatin1(name));
      return page;
    };
  };
  const std::vector<int> tabs{tab::kConnect, tab::kRouting, tab::kServers, tab::kSettings,
                              tab::kDataPrivacy, tab::kAccount, tab::kAbout, tab::kMore};
  shell.window.setShowUnbuiltTabs(false);
  for (int tab : tabs) shell.window.setPageFactory(tab, counting(tab, "first"));
  auto* cover = new QWidget(&shell.window);
  shell.window.resize(800, 600);
  cover->setGeometry(shell.window.rect());
  shell.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell.window));
  auto* detail = shell.window.findChild<QStackedWidget*>(QStringLiteral("detail"));
  EXPECT_EQ(built, (std::map<int, int>{{tab::kConnect, 1}})) << "pages nobody looked at were built";

  shell.tabs.setSelectedTab(tab::kServers);
  shell.tabs.setSelectedTab(tab::kConnect);
  shell.tabs.setSelectedTab(tab::kServers);
  EXPECT_EQ(built, (std::map<int, int>{{tab::kConnect, 1}, {tab::kServers, 1}}));
  EXPECT_EQ(detail->currentWidget(), shell.window.page(tab::kServers));
  // A page built while a cover lies over the window stays under it.
  QWidget* seen = shell.window.childAt(shell.window.rect().center());
  while (seen && seen != cover) seen = seen->parentWidget();
  EXPECT_EQ(seen, cover) << "the page built late lies over the cover";
  delete cover;

  // Asked for by code (Find, a test): built then, once.
  ASSERT_NE(shell.window.page(tab::kAbout), nullptr);
  ASSERT_NE(shell.window.page(tab::kAbout), nullptr);
  EXPECT_EQ(built[tab::kAbout], 1);

  // A new factory for the tab on screen: its page alone is built again and shows.
  const auto before = built;
  shell.window.setPageFactory(tab::kServers, counting(tab::kServers, "second"));
  detail = shell.window.findChild<QStackedWidget*>(QStringLiteral("detail"));
  auto expected = before;
  ++expected[tab::kServers];
  EXPECT_EQ(built, expected);
  EXPECT_EQ(detail->currentWidget()->objectName(), QStringLiteral("second"));
  EXPECT_EQ(shell.window.page(tab::kServers), detail->currentWidget());
  EXPECT_EQ(detail->findChildren<QWidget*>(QStringLiteral("first"), Qt::FindDirectChildrenOnly).size(), 2)
      << "the replaced page stays behind";
}

// A window drawn into a picture without ever being shown (the gallery) holds
// its page too.
TEST(Widgets, AWindowDrawnWithoutShowingHoldsItsPage) {
  Shell shell;
  shell.window.setPageFactory(tab::kConnect, [](QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("connectPage"));
    return page;
  });
  shell.window.resize(800, 600);
  EXPECT_FALSE(shell.window.grab().isNull());
  auto* detail = shell.window.findChild<QStackedWidget*>(QStringLiteral("detail"));
  EXPECT_EQ(detail->currentWidget()->objectName(), QStringLiteral("connectPage"));
}

// Toasts sit below the menu bar, and over a dialog that is open.
TEST(Widgets, ToastsBelowTheMenuBarAndAboveAnOpenDialog) {
  Shell shell;
  shell.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell.window));
  shell.toasts.show(Toast(Toast::Style::success, QStringLiteral("Imported")));
  auto* host = shell.window.findChild<QWidget*>("toastHost");
  ASSERT_TRUE(host && host->isVisible());
  EXPECT_GT(host->geometry().top(), shell.window.menuBar()->geometry().bottom());
  shell.toasts.dismiss();

  auto* dialog = new QDialog(&shell.window);
  dialog->resize(400, 300);
  dialog->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  shell.toasts.show(Toast(Toast::Style::error, QStringLiteral("Import failed")));
  ASSERT_TRUE(host->isVisible());
  EXPECT_EQ(host->window(), dialog) << "a toast behind the dialog is never seen";
  dialog->close();
  delete dialog;
  ASSERT_EQ(host->window(), &shell.window);
  EXPECT_TRUE(host->isVisible());
  EXPECT_EQ(shell.window.findChildren<QWidget*>("toastHost").size(), 1);
}

// Every symbol the screens name is the program's own drawing, never the
// stand-in disc: the sidebar's, the add sheet's, the routing sheet's, the
// DNS presets', the toasts' and the editor's.
TEST(Symbols, TheScreensSymbolsAreShipped) {
  QStringList names;
  for (const auto& entry : sidebarEntries()) names << entry.symbol;
  names << "doc.on.clipboard.fill" << "doc.on.clipboard" << "qrcode.viewfinder" << "square.and.pencil"
        << "icloud.and.arrow.down" << "doc.text.magnifyingglass" << "lock.shield.fill"
        << "arrow.uturn.forward.circle.fill" << "checkmark.circle" << "network" << "checkmark.circle.fill"
        << "exclamationmark.triangle.fill" << "xmark.octagon.fill" << "info.circle.fill" << "eye" << "eye.slash"
        << "arrow.triangle.2.circlepath" << "chevron.right" << "bolt.shield.fill" << "trash.fill" << "plus"
        << "module.fill";  // the Shield hub's and the settings search's Modules row
  for (const QString& name : names) {
    EXPECT_TRUE(isShippedSymbol(name)) << name.toStdString();
    QImage drawn = symbolIcon(name, QColor(Qt::black), 48).pixmap(48, 48).toImage();
    int opaque = 0;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) opaque += qAlpha(drawn.pixel(x, y)) > 128;
    }
    EXPECT_GT(opaque, 20) << name.toStdString() << " draws nothing";
  }
  EXPECT_FALSE(applicationIcon().isNull());
}

// A theme switch at run time: the window's pages are built again with the
// new palette (style sheets of the old one never stay).
TEST(Widgets, ASwitchOfThemeRebuildsThePagesInTheNewColours) {
  auto& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
  applyScheme(application, ColourScheme::light);
  Shell shell;
  int built = 0;
  shell.window.setPageFactory(tab::kConnect, [&built](QWidget* parent) {
    ++built;
    return new QWidget(parent);
  });
  shell.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell.window));
  const int before = built;
  auto headingColour = [&] {
    auto* sidebar = shell.window.findChild<QListWidget*>("sidebar");
    for (int row = 0; row < sidebar->count(); ++row) {
      if (!(sidebar->item(row)->flags() & Qt::ItemIsSelectable)) return sidebar->item(row)->foreground().color();
    }
    return QColor();
  };
  EXPECT_EQ(headingColour(), tokenColour(ColourToken::textSecondary, ColourScheme::light));
  applyScheme(application, ColourScheme::dark);
  ASSERT_TRUE(QTest::qWaitFor([&] { return built > before; }, 30000));
  EXPECT_EQ(headingColour(), tokenColour(ColourToken::textSecondary, ColourScheme::dark));
  EXPECT_EQ(shell.window.findChildren<QListWidget*>("sidebar").size(), 1);
  // An open dialog of a page holds the rebuild back until it closes.
  auto* dialog = new QDialog(shell.window.page(tab::kConnect));
  dialog->open();
  const int during = built;
  applyScheme(application, ColourScheme::light);
  QTest::qWait(50);
  EXPECT_EQ(built, during) << "the open dialog would be taken away";
  dialog->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return built > during; }, 30000));
  EXPECT_EQ(headingColour(), tokenColour(ColourToken::textSecondary, ColourScheme::light));
}

// The tray's menu ends with Quit, which asks the owner to quit once the
// menu has closed.
TEST(Tray, TheMenusQuitAsksToQuit) {
  testing::FakeConnection connection;
  testing::FakeServerStore store;
  testing::FakeScheduler clock;
  TrayModel model(connection, store, clock);
  TrayController tray(model, false);
  QSignalSpy quit(&tray, &TrayController::quitRequested);
  QSignalSpy show(&tray, &TrayController::showRequested);
  tray.rebuildMenu();
  auto actions = tray.menu().actions();
  ASSERT_FALSE(actions.isEmpty());
  EXPECT_EQ(actions.back()->objectName(), "trayQuit");
  EXPECT_EQ(actions.back()->text(), "Quit Vindle Proxy");
  actions.back()->trigger();
  EXPECT_TRUE(quit.wait(30000));
  EXPECT_EQ(quit.count(), 1);
  tray.menu().findChild<QAction*>("trayShow")->trigger();
  EXPECT_EQ(show.count(), 1);
  tray.menu().findChild<QAction*>("trayToggle")->trigger();
  EXPECT_EQ(connection.calls, std::vector<QString>{"toggle"});
}

TEST(Widgets, SettingsAppearanceWritesTheTheme) {
  testing::MemoryPreferences preferences;
  ThemeManager theme(preferences);
  SettingsWindow settings(theme);
  auto* box = settings.findChild<QComboBox*>("appearanceMode");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->currentData().toString(), "System");
  box->setCurrentIndex(box->findData("Dark"));
  emit box->activated(box->currentIndex());
  EXPECT_EQ(preferences.string("appThemeMode"), QStringLiteral("Dark"));
  theme.setMode(ThemeMode::light);
  EXPECT_EQ(box->currentData().toString(), "Light");
}

// Both schemes' palettes: every text pair reaches 4.5:1 and the selection
// (the sidebar's selected row) reads on its accent.
TEST(Widgets, PaletteTextPairsReachTheirContrastInBothSchemes) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_TRUE(app);
  const ColourScheme before = currentScheme();
  for (ColourScheme scheme : {ColourScheme::light, ColourScheme::dark}) {
    applyScheme(*app, scheme);
    const QPalette p = QApplication::palette();
    struct Pair {
      const char* name;
      QPalette::ColorRole text, background;
      double least;
    } pairs[] = {
        {"window text", QPalette::WindowText, QPalette::Window, 4.5},
        {"field text", QPalette::Text, QPalette::Base, 4.5},
        {"button text", QPalette::ButtonText, QPalette::Button, 4.5},
        {"selected row", QPalette::HighlightedText, QPalette::Highlight, 4.5},
        {"tool tip", QPalette::ToolTipText, QPalette::ToolTipBase, 4.5},
        {"placeholder", QPalette::PlaceholderText, QPalette::Base, 3.0},
        {"link (an indicator's colour)", QPalette::Link, QPalette::Window, 3.0},
        // What the style draws indicators with (app_style.cc).
        {"indicator outline on the window", QPalette::PlaceholderText, QPalette::Window, 3.0},
        {"indicator outline on a field", QPalette::PlaceholderText, QPalette::Base, 3.0},
        {"checked indicator on the window", QPalette::Highlight, QPalette::Window, 3.0},
        {"checked indicator on a field", QPalette::Highlight, QPalette::Base, 3.0},
        {"check mark on a checked indicator", QPalette::HighlightedText, QPalette::Highlight, 3.0},
    };
    for (const auto& pair : pairs) {
      EXPECT_GE(contrastRatio(p.color(pair.text), p.color(pair.background)), pair.least)
          << pair.name << (scheme == ColourScheme::dark ? " (dark)" : " (light)");
    }
  }
  applyScheme(*app, before);
  EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
  EXPECT_EQ(readableOn(QColor(0xFF, 0xD6, 0x0A)), QColor(0x11, 0x11, 0x11));  // a light accent: dark text
  EXPECT_EQ(readableOn(QColor(0x1D, 0x4E, 0xD8)), QColor(Qt::white));
}

// The indicators as the style really draws them, in both schemes: an
// unchecked check box's or radio button's outline reaches 3:1 on the window;
// a checked one's fill reaches 3:1 on the window and its mark 3:1 on the
// fill; a menu's check mark reaches 3:1 on its row, selected or not.
namespace {
// The strongest contrast against `against` of any pixel of `image` in `area`.
double strongestContrast(const QImage& image, const QRect& area, const QColor& against) {
  double best = 1.0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      best = std::max(best, contrastRatio(image.pixelColor(x, y), against));
    }
  }
  return best;
}
bool holdsColour(const QImage& image, const QRect& area, const QColor& colour) {
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) <= 24) {
        return true;
      }
    }
  }
  return false;
}
// The middle of an indicator: where its mark is, inside its outline.
QRect middleOf(const QRect& r) {
  return QRect(r.x() + r.width() * 3 / 10, r.y() + r.height() * 3 / 10, r.width() * 2 / 5, r.height() * 2 / 5);
}
}  // namespace

TEST(Widgets, IndicatorsAsDrawnReachTheirContrastInBothSchemes) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_TRUE(app);
  const ColourScheme before = currentScheme();
  for (ColourScheme scheme : {ColourScheme::light, ColourScheme::dark}) {
    applyScheme(*app, scheme);
    const char* schemeName = scheme == ColourScheme::dark ? " (dark)" : " (light)";
    const QPalette p = QApplication::palette();
    const QColor window = p.color(QPalette::Window), fill = p.color(QPalette::Highlight);
    struct Case {
      const char* name;
      bool radio, checked;
    } cases[] = {
        {"check box", false, false},
        {"checked check box", false, true},
        {"radio button", true, false},
        {"checked radio button", true, true},
    };
    for (const Case& c : cases) {
      QWidget holder;
      holder.setAutoFillBackground(true);
      QVBoxLayout layout(&holder);
      QAbstractButton* button = c.radio ? static_cast<QAbstractButton*>(new QRadioButton(QStringLiteral("Option")))
                                        : new QCheckBox(QStringLiteral("Option"));
      layout.addWidget(button);
      button->setChecked(c.checked);
      holder.resize(200, 60);
      holder.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
      const QImage image = holder.grab().toImage();
      QStyleOptionButton option;
      option.initFrom(button);
      const QStyle::SubElement element = c.radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator;
      const QRect indicator = button->style()->subElementRect(element, &option, button).translated(button->pos());
      ASSERT_TRUE(indicator.isValid()) << c.name;
      EXPECT_GE(strongestContrast(image, indicator, window), 3.0) << c.name << " on the window" << schemeName;
      if (c.checked) {
        EXPECT_TRUE(holdsColour(image, indicator, fill)) << c.name << " is filled" << schemeName;
        EXPECT_GE(strongestContrast(image, middleOf(indicator), fill), 3.0) << c.name << "'s mark" << schemeName;
      }
    }
    for (bool selected : {false, true}) {
      QMenu menu;
      QAction* unchecked = menu.addAction(QStringLiteral("Another entry"));
      unchecked->setCheckable(true);
      QAction* option = menu.addAction(QStringLiteral("Option"));
      option->setCheckable(true);
      option->setChecked(true);
      menu.popup(QPoint(0, 0));
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
      if (selected) menu.setActiveAction(option);
      const QImage image = menu.grab().toImage();
      // The check column: the row's first square, left of its text, inside
      // the menu's frame.
      auto checkColumn = [&](QAction* action) {
        const QRect row = menu.actionGeometry(action);
        return QRect(row.left() + 3, row.top() + 1, std::min(row.height(), 22) - 3, row.height() - 2);
      };
      auto rowColour = [&](QAction* action) {
        const QRect row = menu.actionGeometry(action);
        return image.pixelColor(row.right() - 2, row.center().y());
      };
      EXPECT_GE(strongestContrast(image, checkColumn(option), rowColour(option)), 3.0)
          << "menu check mark" << (selected ? " on a selected row" : "") << schemeName;
      // The column holds the mark alone: an unchecked entry's is empty.
      EXPECT_LT(strongestContrast(image, checkColumn(unchecked), rowColour(unchecked)), 1.5)
          << "an unchecked menu entry" << schemeName;
      menu.close();
    }
  }
  applyScheme(*app, before);
}

// The receive page's card holds its PIN and its code whole, never squeezed:
// on the page a 1300x820 window gives it, all of the code is in view; on the
// smallest window the page scrolls instead.
TEST(Widgets, NearbyReceiveCodeFitsItsCard) {
  struct Case {
    const char* name;
    QSize page;
    bool codeInView;
  } cases[] = {
      {"a 1300x820 window", {1020, 730}, true},
      {"a 980x640 window", {700, 550}, false},
  };
  for (const Case& c : cases) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new NearbyReceivePage(std::make_unique<vindle::testing::FakeNearbyTransfer>(), {});
    layout->addWidget(page);
    host.setFixedSize(c.page);  // as the window's detail area is, whatever the page asks
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QCoreApplication::processEvents();
    auto* card = page->findChild<QWidget*>(QStringLiteral("pinCard"));
    auto* code = page->findChild<QLabel*>(QStringLiteral("nearbyQr"));
    ASSERT_TRUE(card && code) << c.name;
    ASSERT_TRUE(code->isVisible()) << c.name;
    EXPECT_GE(card->height(), card->minimumSizeHint().height()) << c.name;
    EXPECT_TRUE(card->rect().contains(QRect(code->mapTo(card, QPoint(0, 0)), code->size()))) << c.name;
    if (c.codeInView) EXPECT_EQ(code->visibleRegion().boundingRect(), code->rect()) << c.name;
    auto* caption = page->findChild<QLabel*>(QStringLiteral("nearbyQrCaption"));
    ASSERT_TRUE(caption) << c.name;
    EXPECT_GE(caption->height(), caption->heightForWidth(caption->width())) << c.name << ": the code's caption is cut";
    EXPECT_TRUE(card->rect().contains(QRect(caption->mapTo(card, QPoint(0, 0)), caption->size()))) << c.name;
    auto* cancel = page->findChild<QPushButton*>(QStringLiteral("nearbyBottom"));
    ASSERT_TRUE(cancel) << c.name;
    EXPECT_EQ(cancel->visibleRegion().boundingRect(), cancel->rect()) << c.name << ": Cancel in view";
  }
}

// Escape and Ctrl+W close the settings window.
TEST(Widgets, SettingsWindowClosesWithEscapeAndCtrlW) {
  testing::MemoryPreferences preferences;
  ThemeManager theme(preferences);
  SettingsWindow settings(theme);
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    QTest::keySequence(&settings, key);
    EXPECT_TRUE(vindle::testing::settle([&] { return !settings.isVisible(); }, std::chrono::seconds(3)))
        << key.toString().toStdString();
  }
}

TEST(Widgets, ConnectionMenuFollowsTheControllerAndDrivesIt) {
  Shell shell;
  auto* connect = shell.window.findChild<QAction*>("connectAction");
  auto* proxy = shell.window.findChild<QAction*>("routingProxy");
  auto* config = shell.window.findChild<QAction*>("routingConfig");
  ASSERT_TRUE(connect && proxy && config);
  EXPECT_EQ(connect->text(), "&Connect");
  EXPECT_TRUE(config->isChecked());
  shell.connection.publish(ConnectionStatus::connecting);
  EXPECT_EQ(connect->text(), "&Connect");
  shell.connection.publish(ConnectionStatus::connected, false, QStringLiteral("lab"));
  EXPECT_EQ(connect->text(), "Dis&connect");
  connect->trigger();
  proxy->trigger();
  EXPECT_EQ(shell.connection.calls, std::vector<QString>({"toggle", "routing:1"}));
  EXPECT_TRUE(proxy->isChecked());
  shell.window.findChild<QAction*>("addServerAction")->trigger();
  EXPECT_EQ(shell.tabs.selectedTab(), tab::kServers);
  EXPECT_TRUE(shell.commands.takeAddServerRequest());
  EXPECT_FALSE(shell.commands.pendingAddServerRequest());
}

TEST(Widgets, ConnectButtonLabelsAndRoundHitArea) {
  ConnectButton button(nullptr, [] { return 0.0; });
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(4, 4));  // a square corner
  EXPECT_EQ(clicked.count(), 0);
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(110, 110));
  EXPECT_EQ(clicked.count(), 1);
  const std::pair<ConnectButton::State, const char*> labels[] = {
      {ConnectButton::State::disconnected, "Connect VPN"},
      {ConnectButton::State::connecting, "Connecting"},
      {ConnectButton::State::connected, "Disconnect VPN"}};
  for (const auto& [state, label] : labels) {
    button.setState(state);
    EXPECT_EQ(button.accessibleName(), label);
  }
  EXPECT_EQ(button.accessibleDescription(), "Press Space or click to disconnect");
}

TEST(Platform, ClipboardAndForwardedRequests) {
  DesktopClipboard clipboard;
  clipboard.setText(QStringLiteral("ss://example"));
  EXPECT_EQ(clipboard.text(), QStringLiteral("ss://example"));
  EXPECT_TRUE(clipboard.hasText());
  clipboard.setText(std::nullopt);
  EXPECT_FALSE(clipboard.hasText());
  EXPECT_EQ(forwardedRequests({"app"}), QStringList({"show"}));
  EXPECT_EQ(forwardedRequests({"app", "connect", "--bogus", "vindle://x"}), QStringList({"connect"}));
}

TEST(Sounds, ControllerSoundsMapToSoundThemeEvents) {
  const std::pair<const char*, const char*> cases[] = {{"vpn_connected", "service-login"},
                                                       {"vpn_disconnected", "service-logout"},
                                                       {"connect_failed", "dialog-error"},
                                                       {"other", "message"}};
  for (const auto& [name, event] : cases) EXPECT_EQ(soundEventFor(QString::fromLatin1(name)), event) << name;
}

TEST(Rows, SymbolColumnLinesUpTitlesAndToggleWrites) {
  QWidget list;
  auto* layout = new QVBoxLayout(&list);
  auto* plain = new ValueRow(QStringLiteral("Version"), QStringLiteral("1.0"));
  auto* withSymbol = new ValueRow(QStringLiteral("Resolver"), QStringLiteral("DoH"), QStringLiteral("info.circle"));
  auto* toggle = new ToggleRow(QStringLiteral("Block QUIC"), false);
  layout->addWidget(plain);
  layout->addWidget(withSymbol);
  layout->addWidget(toggle);
  list.resize(400, 200);
  list.show();
  QCoreApplication::processEvents();
  auto x = [](QWidget* row) { return row->findChild<QLabel*>("rowTitle")->geometry().left(); };
  EXPECT_EQ(x(withSymbol) - x(plain), 36);  // a 24 px symbol column and 12 px spacing
  EXPECT_EQ(withSymbol->findChild<QLabel*>("rowValue")->text(), "DoH");
  QSignalSpy toggled(toggle, &ToggleRow::toggled);
  toggle->toggle()->click();
  ASSERT_EQ(toggled.count(), 1);
  EXPECT_TRUE(toggled.at(0).at(0).toBool());
}

TEST(Rows, DisclosureHeaderClickAnywhereTogglesAndCallerMaySet) {
  auto* content = new QLabel(QStringLiteral("inside"));
  DisclosureGroup group(QStringLiteral("Advanced"), content);
  group.resize(400, 200);
  group.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(content->isVisible());
  EXPECT_EQ(group.chevronSymbol(), "chevron.right");
  QSignalSpy changed(&group, &DisclosureGroup::expandedChanged);
  auto* header = group.findChild<QPushButton*>("disclosureHeader");
  ASSERT_TRUE(header);
  QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, header->height() / 2));  // the gap
  EXPECT_TRUE(content->isVisible());
  EXPECT_EQ(group.chevronSymbol(), "chevron.down");
  ASSERT_EQ(changed.count(), 1);
  group.setExpanded(false);  // the caller's own change
  EXPECT_FALSE(content->isVisible());
  EXPECT_EQ(changed.count(), 1);
}

TEST(Widgets, ALanguageChangeRebuildsEveryTextAndTheWritingDirection) {
  using Language = storage::L10n::Language;
  storage::StringTables tables = {
      {"de", {{"Quit Vindle Proxy", "Vindle Proxy beenden"}, {"Settings", "Einstellungen"}, {"Servers", "Server"}}},
      {"ar", {{"Settings", "\u0627\u0644\u0625\u0639\u062f\u0627\u062f\u0627\u062a"}}},
  };
  storage::L10n l10n(nullptr, tables, {"en-US"});
  // Windows hear of a new translator through posted events.
  auto choose = [&l10n](Language language) {
    l10n.setLanguage(language);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
  };
  StringTableTranslator translator([&l10n](std::string_view key) { return l10n.localized(key); });
  followInterfaceLanguage(l10n, translator);
  Shell shell;
  testing::MemoryPreferences preferences;
  ThemeManager theme(preferences);
  SettingsWindow settings(theme);
  // The text without its mnemonic mark.
  auto quitText = [&] { return shell.window.findChild<QAction*>("quitAction")->text().remove(QLatin1Char('&')); };
  EXPECT_EQ(quitText(), "Quit Vindle Proxy");

  choose(Language::german);
  EXPECT_EQ(quitText(), "Vindle Proxy beenden");
  EXPECT_EQ(settings.windowTitle(), "Einstellungen");
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
  // The rebuilt window still works: the sidebar drives the tabs.
  auto* sidebar = shell.window.findChild<QListWidget*>("sidebar");
  ASSERT_TRUE(sidebar);
  bool found = false;
  for (int row = 0; row < sidebar->count(); ++row) {
    if (sidebar->item(row)->text() == "Server") {
      sidebar->setCurrentRow(row);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(shell.tabs.selectedTab(), tab::kServers);
  EXPECT_EQ(shell.window.findChildren<QListWidget*>("sidebar").size(), 1);

  choose(Language::arabic);  // missing keys fall back to English
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(quitText(), "Quit Vindle Proxy");
  choose(Language::english);
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(settings.windowTitle(), "Settings");
}

TEST(Widgets, GlobeAnimatesOnlyWhileShownAndKeepsOneRoute) {
  double now = 0;
  GlobeView view(nullptr, [&now] { return now; });
  view.resize(200, 200);
  EXPECT_FALSE(view.animating());
  view.show();
  EXPECT_TRUE(view.animating());  // turning without a route
  globe::Route route{globe::countryCentre(QStringLiteral("GB")), globe::countryCentre(QStringLiteral("JP")), true};
  view.setRoute(route);
  now = 1.0;
  QPixmap frame = view.grab();  // paints the route at its second second
  EXPECT_FALSE(frame.isNull());
  route.to = globe::countryCentre(QStringLiteral("US"));
  view.setRoute(route);
  EXPECT_EQ(view.route(), route);
  view.hide();
  EXPECT_FALSE(view.animating());  // a hidden globe costs nothing
}

// The connect page over a rig's fakes, its frame clock standing still.
struct StillConnectPage : testing::ConnectRig {
  ConnectPage page{model, [] { return QStringLiteral("Off"); }, nullptr, [] { return 1.0; }};
};

// The Connect page's own controls show where the keyboard's focus is: each,
// reached with Tab, gains a frame that stands out from what it covered.
TEST(Widgets, ConnectPageControlsShowKeyboardFocus) {
  StillConnectPage fakes;
  ConnectPage& page = fakes.page;
  page.resize(980, 900);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  // Pixels of `after` that stand out from the same pixel of `before` (2:1).
  auto framePixels = [](const QImage& before, const QImage& after) {
    int count = 0;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y) {
      for (int x = 0; x < std::min(before.width(), after.width()); ++x) {
        if (contrastRatio(before.pixelColor(x, y), after.pixelColor(x, y)) >= 2.0) ++count;
      }
    }
    return count;
  };
  for (const char* name : {"routingChip", "connectButton", "serverCard"}) {
    auto* control = page.findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_TRUE(control) << name;
    ASSERT_TRUE(control->isVisible()) << name;
    if (QApplication::focusWidget()) QApplication::focusWidget()->clearFocus();
    ASSERT_FALSE(control->hasFocus()) << name;
    // As the page shows it, over what is behind it.
    auto picture = [&] { return page.grab(QRect(control->mapTo(&page, QPoint(0, 0)), control->size())).toImage(); };
    const QImage unfocused = picture();
    for (int tabs = 0; tabs < 40 && QApplication::focusWidget() != control; ++tabs) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &page, Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), control) << name << " is not reached with Tab";
    // A frame along the control's edge: at least its width's worth of pixels.
    EXPECT_GE(framePixels(unfocused, picture()), control->width()) << name;
  }
}

// The dashboard on the default 980x640 window shows the server card without
// scrolling (the globe smaller, the status line left to the pill); a tall
// window keeps the globe at full size.
TEST(Widgets, DashboardShowsTheServerCardOnTheDefaultWindow) {
  struct Case {
    const char* name;
    QSize page;  // the main window's detail area
    bool fullGlobe;
  } cases[] = {
      {"980x640", {700, 615}, false},
      {"1440x900", {1160, 875}, true},
  };
  for (const Case& c : cases) {
    StillConnectPage fakes;
    ConnectPage& page = fakes.page;
    page.setFixedSize(c.page);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QCoreApplication::processEvents();
    auto* card = page.findChild<QWidget*>(QStringLiteral("serverCard"));
    auto* globe = page.findChild<GlobeView*>(QStringLiteral("connectionGlobe"));
    ASSERT_TRUE(card && globe) << c.name;
    EXPECT_EQ(card->visibleRegion().boundingRect(), card->rect()) << c.name << ": the card is cut";
    EXPECT_GE(globe->width(), 120) << c.name;
    EXPECT_EQ(globe->width() == 220, c.fullGlobe) << c.name;
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("statusLine"))->isVisible(), c.fullGlobe) << c.name;
  }
}

TEST(Widgets, VerifyingBannerFollowsTheControllersCheck) {
  StillConnectPage fakes;
  testing::FakeConnection& connection = fakes.connection;
  ConnectPage& page = fakes.page;
  page.show();
  auto* banner = page.findChild<VerifyingBanner*>(QStringLiteral("verifyingBanner"));
  ASSERT_TRUE(banner);
  EXPECT_FALSE(banner->isVisible());
  connection.publish(ConnectionStatus::connecting, true);
  connection.verifying = true;
  connection.notify();
  EXPECT_TRUE(banner->isVisible());
  EXPECT_TRUE(banner->spinning());
  connection.verifying = false;
  connection.notify();
  EXPECT_FALSE(banner->isVisible());
  EXPECT_FALSE(banner->spinning());  // no timer left running
}

TEST(Widgets, CantConnectAlertShowsTheControllersErrorOnceUntilAnswered) {
  StillConnectPage fakes;
  testing::FakeConnection& connection = fakes.connection;
  ConnectPage& page = fakes.page;
  page.show();
  auto alerts = [&] { return page.findChildren<QMessageBox*>(); };
  connection.error = QStringLiteral("Couldn't start the VPN: <no helper>");
  connection.publish(ConnectionStatus::invalid);
  connection.notify();  // a second change while the alert is up opens no second one
  QCoreApplication::processEvents();
  ASSERT_EQ(alerts().size(), 1);
  QMessageBox* box = alerts().front();
  EXPECT_EQ(box->windowTitle(), QString::fromUtf8("Can\u2019t Connect"));
  EXPECT_TRUE(box->text().contains(QString::fromUtf8("Can\u2019t Connect")));
  // Shown as typed: neither read as markup nor with its entities showing.
  EXPECT_EQ(box->informativeText(), QStringLiteral("Couldn't start the VPN: <no helper>"));
  auto* shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->textFormat(), Qt::PlainText);
  EXPECT_EQ(shown->text(), QStringLiteral("Couldn't start the VPN: <no helper>"));
  box->button(QMessageBox::Ok)->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(connection.lastError());
  EXPECT_NE(std::find(connection.calls.begin(), connection.calls.end(), QStringLiteral("clearLastError")),
            connection.calls.end());
  connection.publish(ConnectionStatus::disconnected);
  QCoreApplication::processEvents();
  EXPECT_TRUE(alerts().isEmpty());
}

// The connected dashboard's moving parts and whether each one's frame clock
// runs, in the order pill, button, globe, wave.
std::vector<bool> dashboardClocks(ConnectPage& page) {
  auto* pill = page.findChild<StatusPill*>(QStringLiteral("statusPill"));
  auto* button = page.findChild<ConnectButton*>(QStringLiteral("connectButton"));
  auto* globe = page.findChild<GlobeView*>(QStringLiteral("connectionGlobe"));
  auto* wave = page.findChild<TrafficWaveView*>(QStringLiteral("trafficWave"));
  if (!pill || !button || !globe || !wave) return {};
  return {pill->animating(), button->animating(), globe->animating(), wave->isDrifting()};
}

TEST(Widgets, DashboardAnimationsStopWhileTheDashboardCannotBeSeenAndResumeWhenItCan) {
  testing::ConnectRig fakes;
  testing::FakeConnection& connection = fakes.connection;
  ConnectScreenModel& model = fakes.model;
  // The window's tabs: the dashboard and another page.
  QStackedWidget window;
  auto* page = new ConnectPage(model, [] { return QStringLiteral("Off"); }, &window);  // the wall clock: moving
  window.addWidget(page);
  window.addWidget(new QWidget(&window));
  window.resize(980, 640);
  if (desktopReducesMotion()) GTEST_SKIP() << "this desktop asks for less motion";
  connection.publish(ConnectionStatus::connected);
  const std::vector<bool> running(4, true), stopped(4, false);
  EXPECT_EQ(dashboardClocks(*page), stopped);  // never shown yet

  const struct {
    const char* step;
    std::function<void()> act;
    std::vector<bool> clocks;
  } steps[] = {
      {"shown", [&] { window.show(); }, running},
      {"another tab", [&] { window.setCurrentIndex(1); }, stopped},
      {"back to the dashboard", [&] { window.setCurrentIndex(0); }, running},
      {"window minimised", [&] { window.showMinimized(); }, stopped},
      {"window restored", [&] { window.showNormal(); }, running},
      {"window sent to the tray", [&] { window.hide(); }, stopped},
      {"window shown again", [&] { window.show(); }, running},
  };
  for (const auto& step : steps) {
    step.act();
    QCoreApplication::processEvents();
    EXPECT_EQ(dashboardClocks(*page), step.clocks) << step.step;
  }
}

// The dashboard's back layer follows the connection; it looks the same in
// every state.
TEST(Widgets, DashboardAtmosphereFollowsTheConnection) {
  StillConnectPage fakes;
  testing::FakeConnection& connection = fakes.connection;
  ConnectPage& page = fakes.page;
  auto* atmosphere = page.findChild<AtmosphereView*>(QStringLiteral("atmosphere"));
  ASSERT_TRUE(atmosphere);
  const std::pair<ConnectionStatus, AtmosphereState> cases[] = {
      {ConnectionStatus::connecting, AtmosphereState::connecting},
      {ConnectionStatus::connected, AtmosphereState::active},
      {ConnectionStatus::disconnecting, AtmosphereState::connecting},
      {ConnectionStatus::disconnected, AtmosphereState::idle},
  };
  for (const auto& [status, state] : cases) {
    connection.publish(status);
    EXPECT_EQ(atmosphere->state(), state) << int(status);
  }
}

// The connected wave drawn at three moments, the first again last: each
// frame is made afresh (nothing of the one before shows through), cut to
// the rounded panel, and it moves.
TEST(Widgets, TrafficWaveFramesAreMadeAfreshAndCutToThePanel) {
  double now = 100;
  TrafficWaveView wave(false, [&now] { return now; });
  wave.resize(400, 120);
  const std::deque<double> busy(20, 250000.0), quiet(20, 800.0);
  wave.setTraffic(busy, quiet, true);
  auto frameAt = [&](double seconds) {
    now = seconds;
    QImage frame(wave.size(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    wave.render(&frame, QPoint(), QRegion(), QWidget::RenderFlags());  // the panel alone
    return frame;
  };
  const QImage first = frameAt(100), later = frameAt(101.3), other = frameAt(102.9), again = frameAt(100);
  EXPECT_EQ(again, first);
  EXPECT_NE(later, first);
  EXPECT_NE(other, later);
  for (const QImage& frame : {first, later, other}) {
    for (const QPoint corner : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 119), QPoint(399, 119)}) {
      EXPECT_EQ(qAlpha(frame.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
    EXPECT_GT(qAlpha(frame.pixel(200, 118)), 0);  // the waves fill the bottom of the panel
  }
}

// The part of a widget each of its paint events covered.
class PaintAreas final : public QObject {
 public:
  explicit PaintAreas(QWidget* widget) { widget->installEventFilter(this); }
  std::vector<QRegion> areas;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) areas.push_back(static_cast<QPaintEvent*>(event)->region());
    return QObject::eventFilter(watched, event);
  }
};

// A connected dashboard's frames repaint what moves and leave the rest: the
// pill's halo but not its text, the wave from its crests down but not the
// empty rows above them.
TEST(Widgets, DashboardFramesRepaintOnlyWhatMoves) {
  testing::ConnectRig fakes;
  testing::FakeConnection& connection = fakes.connection;
  ConnectScreenModel& model = fakes.model;
  ConnectPage page(model, [] { return QStringLiteral("Off"); });  // the wall clock: moving
  if (desktopReducesMotion()) GTEST_SKIP() << "this desktop asks for less motion";
  page.resize(980, 1600);  // the whole column on screen
  connection.publish(ConnectionStatus::connected);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  auto* pill = page.findChild<StatusPill*>(QStringLiteral("statusPill"));
  auto* wave = page.findChild<TrafficWaveView*>(QStringLiteral("trafficWave"));
  ASSERT_TRUE(pill && wave);
  ASSERT_TRUE(wave->isVisible());
  const struct {
    const char* part;
    QWidget* widget;
    QPoint moves, stays;
  } parts[] = {
      {"status pill", pill, QPoint(22, pill->height() / 2), QPoint(pill->width() - 16, pill->height() / 2)},
      {"traffic wave", wave, QPoint(wave->width() / 2, wave->height() - 2), QPoint(wave->width() / 2, 1)},
  };
  std::vector<std::unique_ptr<PaintAreas>> seen;
  for (const auto& part : parts) seen.push_back(std::make_unique<PaintAreas>(part.widget));
  QTest::qWait(800);  // the wave eases to its connected height first
  for (auto& areas : seen) areas->areas.clear();
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    const auto& part = parts[i];
    ASSERT_TRUE(vindle::testing::settle([&] { return seen[i]->areas.size() >= 2; }, std::chrono::seconds(5)))
        << part.part << " never repainted";
    for (const QRegion& area : seen[i]->areas) {
      EXPECT_TRUE(area.contains(part.moves)) << part.part;
      EXPECT_FALSE(area.contains(part.stays)) << part.part;
    }
  }
}

}  // namespace
}  // namespace vindle::app
