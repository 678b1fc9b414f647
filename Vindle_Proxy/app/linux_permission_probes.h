#pragma once

// The permissions center's probes on a Linux desktop: the helper's systemd
// unit, the "vindleproxy" group of this process, a notification server and a
// tray host on the session bus; the fix runs "pkexec vindleproxy helper
// install".

#include <QDBusConnection>
#include <QString>

#include <functional>

#include "app_models/permissions_model.h"

namespace vindle::app {

// Whether a service answers on `bus` under `name`, now or once activated:
// unavailable without a connected bus or without the service.
PermissionState sessionServiceState(const QDBusConnection& bus, const QString& name);

class LinuxPermissionProbes final : public PermissionProbes {
 public:
  struct Options {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The terminal program pkexec runs; by default the one beside this program.
    QString program;
    // An XEmbed tray; by default QSystemTrayIcon's answer.
    std::function<bool()> xembedTray;
  };
  explicit LinuxPermissionProbes(Options options);
  PermissionState probe(AppPermission permission) override;
  void installHelper(std::function<void()> done) override;

 private:
  PermissionState helper() const;
  PermissionState group() const;
  PermissionState tray() const;

  Options options_;
};

}  // namespace vindle::app
