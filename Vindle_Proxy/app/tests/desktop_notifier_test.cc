// Notices through org.freedesktop.Notifications, against python3-dbusmock's
// notification service on a private session bus this test starts.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/desktop_notifier.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

// Debian's Python, where python3-dbusmock is installed (a python3 earlier on
// the PATH may be another one).
QString python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                           : QStringLiteral("python3");
}

// A private bus with the stand-in service on it, stopped by the destructor.
struct MockNotificationBus {
  QProcess daemon;
  QProcess mock;
  QString address;
  QString log;
  QTemporaryDir dir;

  bool start() {
    const QString dbusDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (dbusDaemon.isEmpty() || QProcess::execute(python(), {"-c", "import dbusmock"}) != 0) {
      return false;
    }
    daemon.start(dbusDaemon, {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(30000)) return false;
    while (!daemon.canReadLine() && daemon.waitForReadyRead(60000)) {
    }
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    if (address.isEmpty()) return false;
    log = dir.filePath(QStringLiteral("calls.log"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    mock.setProcessEnvironment(environment);
    mock.start(python(), {"-m", "dbusmock", "--template", "notification_daemon", "-l", log});
    return mock.waitForStarted(30000);
  }

  ~MockNotificationBus() {
    for (QProcess* process : {&mock, &daemon}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(30000)) process->kill();
      process->waitForFinished(30000);
    }
  }

  QString calls() const {
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
};

TEST(DesktopNotifications, AFailedConnectWhileHiddenSendsOneNoticeWithTheText) {
  MockNotificationBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon and python3-dbusmock are needed";
  QDBusConnection connectionToBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("mock-notifications"));
  ASSERT_TRUE(connectionToBus.isConnected());
  // The service is up once its name is on the bus.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return connectionToBus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")); },
      60000));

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
