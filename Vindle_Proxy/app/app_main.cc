// vindleproxy-app: the desktop program. Its main makes the Core services once
// and hands them to the program's services (app/wiring/application.h); the
// composition root (app/wiring/program.h) wires each feature's screens from
// them and builds the windows.

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "app/settings/interface_language.h"
#include "app/shell/palette.h"
#include "app/platform/platform.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "app_models/profiles/incoming_links.h"
#include "app_models/platform/instance_channel.h"
#include "app_models/shell/leak_check.h"
#include "app_models/inspection/log_categories.h"
#include "core_services/core_services.h"
#include "storage/l10n.h"
#include "storage/settings_store.h"

namespace vindle::app {
namespace {

int g_signalPipe[2] = {-1, -1};  // written by the SIGTERM/SIGINT handler only

void onSignal(int) {
  char byte = 1;
  [[maybe_unused]] auto ignored = ::write(g_signalPipe[1], &byte, 1);
}

// --help and --version answer on the terminal and leave, before the
// instance check and without a display.
std::optional<int> answerInformationOption(int argc, char** argv) {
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

// One instance per user: a second start hands its requests, links and files
// over to the running one and leaves with whether they all arrived.
std::optional<int> handOverToRunningInstance(const std::optional<std::string>& socket, int argc, char** argv) {
  if (!socket || !sendToRunningInstance(*socket, QStringLiteral("show"))) return std::nullopt;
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

void readLaunchOptions(LaunchOptions& options) {
  options.arguments = QApplication::arguments();
  const QStringList& arguments = options.arguments;
  for (int i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--screenshot") && i + 1 < arguments.size()) options.screenshot = arguments[++i];
    if (arguments[i] == QLatin1String("--print-status")) options.printStatus = true;
    if (arguments[i] == QLatin1String("--print-dashboard")) options.printDashboard = true;
  }
  // Links and files the program was opened with wait for the window.
  options.pendingUrls = incomingArguments(arguments, QDir::currentPath());
}

// Listens for later starts' requests; none when another instance got there
// first (empty result and `handedOver` set) or the socket cannot be used.
std::unique_ptr<InstanceServer> listenForOtherStarts(const std::optional<std::string>& socket,
                                                     std::optional<int>& handedOver) {
  if (!socket) return nullptr;
  auto instance = std::make_unique<InstanceServer>(*socket);
  auto started = instance->start();
  if (started == InstanceServer::Start::anotherRunning) {
    handedOver = sendToRunningInstance(*socket, QStringLiteral("show")) ? 0 : 1;
    return nullptr;
  }
  if (started == InstanceServer::Start::failed) {
    std::fprintf(stderr, "vindleproxy-app: cannot listen on %s; continuing without it\n", socket->c_str());
    return nullptr;
  }
  return instance;
}

// The Core services are reached only once the program really starts: --help,
// --version and a hand-over to a running instance touch no store.
int runApplication(CoreServices& (*services)(), int argc, char** argv) {
  if (std::optional<int> answered = answerInformationOption(argc, argv)) return *answered;
  LaunchOptions options;
  options.sinceExec.start();
  // A second start hands over and leaves, before it needs a display.
  auto socket = defaultInstanceSocketPath();
  if (std::optional<int> handed = handOverToRunningInstance(socket, argc, argv)) return *handed;

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("vindleproxy-app"));
  QApplication::setApplicationDisplayName(QApplication::tr("Vindle Proxy"));
  QApplication::setDesktopFileName(QStringLiteral("vindleproxy"));
  QApplication::setApplicationVersion(appVersion());
  readLaunchOptions(options);

  std::optional<int> handedOver;
  std::unique_ptr<InstanceServer> instance = listenForOtherStarts(socket, handedOver);
  if (handedOver) return *handedOver;

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
  }
  QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application, [&options] {
    char byte;
    [[maybe_unused]] auto ignored = ::read(g_signalPipe[0], &byte, 1);
    options.leaving = true;
    QApplication::quit();
  });

  CoreServices& core = services();
  initialiseIcons();
  QApplication::setWindowIcon(applicationIcon());
  // Texts in the interface language chosen inside the program (or the
  // system's), right to left for Arabic and Persian.
  StringTableTranslator translator([&core](std::string_view key) { return core.l10n.localized(key); });
  followInterfaceLanguage(core.l10n, translator);
  // Closing every window leaves the program running: a second start, or a
  // verb, brings it back; it ends on Quit or SIGTERM.
  QApplication::setQuitOnLastWindowClosed(false);
  Application app(core);
  app.log.write(AppLog::Level::info, log::kLifecycle, QStringLiteral("AppDelegate: didFinishLaunching"));
  // A launcher action that started the program leaves its verb as the
  // pending request, which the launch task carries out once.
  for (const QString& verb : forwardedRequests(options.arguments)) {
    if (verb == QLatin1String("show")) continue;
    if (!app.store.setPendingIntentAction(verb.toStdString())) {
      app.log.write(AppLog::Level::error, log::kStorage,
                    QStringLiteral("launch: the request \"%1\" could not be stored (the settings file could not be "
                                   "written); it is not carried out")
                        .arg(verb));
    }
  }
  applyScheme(application, app.theme->effectiveScheme(desktopScheme()));
  Program program(core, app, application, options, instance.get());
  return program.run();
}

}  // namespace
}  // namespace vindle::app

int main(int argc, char** argv) {
  int result = vindle::app::runApplication(&vindle::app::processCoreServices, argc, argv);
  vindle::app::checkLeaksNow();
  return result;
}
