#pragma once

// A private session bus for tests, with no service files (nothing is started
// on demand), and optionally python3-dbusmock's notification server or one of
// its other templates on it.
// Both are stopped by the destructor.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace vindle::app::testing {

// Debian's Python, where python3-dbusmock is installed (a python3 earlier on
// the PATH may be another one).
inline QString debianPython() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                           : QStringLiteral("python3");
}

// A connection named `name` to the bus at `address`, closed when this goes:
// declared before what the test makes from it, it outlives all of that, and
// a failed assertion closes it as well.
class ScopedBusConnection final : public QDBusConnection {
 public:
  ScopedBusConnection(const QString& address, const QString& name)
      : QDBusConnection(connectToBus(address, name)), name_(name) {}
  ~ScopedBusConnection() { disconnectFromBus(name_); }
  ScopedBusConnection(const ScopedBusConnection&) = delete;
  ScopedBusConnection& operator=(const ScopedBusConnection&) = delete;

 private:
  QString name_;
};

struct MockSessionBus {
  static constexpr const char* kNotifications = "org.freedesktop.Notifications";
  QProcess daemon;
  QProcess mock;
  QString address;
  QString log;  // the notification server's calls
  QTemporaryDir dir;

  // False when dbus-daemon or python3-dbusmock is missing.
  bool start() {
    const QString dbusDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (dbusDaemon.isEmpty() || QProcess::execute(debianPython(), {"-c", "import dbusmock"}) != 0) return false;
    const QString config = dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:tmpdir=%1</listen>"
                              "<auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n")
                   .arg(dir.path())
                   .toUtf8());
    file.close();
    daemon.start(dbusDaemon, {"--config-file=" + config, "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(30000)) return false;
    while (!daemon.canReadLine() && daemon.waitForReadyRead(60000)) {
    }
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    return !address.isEmpty();
  }

  // python3-dbusmock's notification server; true once it is on the bus.
  bool startNotifications(const QDBusConnection& watcher) {
    log = dir.filePath(QStringLiteral("calls.log"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    mock.setProcessEnvironment(environment);
    mock.start(debianPython(), {"-m", "dbusmock", "--template", "notification_daemon", "-l", log});
    if (!mock.waitForStarted(30000)) return false;
    return QTest::qWaitFor(
        [&] { return watcher.interface()->isServiceRegistered(QString::fromLatin1(kNotifications)).value(); }, 60000);
  }

  // One of python3-dbusmock's templates owning `service`, with this bus as
  // both the session and the system bus; true once the name is on the bus.
  bool startTemplate(const QDBusConnection& watcher, const QString& name, const QString& service) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    mock.setProcessEnvironment(environment);
    mock.start(debianPython(), {"-m", "dbusmock", "--template", name});
    if (!mock.waitForStarted(30000)) return false;
    return QTest::qWaitFor([&] { return watcher.interface()->isServiceRegistered(service).value(); }, 60000);
  }

  // Runs Python statements with `dbus` imported and `bus` connected to this
  // bus; true when they ran without an error.
  bool python(const QString& statements) {
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    run.setProcessEnvironment(environment);
    run.start(debianPython(), {"-c", QStringLiteral("import dbus\nbus = dbus.SystemBus()\n") + statements});
    if (!run.waitForFinished(60000)) return false;
    return run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
  }

  // Stops the notification server; true once its name has left the bus.
  bool stopNotifications(const QDBusConnection& watcher) {
    stop(mock);
    return QTest::qWaitFor(
        [&] { return !watcher.interface()->isServiceRegistered(QString::fromLatin1(kNotifications)).value(); },
        60000);
  }

  ~MockSessionBus() {
    stop(mock);
    stop(daemon);
  }

  QString calls() const {
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

 private:
  static void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(30000)) process.kill();
    process.waitForFinished(30000);
  }
};

}  // namespace vindle::app::testing
