// The permissions center's session-bus probes against a private bus this test
// starts, with python3-dbusmock's notification server on it or not.

#include <QDBusConnection>
#include <QTest>

#include <gtest/gtest.h>

#include "app/linux_permission_probes.h"
#include "app/tests/mock_session_bus.h"

namespace vindle::app {
namespace {

using S = PermissionState;

LinuxPermissionProbes::Options on(const QDBusConnection& bus, bool xembed) {
  LinuxPermissionProbes::Options options;
  options.bus = bus;
  options.program = QStringLiteral("/nonexistent/vindleproxy");
  options.xembedTray = [xembed] { return xembed; };
  return options;
}

TEST(LinuxPermissionProbes, NotificationsAreGrantedWhileAServerIsOnTheBusAndUnavailableWithout) {
  testing::MockSessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon and python3-dbusmock are needed";
  [&] {
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("permission-probes"));
    ASSERT_TRUE(connection.isConnected());
    LinuxPermissionProbes probes(on(connection, false));
    EXPECT_EQ(probes.probe(AppPermission::notifications), S::unavailable);
    ASSERT_TRUE(bus.startNotifications(connection));
    EXPECT_EQ(probes.probe(AppPermission::notifications), S::granted);
    ASSERT_TRUE(bus.stopNotifications(connection));
    EXPECT_EQ(probes.probe(AppPermission::notifications), S::unavailable);
  }();
  QDBusConnection::disconnectFromBus(QStringLiteral("permission-probes"));
}

TEST(LinuxPermissionProbes, TrayIsGrantedByAStatusNotifierWatcherOrAnXEmbedTray) {
  testing::MockSessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon and python3-dbusmock are needed";
  [&] {
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("tray-probe"));
    QDBusConnection host = QDBusConnection::connectToBus(bus.address, QStringLiteral("tray-host"));
    ASSERT_TRUE(connection.isConnected() && host.isConnected());
    EXPECT_EQ(LinuxPermissionProbes(on(connection, false)).probe(AppPermission::tray), S::denied);
    EXPECT_EQ(LinuxPermissionProbes(on(connection, true)).probe(AppPermission::tray), S::granted);
    ASSERT_TRUE(host.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    EXPECT_EQ(LinuxPermissionProbes(on(connection, false)).probe(AppPermission::tray), S::granted);
  }();
  QDBusConnection::disconnectFromBus(QStringLiteral("tray-host"));
  QDBusConnection::disconnectFromBus(QStringLiteral("tray-probe"));
}

TEST(LinuxPermissionProbes, WithoutASessionBusNothingIsKnownOfTheDesktop) {
  QTemporaryDir dir;
  QDBusConnection none =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")),
                                    QStringLiteral("no-bus"));
  ASSERT_FALSE(none.isConnected());
  LinuxPermissionProbes probes(on(none, false));
  EXPECT_EQ(probes.probe(AppPermission::notifications), S::unavailable);
  EXPECT_EQ(probes.probe(AppPermission::tray), S::unavailable);
  QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

TEST(LinuxPermissionProbes, AMissingPkexecEndsTheInstallWithoutAHang) {
  QTemporaryDir dir;
  qputenv("PATH", dir.path().toUtf8());  // no pkexec to be found
  QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                                       QStringLiteral("no-bus-install"));
  LinuxPermissionProbes probes(on(none, false));
  bool done = false;
  probes.installHelper([&] { done = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
  QDBusConnection::disconnectFromBus(QStringLiteral("no-bus-install"));
}

}  // namespace
}  // namespace vindle::app
