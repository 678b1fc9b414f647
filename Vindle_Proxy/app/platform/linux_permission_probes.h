#pragma once

// The permissions center's probes on a Linux desktop: the helper's systemd
// unit, the "vindleproxy" group of this process, a notification server and a
// tray host on the session bus, the interception root in the credential file
// and in the system's trust bundle; the fix runs "pkexec vindleproxy helper
// install" (the root's rows show the commands to run).

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_models/settings/permissions_model.h"

namespace vindle::app {

// Whether a service answers on `bus` under `name`, now or once activated:
// unavailable without a connected bus or without the service.
PermissionState sessionServiceState(const QDBusConnection& bus, const QString& name);

// Whether the bundle at `bundlePath` (PEM certificates) holds the
// certificate `der` itself: granted or denied; unavailable when the
// certificate can't be read.
PermissionState bundleTrustState(const std::string& der, const QString& bundlePath);

// The NSS databases (sql format) browsers keep under `home`: Chromium's shared
// ~/.pki/nssdb and each Firefox profile's; absolute folder paths.
std::vector<QString> browserDatabases(const QString& home);

// Whether every browser database under `home` holds the certificate `der`
// itself (not merely one of the same nickname) trusted to identify TLS
// servers, read with the `certutil` program at that path.
BrowserTrust browserTrustState(const std::string& der, const QString& home, const QString& certutil);

// Adds the certificate `der` (trusted to identify TLS servers, under
// PermissionsModel::kBrowserRootNickname) to every browser database under
// `home`; with none, makes Chromium's shared ~/.pki/nssdb first. Returns the
// databases written, or nothing after putting the reason into `why`.
std::optional<std::vector<QString>> addToBrowserDatabases(const std::string& der, const QString& home,
                                                          const QString& certutil, QString* why);

class LinuxPermissionProbes final : public PermissionProbes {
 public:
  struct Options {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The terminal program pkexec runs; by default the one beside this program.
    QString program;
    // An XEmbed tray; by default QSystemTrayIcon's answer.
    std::function<bool()> xembedTray;
    // The interception root's certificate (DER), if one was made; by default
    // read from the credential file, never made here.
    std::function<std::optional<std::string>()> interceptionRoot;
    // The trust bundle the system's programs read; by default SSL_CERT_FILE,
    // else Debian's bundle (update-ca-certificates writes it from
    // /usr/local/share/ca-certificates).
    QString trustBundle;
    // The home folder whose browser databases are read; by default this
    // person's.
    QString home;
    // NSS's certutil; by default the one on PATH (none: the row says which
    // package has it).
    QString certutil;
    // The helper's control socket; by default the one the program talks to.
    QString controlSocket;
  };
  explicit LinuxPermissionProbes(Options options);
  PermissionState probe(AppPermission permission) override;
  BrowserTrust browserTrust() override;
  void installHelper(std::function<void()> done) override;

 private:
  PermissionState helper() const;
  PermissionState group() const;
  PermissionState tray() const;
  PermissionState rootTrusted() const;

  Options options_;
};

}  // namespace vindle::app
