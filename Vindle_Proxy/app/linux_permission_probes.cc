#include "app/linux_permission_probes.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include <grp.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "storage/shared_directory.h"
#include "vpn/helper_installation.h"

namespace vindle::app {

namespace {

constexpr int kSystemctlWaitMs = 10000;

}  // namespace

PermissionState sessionServiceState(const QDBusConnection& bus, const QString& name) {
  if (!bus.isConnected() || !bus.interface()) return PermissionState::unavailable;
  QDBusReply<bool> registered = bus.interface()->isServiceRegistered(name);
  if (registered.isValid() && registered.value()) return PermissionState::granted;
  // A server the bus starts on the first call counts as there.
  QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
  if (activatable.isValid() && activatable.value().contains(name)) return PermissionState::granted;
  return PermissionState::unavailable;
}

LinuxPermissionProbes::LinuxPermissionProbes(Options options) : options_(std::move(options)) {
  if (options_.program.isEmpty()) {
    QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vindleproxy"));
    options_.program = QFileInfo(beside).isExecutable() ? beside : QStringLiteral("vindleproxy");
  }
  if (!options_.xembedTray) options_.xembedTray = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

PermissionState LinuxPermissionProbes::probe(AppPermission permission) {
  switch (permission) {
    case AppPermission::helper: return helper();
    case AppPermission::group: return group();
    case AppPermission::notifications:
      return sessionServiceState(options_.bus, QStringLiteral("org.freedesktop.Notifications"));
    case AppPermission::tray: return tray();
  }
  return PermissionState::unavailable;
}

PermissionState LinuxPermissionProbes::helper() const {
  // Without systemd there is no unit to ask about.
  const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
  if (systemctl.isEmpty() || !QFileInfo(QStringLiteral("/run/systemd/system")).isDir()) {
    return PermissionState::unavailable;
  }
  QProcess process;
  process.start(systemctl, {QStringLiteral("is-active"), QStringLiteral("--quiet"),
                            QString::fromLatin1(vpn::kHelperUnitName.data(), qsizetype(vpn::kHelperUnitName.size()))});
  if (!process.waitForFinished(kSystemctlWaitMs) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    process.waitForFinished();
    return PermissionState::unavailable;
  }
  return process.exitCode() == 0 ? PermissionState::granted : PermissionState::denied;
}

PermissionState LinuxPermissionProbes::group() const {
  // The process's own groups: a person added since logging in is not in it
  // yet, and neither is the app.
  const std::string name(storage::SystemExtensionContainer::groupName);
  const struct ::group* entry = ::getgrnam(name.c_str());
  if (!entry) return PermissionState::denied;  // the helper install creates it
  const gid_t wanted = entry->gr_gid;
  if (::getegid() == wanted) return PermissionState::granted;
  const int count = ::getgroups(0, nullptr);
  if (count < 0) return PermissionState::unavailable;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgroups(count, groups.data()) < 0) return PermissionState::unavailable;
  for (gid_t gid : groups) {
    if (gid == wanted) return PermissionState::granted;
  }
  return PermissionState::denied;
}

PermissionState LinuxPermissionProbes::tray() const {
  if (sessionServiceState(options_.bus, QStringLiteral("org.kde.StatusNotifierWatcher")) ==
          PermissionState::granted ||
      options_.xembedTray()) {
    return PermissionState::granted;
  }
  return options_.bus.isConnected() ? PermissionState::denied : PermissionState::unavailable;
}

void LinuxPermissionProbes::installHelper(std::function<void()> done) {
  auto* process = new QProcess;
  auto finish = [process, done = std::move(done)] {
    process->deleteLater();
    if (done) done();
  };
  QObject::connect(process, &QProcess::finished, process, finish);
  QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
    // pkexec missing: nothing runs, the rows stay as they are.
    if (error == QProcess::FailedToStart) finish();
  });
  process->start(QStringLiteral("pkexec"), {options_.program, QStringLiteral("helper"), QStringLiteral("install")});
}

}  // namespace vindle::app
