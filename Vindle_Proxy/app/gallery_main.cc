// vindle-ui-gallery --out DIR: renders every screen of the shell in named
// fixture states to PNG files, with fake services, a frozen clock, a fixed
// font and device-pixel ratio, for people to look at.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPixmap>
#include <QVBoxLayout>

#include <cstdio>

#include "app/connect_button.h"
#include "app/main_window.h"
#include "app/palette.h"
#include "app/rows.h"
#include "app/shell_widgets.h"
#include "app_models/splash_model.h"
#include "app_models/testing/fakes.h"

namespace {

using namespace vindle::app;

struct Fixture {
  testing::FakeConnection connection;
  testing::FakeServers servers;
  testing::FakeFlags flags;
  testing::MemoryPreferences preferences;
  testing::FakeScheduler clock;  // frozen: toasts stay on screen
  StatusFooterModel footer{connection, servers, flags};
  MainInterfaceModel tabs{preferences};
  ToastCenter toasts{clock};
  MenuCommandsModel commands{connection, tabs};
  std::unique_ptr<MainWindow> window;

  Fixture() {
    servers.change(ServerSummary{QStringLiteral("Frankfurt 2"), QStringLiteral("203.0.113.7")});
    window = std::make_unique<MainWindow>(tabs, commands, footer, toasts);
    window->resize(980, 640);
  }
};

int g_rendered = 0;  // images written, for the closing line

bool save(QWidget& widget, const QDir& out, const QString& name) {
  ++g_rendered;
  widget.ensurePolished();
  if (widget.layout()) widget.layout()->activate();
  QPixmap pixmap = widget.grab();
  QString file = out.filePath(name + QStringLiteral(".png"));
  if (!pixmap.save(file)) {
    std::fprintf(stderr, "vindle-ui-gallery: cannot write %s\n", qPrintable(file));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_SCALE_FACTOR", "1");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QByteArray runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    runtime = QDir::tempPath().toUtf8() + "/vindle-ui-gallery-" + QByteArray::number(QCoreApplication::applicationPid());
    QDir().mkpath(QString::fromUtf8(runtime));
    QFile::setPermissions(QString::fromUtf8(runtime), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime);
  }
  QApplication application(argc, argv);
  initialiseIcons();
  QString outDir;
  QStringList arguments = QApplication::arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--out") && i + 1 < arguments.size()) outDir = arguments[++i];
  }
  if (outDir.isEmpty()) {
    std::fprintf(stderr, "usage: vindle-ui-gallery --out DIR\n");
    return 2;
  }
  QDir out(outDir);
  if (!out.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "vindle-ui-gallery: cannot create %s\n", qPrintable(outDir));
    return 1;
  }
  QFont font(QStringLiteral("DejaVu Sans"), 10);
  QApplication::setFont(font);
  bool ok = true;
  int rendered = 0;

  for (ColourScheme scheme : {ColourScheme::light, ColourScheme::dark}) {
    applyScheme(application, scheme);
    QString suffix = scheme == ColourScheme::light ? QStringLiteral("-light") : QStringLiteral("-dark");

    // The main window on each sidebar entry.
    {
      Fixture f;
      for (const auto& entry : sidebarEntries()) {
        f.tabs.setSelectedTab(entry.tab);
        ok &= save(*f.window, out,
                   QStringLiteral("main-tab%1-%2%3")
                       .arg(entry.tab)
                       .arg(entry.title.toLower().replace(QLatin1String(" & "), QLatin1String("-")))
                       .arg(suffix));
      }
      f.tabs.setSelectedTab(12);
      ok &= save(*f.window, out, QStringLiteral("main-missing-tab") + suffix);
    }

    // The footer in each state.
    struct FooterState {
      const char* name;
      ConnectionStatus status;
      bool loading;
      bool withServer;
    };
    const FooterState states[] = {
        {"disconnected", ConnectionStatus::disconnected, false, true},
        {"no-server", ConnectionStatus::disconnected, false, false},
        {"connecting", ConnectionStatus::connecting, false, true},
        {"loading", ConnectionStatus::disconnected, true, true},
        {"connected", ConnectionStatus::connected, false, true},
        {"disconnecting", ConnectionStatus::disconnecting, false, true},
        {"error", ConnectionStatus::invalid, false, true},
    };
    for (const auto& state : states) {
      Fixture f;
      if (!state.withServer) f.servers.change(std::nullopt);
      f.connection.publish(state.status, state.loading,
                           state.status == ConnectionStatus::connected ? std::optional<QString>("Frankfurt 2")
                                                                       : std::nullopt,
                           QStringLiteral("203.0.113.7"));
      if (QString::fromLatin1(state.name) == QLatin1String("error")) {
        f.toasts.show(Toast(Toast::Style::error, QStringLiteral("Connection failed"),
                            QStringLiteral("The tunnel helper did not answer."), 3.2));
      }
      auto* footer = f.window->findChild<StatusFooter*>();
      ok &= save(*footer->parentWidget(), out, QStringLiteral("footer-%1%2").arg(state.name).arg(suffix));
      ok &= save(*f.window, out, QStringLiteral("main-footer-%1%2").arg(state.name).arg(suffix));
    }

    // A toast of each kind, one with a button.
    const std::pair<Toast::Style, const char*> kinds[] = {{Toast::Style::success, "success"},
                                                          {Toast::Style::error, "error"},
                                                          {Toast::Style::warning, "warning"},
                                                          {Toast::Style::info, "info"}};
    for (const auto& [style, name] : kinds) {
      Fixture f;
      Toast toast(style, QStringLiteral("Imported 3 servers"), QStringLiteral("From the clipboard link."));
      if (style == Toast::Style::warning) {
        toast.title = QStringLiteral("Routing changed");
        toast.message = QStringLiteral("Reconnect to apply the new mode.");
        toast.actionTitle = QStringLiteral("Reconnect");
        toast.action = [] {};
      }
      if (style == Toast::Style::error) {
        toast.title = QStringLiteral("Unreadable link");
        toast.message.reset();
      }
      f.toasts.show(toast);
      ok &= save(*f.window, out, QStringLiteral("toast-%1%2").arg(name).arg(suffix));
    }

    // The launch overlay at each step, with and without movement.
    for (bool reduce : {false, true}) {
      const std::pair<int, const char*> steps[] = {{0, "logo"}, {500, "ring"}, {1000, "fade"}, {1500, "leaving"}};
      for (const auto& [at, name] : steps) {
        if (reduce && (at == 500 || at == 1000)) continue;
        Fixture f;
        SplashModel splash(f.clock, reduce);
        auto* overlay = new SplashOverlay(splash, f.window.get());
        splash.animateIn();
        f.clock.advance(reduce && at > 0 ? 600 : at);
        overlay->settle();
        ok &= save(*f.window, out, QStringLiteral("splash-%1%2%3").arg(reduce ? "still-" : "").arg(name).arg(suffix));
      }
    }

    // The connect button in each state, moving and still, at a frozen time.
    for (bool reduce : {false, true}) {
      for (auto [state, name] : {std::pair{ConnectButton::State::disconnected, "disconnected"},
                                 std::pair{ConnectButton::State::connecting, "connecting"},
                                 std::pair{ConnectButton::State::connected, "connected"}}) {
        QWidget frame;
        frame.setAutoFillBackground(true);
        frame.resize(260, 260);
        ConnectButton button(&frame, [] { return 1.3; });
        button.move(20, 20);
        button.setReduceMotion(reduce);
        button.setState(state);
        ok &= save(frame, out, QStringLiteral("connect-button-%1%2%3").arg(reduce ? "still-" : "").arg(name).arg(suffix));
      }
    }

    // The plain settings rows, with and without symbols.
    {
      QWidget list;
      list.setAutoFillBackground(true);
      list.resize(420, 330);
      auto* layout = new QVBoxLayout(&list);
      layout->setSpacing(0);
      layout->addWidget(new ValueRow(QStringLiteral("Version"), QStringLiteral("1.0 (42)")));
      layout->addWidget(new ValueRow(QStringLiteral("Resolver"), QStringLiteral("DoH"), QStringLiteral("info.circle")));
      layout->addWidget(new ChevronRow(QStringLiteral("Logs"), QStringLiteral("externaldrive")));
      layout->addWidget(new ChevronRow(QStringLiteral("Statistics")));
      layout->addWidget(new ToggleRow(QStringLiteral("Block QUIC"), true, QStringLiteral("shield.checkered")));
      layout->addWidget(new DisclosureGroup(QStringLiteral("Advanced"),
                                            new ValueRow(QStringLiteral("Fake IP range"), QStringLiteral("198.18.0.0/16")),
                                            true));
      layout->addWidget(new DisclosureGroup(QStringLiteral("Diagnostics"), new QLabel(QStringLiteral("hidden"))));
      layout->addStretch(1);
      ok &= save(list, out, QStringLiteral("settings-rows") + suffix);
    }

    // The settings window.
    {
      testing::MemoryPreferences preferences;
      ThemeManager theme(preferences);
      SettingsWindow settings(theme);
      settings.resize(640, 480);
      ok &= save(settings, out, QStringLiteral("settings") + suffix);
    }
  }
  (void)rendered;
  std::printf("rendered %d images into %s\n", g_rendered, qPrintable(out.absolutePath()));
  if (!runtime.isEmpty()) QDir(QString::fromUtf8(runtime)).removeRecursively();
  return ok ? 0 : 1;
}
