// vindle-desktop-walkthrough --out DIR: the program's screens walked the way
// a new user meets them, in real windows on the X display it is given (Xvfb
// with a window manager, see desktop_walkthrough.sh), on sample services:
// onboarding with a bad and a good pasted link, the server list's paste
// sheet, the editor with port 70000, a theme switch, the tray menu's Quit.
// Each step is a grab of the whole screen, at 980x640 and at 1440x900. Exit
// status 1 when a step did not behave (the messages name it).

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

#include "app/about_page.h"
#include "app/connect_page.h"
#include "app/gallery_pictures.h"
#include "app/kit_cards.h"
#include "app/main_window.h"
#include "app/onboarding_page.h"
#include "app/palette.h"
#include "app/server_editor_dialog.h"
#include "app/server_list_page.h"
#include "app/tray_controller.h"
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
    window.show();
    window_ = &window;
    check(QTest::qWaitForWindowExposed(&window, 60000), "the main window came on screen");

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

    // The theme switched while the program runs.
    auto& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
    applyScheme(application, ColourScheme::dark);
    QTest::qWait(300);  // the pages are built again after the palette reached them
    shot("13-servers-dark");
    s.tabs.setSelectedTab(tab::kConnect);
    shot("14-connect-dark");
    s.tabs.setSelectedTab(tab::kAbout);
    shot("15-about-dark");

    // The tray menu and its Quit.
    TrayController tray(s.trayModel, false);
    QSignalSpy quit(&tray, &TrayController::quitRequested);
    tray.rebuildMenu();
    tray.menu().popup(window.geometry().center());
    check(QTest::qWaitForWindowExposed(&tray.menu(), 30000), "the tray menu came on screen");
    shot("16-tray-menu");
    QAction* quitAction = tray.menu().findChild<QAction*>("trayQuit");
    check(quitAction != nullptr, "the tray menu has Quit");
    if (quitAction) quitAction->trigger();
    tray.menu().close();
    check(quit.wait(30000), "the tray's Quit asks to quit");
    applyScheme(application, ColourScheme::light);
    window_ = nullptr;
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
  for (QSize size : {QSize(980, 640), QSize(1440, 900)}) {
    applyScheme(application, ColourScheme::light);
    Walk(out, size).run();
  }
  std::printf("walkthrough: %s\n", g_failures ? "failed" : "ok");
  return g_failures ? 1 : 0;
}
