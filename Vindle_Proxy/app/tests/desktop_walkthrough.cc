// vindle-desktop-walkthrough --out DIR: the program's screens walked the way
// a new user meets them, in real windows on the X display it is given (Xvfb
// with a window manager and an XEmbed tray, see desktop_walkthrough.sh), on
// sample services: onboarding with a bad and a good pasted link, the server
// list's paste sheet, the editor with port 70000, a theme switch, check
// boxes and radio buttons in dark, Cancel on the nearby receive page, the
// tray's icon in the tray and its menu, and Quit with the tunnel up asking
// first. Each step is a grab of the whole screen, at 980x640, 1300x820 and
// 1440x900. Exit status 1 when a step did not behave (the messages name it).
// With VINDLE_WALK_TRAY set the display has a tray in its top right corner:
// the icon must show there.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/settings/about_page.h"
#include "app/shell/connect_page.h"
#include "app/gallery/gallery_pictures.h"
#include "app/shell/kit_cards.h"
#include "app/shell/main_window.h"
#include "app/shell/window_placement.h"
#include "app/nearby/nearby_receive_page.h"
#include "app/settings/onboarding_page.h"
#include "app/shell/palette.h"
#include "app/servers/ping_settings_page.h"
#include "app/tray/quit_question.h"
#include "app/servers/editor/server_editor_dialog.h"
#include "app/servers/server_list_page.h"
#include "app/tray/tray_controller.h"
#include "app_models/tray/quit_guard.h"
#include "app_models/testing/fake_nearby_transfer.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/shell_models.h"

namespace {

using namespace vindle::app;

int g_failures = 0;

void check(bool ok, const char* what) {
  if (ok) return;
  ++g_failures;
  std::fprintf(stderr, "walkthrough: FAILED: %s\n", what);
}

// Everything the screens use, on fakes.
struct Services : testing::ShellModels {
  testing::RecordingSounds sounds;
  testing::FakeOnboardingServices onboardingFakes;
  ConnectScreenModel screen{connection, store, toasts, sounds, preferences, clock, flags};
  TrayModel trayModel{connection, store, clock};
  OnboardingModel onboarding{OnboardingServices{preferences, store, imports, toasts, connection, clock,
                                                onboardingFakes, onboardingFakes, onboardingFakes}};
};

class Walk {
 public:
  Walk(QDir out, QSize size) : out_(std::move(out)), size_(size) {}

  void run() {
    Services s;
    MainWindow window(s.tabs, s.commands, s.footer, s.toasts);
    window.setShowUnbuiltTabs(false);
    window.setPageFactory(tab::kConnect, [&](QWidget* parent) {
      return new ConnectPage(s.screen, [] { return QStringLiteral("Quad9 (ad-blocking)"); }, parent);
    });
    window.setPageFactory(tab::kServers, [&](QWidget* parent) {
      return new ServerListPage(ServerPageServices{s.list, s.imports, s.add, s.store}, parent);
    });
    window.setPageFactory(tab::kAbout, [](QWidget* parent) {
      return new AboutPage(AppLinks{QStringLiteral("https://project.example/guide"),
                                    QStringLiteral("https://project.example/issues"), QString()},
                           {}, parent);
    });
    window.resize(size_);
    placeOnScreen(&window, nullptr);
    placeSecondaryWindows(&window);  // as the program does (the tray icon's window must be left alone)
    window.show();
    window_ = &window;
    check(QTest::qWaitForWindowExposed(&window, 60000), "the main window came on screen");

    walkOnboarding(s, window);
    walkServerList(s, window);
    walkDarkAndNearby(s, window);
    walkTrayAndQuit(s, window);
    window_ = nullptr;
  }

  // The onboarding: a bad link stays, a good one is stored and moves it on.
  void walkOnboarding(Services& s, MainWindow& window) {
    // Onboarding.
    auto* cover = new OnboardingPage(s.onboarding, &window);
    cover->show();
    shot("01-onboarding-welcome");
    cover->findChild<QPushButton*>("onboardingMain")->click();
    shot("02-onboarding-first-server");
    cover->findChild<ChoiceCard*>("pasteServerLink")->click();
    auto* link = cover->findChild<QLineEdit*>("onboardingLink");
    link->setFocus();
    QTest::keyClicks(link, "vless://not-a-server");
    QTest::keyClick(link, Qt::Key_Return);
    check(link->text() == QLatin1String("vless://not-a-server"), "a bad link stays in the onboarding field");
    shot("03-onboarding-bad-link");
    link->clear();
    QTest::keyClicks(link, "ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@203.0.113.9:8388#Tokyo");
    QTest::keyClick(link, Qt::Key_Return);
    check(s.prober.waiting.size() == 1, "Return in the onboarding field imports the good link");
    if (!s.prober.waiting.empty()) s.prober.answer(42);
    // The footer reads the default server from its own directory; the program's
    // follows the store, which now holds the server just imported.
    s.servers.change(ServerSummary{QStringLiteral("Tokyo"), QStringLiteral("203.0.113.9")});
    shot("04-onboarding-good-link");
    s.clock.advance(10000);  // the toasts have gone
    check(s.onboarding.currentPage() == OnboardingModel::adBlocker, "the stored server moves onboarding on");
    shot("05-onboarding-protection");
    cover->findChild<QPushButton*>("onboardingMain")->click();
    shot("06-onboarding-permission");
    cover->findChild<QPushButton*>("onboardingMain")->click();
    shot("07-onboarding-ready");
    s.onboarding.completeOnboarding();
    delete cover;
    s.toasts.dismiss();
    s.screen.reloadServers();
    shot("08-connect");
  }

  // The server list: a bad and a good pasted link; the editor with a port out of range.
  void walkServerList(Services& s, MainWindow& window) {
    // The server list: a bad and a good pasted link.
    s.tabs.setSelectedTab(tab::kServers);
    s.list.reload();
    shot("09-servers");
    auto* servers = qobject_cast<ServerListPage*>(window.page(tab::kServers));
    QDialog* sheet = servers->openAddSheet();
    check(QTest::qWaitForWindowExposed(sheet, 30000), "the add sheet came on screen");
    sheet->findChild<QPushButton*>("pasteLink")->click();
    auto* paste = sheet->findChild<QDialog*>("pasteLinkSheet");
    check(QTest::qWaitForWindowExposed(paste, 30000), "the paste sheet came on screen");
    auto* text = paste->findChild<QPlainTextEdit*>("linkText");
    text->setPlainText(QStringLiteral("trojan://@:0"));
    paste->findChild<QPushButton*>("importButton")->click();
    check(paste->isVisible() && text->toPlainText() == QLatin1String("trojan://@:0"),
          "a failed link keeps the paste sheet and its text");
    shot("10-servers-bad-link");
    text->setPlainText(QStringLiteral("trojan://secret@198.51.100.20:443#Osaka"));
    paste->findChild<QPushButton*>("importButton")->click();
    check(!sheet->isVisible(), "a good link closes the sheets");
    if (!s.prober.waiting.empty()) s.prober.answer(88);
    shot("11-servers-good-link");
    s.clock.advance(10000);

    // The editor with a port out of range.
    ServerEditorDialog* editor = servers->openEditor(std::nullopt);
    check(QTest::qWaitForWindowExposed(editor, 30000), "the editor came on screen");
    auto* port = editor->findChild<QLineEdit*>("port");
    port->selectAll();
    QTest::keyClicks(port, "70000");
    QTest::keyClick(port, Qt::Key_Return);
    check(editor->isVisible() && editor->markedFields().contains(QStringLiteral("port")),
          "port 70000 is marked in the editor");
    shot("12-editor-port-70000");
    editor->reject();
    QCoreApplication::processEvents();
  }

  // The theme switched while the program runs; a pushed page and the nearby receive page.
  void walkDarkAndNearby(Services& s, MainWindow& window) {
    // The theme switched while the program runs.
    auto& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
    applyScheme(application, ColourScheme::dark);
    QTest::qWait(300);  // the pages are built again after the palette reached them
    shot("13-servers-dark");
    s.tabs.setSelectedTab(tab::kConnect);
    shot("14-connect-dark");
    s.tabs.setSelectedTab(tab::kAbout);
    shot("15-about-dark");

    // Check boxes and radio buttons in dark: a page of both.
    window.pushPage(new PingSettingsPage(s.preferences), QStringLiteral("Latency Test"));
    shot("16-dark-indicators");
    checkIndicatorsRead(window.pushedPage());
    QTest::keyClick(&window, Qt::Key_Escape);  // back, as a person goes
    check(QTest::qWaitFor([&] { return window.pushedPage() == nullptr; }, 30000), "Escape leaves a pushed page");

    // Cancel on the nearby receive page goes back to the list; the window
    // stays.
    s.tabs.setSelectedTab(tab::kServers);
    window.pushPage(new NearbyReceivePage(std::make_unique<vindle::testing::FakeNearbyTransfer>(), {}),
                    QStringLiteral("Receive a Server"));
    shot("17-nearby-receive");
    if (QWidget* receive = window.pushedPage()) {
      auto* card = receive->findChild<QWidget*>("pinCard");
      auto* code = receive->findChild<QLabel*>("nearbyQr");
      check(card && code && code->isVisible() && card->height() >= card->minimumSizeHint().height() &&
                card->rect().contains(QRect(code->mapTo(card, QPoint(0, 0)), code->size())),
            "the nearby receive page's code fits its card");
    }
    auto* cancel = window.pushedPage() ? window.pushedPage()->findChild<QPushButton*>("nearbyBottom") : nullptr;
    check(cancel != nullptr, "the nearby receive page has its Cancel");
    if (cancel) QTest::mouseClick(cancel, Qt::LeftButton);
    check(QTest::qWaitFor([&] { return window.pushedPage() == nullptr; }, 30000) && window.isVisible() &&
              window.page(tab::kServers) && window.page(tab::kServers)->isVisible(),
          "Cancel on the nearby receive page returns to the server list");
    shot("18-nearby-cancelled");
  }

  // The tray and quitting with the tunnel up.
  void walkTrayAndQuit(Services& s, MainWindow& window) {
    auto& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
    // The tray: its icon in the desktop's tray, its menu with the servers'
    // check marks.
    const bool trayExpected = std::getenv("VINDLE_WALK_TRAY") != nullptr;
    check(!trayExpected || QSystemTrayIcon::isSystemTrayAvailable(), "the tray of the display is found");
    TrayController tray(s.trayModel, trayExpected && QSystemTrayIcon::isSystemTrayAvailable());
    if (tray.hasIcon()) {
      check(QTest::qWaitFor([&] { return trayShowsIcon(); }, 30000), "the tray icon shows in the tray");
      trayShot("19-tray-icon");
    }
    QSignalSpy quit(&tray, &TrayController::quitRequested);
    tray.rebuildMenu();
    tray.menu().popup(window.geometry().center());
    check(QTest::qWaitForWindowExposed(&tray.menu(), 30000), "the tray menu came on screen");
    if (auto* serverMenu = tray.menu().findChild<QMenu*>()) {
      serverMenu->popup(tray.menu().geometry().topRight());
      check(QTest::qWaitForWindowExposed(serverMenu, 30000), "the tray's server menu came on screen");
    }
    shot("20-tray-menu");
    for (QMenu* open : tray.menu().findChildren<QMenu*>()) open->close();

    // Quit with the tunnel up asks first; Cancel keeps the program.
    s.connection.publish(ConnectionStatus::connected, false, QStringLiteral("Tokyo"));
    QuitGuard guard(s.connection, s.clock);
    putQuitQuestions(guard, window);
    QObject::connect(&tray, &TrayController::quitRequested, &guard, &QuitGuard::quit);
    QSignalSpy asked(&guard, &QuitGuard::askRequested);
    QSignalSpy quitNow(&guard, &QuitGuard::quitNow);
    AnswerWhenShown answer(QStringLiteral("quitQuestion"), QStringLiteral("quitCancel"), [this, &window] {
      shot("21-quit-question");
      const QWidget* box = QApplication::activeModalWidget();
      check(box && (box->frameGeometry().center() - window.frameGeometry().center()).manhattanLength() <= 24,
            "the quit question is centred over the window");
    });
    QAction* quitAction = tray.menu().findChild<QAction*>("trayQuit");
    check(quitAction != nullptr, "the tray menu has Quit");
    if (quitAction) quitAction->trigger();
    tray.menu().close();
    check(quit.wait(30000), "the tray's Quit asks to quit");
    check(QTest::qWaitFor([&] { return answer.answered(); }, 30000), "Quit with the tunnel up asks first");
    check(asked.count() == 1 && quitNow.isEmpty() && window.isVisible(),
          "Cancel on the quit question keeps the program");
    // With the tunnel down a quit goes at once.
    s.connection.publish(ConnectionStatus::disconnected);
    guard.quit();
    check(quitNow.count() == 1 && asked.count() == 1, "with the tunnel down Quit does not ask");
    applyScheme(application, ColourScheme::light);
  }

 private:
  void shot(const QString& name) {
    // Let layouts, posted rebuilds and the window manager settle.
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QTest::qWait(40);
    }
    // The screen where the window is, with its frame (dialogs and menus
    // open over it).
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect frame = window_ ? window_->frameGeometry().adjusted(-8, -8, 8, 8) : QRect();
    QPixmap picture = frame.isValid() ? screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                                      : screen->grabWindow(0);
    const QString file =
        out_.filePath(QStringLiteral("%1x%2-%3.png").arg(size_.width()).arg(size_.height()).arg(name));
    check(!picture.isNull() && picture.save(file), "a screenshot was written");
  }

  // Each check box and radio button of `page`, as the screen shows it,
  // stands out from what is around it by 3:1.
  void checkIndicatorsRead(QWidget* page) {
    if (!page) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    int seen = 0;
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
      const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
      if (!button->isVisible() || !(radio || qobject_cast<QCheckBox*>(button))) continue;
      QStyleOptionButton option;
      option.initFrom(button);
      const QRect indicator =
          button->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator,
                                          &option, button);
      const QRect global(button->mapToGlobal(indicator.topLeft()), indicator.size());
      const QImage picture = screen->grabWindow(0, global.x() - 4, global.y(), global.width() + 4, global.height())
                                 .toImage()
                                 .scaled(global.width() + 4, global.height());
      if (picture.isNull()) continue;
      const QColor around = picture.pixelColor(0, picture.height() / 2);
      double strongest = 1;
      for (int y = 0; y < picture.height(); ++y) {
        for (int x = 4; x < picture.width(); ++x) {
          strongest = std::max(strongest, contrastRatio(picture.pixelColor(x, y), around));
        }
      }
      ++seen;
      check(strongest >= 3.0, radio ? "a radio button reads in dark (3:1)" : "a check box reads in dark (3:1)");
    }
    check(seen >= 2, "the page shows its check boxes and radio buttons");
  }

  // The top right corner of the screen, where the script's tray stands.
  static QRect trayArea() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return QRect(screen.right() - 240, screen.top(), 240, 48);
  }
  static QImage trayPicture() {
    const QRect area = trayArea();
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
  }
  // The icon's disc (disconnected, grey) is in the tray's picture.
  static bool trayShowsIcon() {
    const QImage picture = trayPicture();
    const QColor disc(0x6b, 0x72, 0x80);
    int hits = 0;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        if (std::abs(c.red() - disc.red()) + std::abs(c.green() - disc.green()) +
                std::abs(c.blue() - disc.blue()) <= 30) {
          ++hits;
        }
      }
    }
    return hits >= 30;
  }
  void trayShot(const QString& name) {
    const QString file =
        out_.filePath(QStringLiteral("%1x%2-%3.png").arg(size_.width()).arg(size_.height()).arg(name));
    check(trayPicture().save(file), "a screenshot of the tray was written");
  }

  // Clicks the button `buttonName` of the dialog `dialogName` once it shows
  // (a modal one: from within its own event loop), after `shown`.
  class AnswerWhenShown final : public QObject {
   public:
    AnswerWhenShown(QString dialogName, QString buttonName, std::function<void()> shown)
        : dialog_(std::move(dialogName)), button_(std::move(buttonName)), shown_(std::move(shown)) {
      qApp->installEventFilter(this);
    }
    bool answered() const { return answered_; }

   private:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show && watched->objectName() == dialog_ && watched->isWidgetType()) {
        auto* dialog = static_cast<QWidget*>(watched);
        QTimer::singleShot(0, dialog, [this, dialog] {
          if (QTest::qWaitForWindowExposed(dialog, 30000) && shown_) shown_();
          if (auto* button = dialog->findChild<QPushButton*>(button_)) {
            answered_ = true;
            QTest::mouseClick(button, Qt::LeftButton);
          }
        });
      }
      return false;
    }

    QString dialog_, button_;
    std::function<void()> shown_;
    bool answered_ = false;
  };

  QDir out_;
  QSize size_;
  QWidget* window_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QString outDir = outputFolderArgument("vindle-desktop-walkthrough");
  if (outDir.isEmpty()) return 2;
  QDir out(outDir);
  out.mkpath(QStringLiteral("."));
  initialiseIcons();
  QApplication::setWindowIcon(applicationIcon());
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  for (QSize size : {QSize(980, 640), QSize(1300, 820), QSize(1440, 900)}) {
    applyScheme(application, ColourScheme::light);
    Walk(out, size).run();
  }
  std::printf("walkthrough: %s\n", g_failures ? "failed" : "ok");
  return g_failures ? 1 : 0;
}
