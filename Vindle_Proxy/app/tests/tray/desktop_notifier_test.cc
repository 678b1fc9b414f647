// Notices through org.freedesktop.Notifications, against python3-dbusmock's
// notification service on a private session bus this test starts.

#include <QDBusConnection>
#include <QTest>

#include <gtest/gtest.h>

#include "app/tray/desktop_notifier.h"
#include "app/tests/mock_session_bus.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

TEST(DesktopNotifications, AFailedConnectWhileHiddenSendsOneNoticeWithTheText) {
  testing::MockSessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon and python3-dbusmock are needed";
  QDBusConnection connectionToBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("mock-notifications"));
  ASSERT_TRUE(connectionToBus.isConnected());
  ASSERT_TRUE(bus.startNotifications(connectionToBus));

  testing::FakeConnection connection;
  FreedesktopNotifier notifier(connectionToBus);
  ConnectionNotices notices(connection, notifier);
  notices.setWindowShown(false);
  connection.publish(ConnectionStatus::connecting);
  connection.error = QStringLiteral("Couldn\u2019t start the VPN: server <unreachable>");
  connection.publish(ConnectionStatus::disconnected);
  connection.notify();  // the same failure seen again

  // Calls on one connection arrive in order: once a later marker is there,
  // any second notice of the failure would be too.
  notifier.notify(QStringLiteral("marker"), QStringLiteral("end"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return bus.calls().contains(QStringLiteral("marker")); }, 60000));
  QDBusConnection::disconnectFromBus(QStringLiteral("mock-notifications"));
  const QString calls = bus.calls();
  EXPECT_EQ(calls.count(QStringLiteral("Notify")), 2) << calls.toStdString();
  EXPECT_TRUE(calls.contains(QStringLiteral("Connection failed"))) << calls.toStdString();
  EXPECT_TRUE(calls.contains(QStringLiteral("server &lt;unreachable&gt;"))) << calls.toStdString();
}

}  // namespace
}  // namespace vindle::app
