// A script's notification from the helper's control socket to the tray
// item's message: a control server standing in for the helper, the real
// connection that follows its events, and the tray model.

#include <QCoreApplication>
#include <QSignalSpy>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app_models/platform/qt_scheduler.h"
#include "app_models/testing/fakes.h"
#include "app_models/tray/tray_model.h"
#include "control_server.h"
#include "vpn/helper/helper_connection.h"

namespace vindle::app {
namespace {

using namespace std::chrono_literals;

class IdleHelper final : public tunnel::ControlHandler {
 public:
  tunnel::ControlResult handle(const tunnel::ControlRequest& request) override {
    std::lock_guard lock(mutex);
    kinds.push_back(request.kind);
    if (request.kind == "status")
      return tunnel::ControlResult::success(tunnel::stateEventBody(tunnel::TunnelState::connected, std::nullopt));
    return tunnel::ControlResult::failure("no");
  }
  size_t asked(const std::string& kind) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), kind));
  }
  std::mutex mutex;
  std::vector<std::string> kinds;
};

TEST(ScriptNotifications, FromTheHelpersEventToTheTrayMessage) {
  char pattern[] = "/tmp/vindle-notify-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  IdleHelper helper;
  tunnel::NullTunnelLog log;
  tunnel::ControlServerOptions serverOptions;
  serverOptions.socketPath = dir / "control.sock";
  serverOptions.lookUpDefaultGroup = false;
  tunnel::ControlServer server(serverOptions, helper, log);
  ASSERT_FALSE(server.start());

  QtMainExecutor main;
  vpn::HelperConnectionOptions options;
  options.socketPath = serverOptions.socketPath;
  testing::FakeConnection connection;
  testing::FakeServerStore servers;
  testing::FakeScheduler clock;
  TrayModel tray(connection, servers, clock);
  QSignalSpy messages(&tray, &TrayModel::messageRequested);
  {
    vpn::HelperTunnelConnection follower(main, options);
    // As the application's start-up wires it.
    follower.setNotificationObserver([&](const vpn::ScriptNotice& notice) {
      tray.showScriptNotification(QString::fromStdString(notice.title), QString::fromStdString(notice.subtitle),
                                  QString::fromStdString(notice.body));
    });
    // Two status requests: the connection's first refresh and the event
    // follower's, which it sends from the connection that then takes the
    // events (the refresh alone may come first, while nothing follows yet).
    for (int i = 0; i < 1000 && helper.asked("status") < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(helper.asked("status"), 2u) << "the connection follows the helper's events";

    server.publishNotification({"build.js", "Build", "", "done <ok>"});
    server.publishNotification({"empty.js", "", "", ""});
    server.publishNotification({"n.js", "T", "S", "B \u00e9"});
    server.publishNotification({"s.js", "", "Only a subtitle", ""});
    for (int i = 0; i < 500 && messages.size() < 3; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(10ms);
    }
  }
  QCoreApplication::processEvents();
  ASSERT_EQ(messages.size(), 3);
  EXPECT_EQ(messages[0], (QList<QVariant>{QStringLiteral("Build"), QStringLiteral("done <ok>")}));
  EXPECT_EQ(messages[1], (QList<QVariant>{QStringLiteral("T"), QString::fromUtf8("S\nB \u00e9")}));
  EXPECT_EQ(messages[2], (QList<QVariant>{QString(), QStringLiteral("Only a subtitle")}));
  server.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vindle::app
