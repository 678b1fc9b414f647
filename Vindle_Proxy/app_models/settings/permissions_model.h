#pragma once

// What this desktop must grant before every feature works: the tunnel helper
// installed and running, the person in the "vindleproxy" group, a
// notification server and a tray host on the session bus; and, for HTTPS
// decryption, the interception root made and trusted by the system store. The model keeps no
// state of its own between runs: each refresh asks the system again, through
// probes the application hands in.

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace vindle::app {

enum class AppPermission { helper, group, notifications, tray, interceptionRoot, rootTrusted, browsersTrustRoot };
inline constexpr std::array<AppPermission, 7> kAllAppPermissions = {
    AppPermission::helper,           AppPermission::group,       AppPermission::notifications,
    AppPermission::tray,             AppPermission::interceptionRoot, AppPermission::rootTrusted,
    AppPermission::browsersTrustRoot};
// "helper", "group", "notifications", "tray", "interceptionRoot",
// "rootTrusted", "browsersTrustRoot"; any other text (case matters) names no
// permission.
QString appPermissionId(AppPermission permission);
std::optional<AppPermission> appPermissionFromId(const QString& id);

enum class PermissionState {
  granted,        // the system allows it
  denied,         // missing; the row says how to fix it
  notDetermined,  // not read yet
  unavailable,    // nothing is known (no systemd, no session bus...): no row
};

// Whether the browsers' own certificate databases (NSS: Chromium's shared one
// and each Firefox profile's) trust the interception root for TLS servers.
struct BrowserTrust {
  enum class Status {
    noRoot,      // no interception root yet: nothing to trust, no row
    trusted,     // every database found holds the root with TLS server trust
    missing,     // some database lacks it (or its trust): `missing` lists them
    noDatabase,  // no browser database in this home folder
    noCertutil,  // the databases can't be read without certutil
  };
  Status status = Status::noRoot;
  // The databases lacking the root, as certutil's "-d" takes them, with the
  // home folder written "$HOME" ("sql:$HOME/.pki/nssdb").
  std::vector<QString> missing;
  bool operator==(const BrowserTrust&) const = default;
};

// Reads one permission from the system, and runs the one fix a person can
// start from here: installing the helper (which also starts its unit and adds
// the person to the group).
class PermissionProbes {
 public:
  virtual ~PermissionProbes() = default;
  virtual PermissionState probe(AppPermission permission) = 0;
  // The browsers' row reads this rather than probe(): its fix depends on which
  // databases lack the root.
  virtual BrowserTrust browserTrust() = 0;
  // `done` runs on the calling thread once the installer ends.
  virtual void installHelper(std::function<void()> done) = 0;
};

// The desktop's grants show on the hub and in the permissions center; the
// interception root's only in the center.
enum class PermissionSection { desktop, httpsDecryption };

struct PermissionRow {
  AppPermission permission = AppPermission::helper;
  PermissionSection section = PermissionSection::desktop;
  QString id;  // appPermissionId
  QString title;
  QString symbol;
  QString detail;  // what it is for, or what is missing and how to fix it
  PermissionState state = PermissionState::notDetermined;
  // A command the person runs in a terminal; empty when the fix is a button
  // or nothing is to be fixed.
  QString command;
  bool canInstallHelper = false;  // the row's button runs the helper install
};

class PermissionsModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kInstallCommand = "pkexec vindleproxy helper install";
  // Makes the interception root (if there is none) and writes a copy.
  static constexpr const char* kMakeRootCommand = "vindleproxy ca export --pem ~/vindleproxy-root.crt";
  // Adds the root to the system store (Debian's local certificates folder).
  static constexpr const char* kBrowserRootNickname = "Vindle Proxy Root";
  static constexpr const char* kCertutilPackage = "libnss3-tools";
  static constexpr const char* kTrustRootCommand =
      "vindleproxy ca export --pem - | sudo tee /usr/local/share/ca-certificates/vindleproxy-root.crt > /dev/null "
      "&& sudo update-ca-certificates";

  explicit PermissionsModel(PermissionProbes& probes, QObject* parent = nullptr);

  // The state last read, with no call to the system.
  PermissionState state(AppPermission permission) const;
  const BrowserTrust& browserTrust() const { return browserTrust_; }
  // Reads every permission again; changed() when any state moved.
  void refresh();
  // Every permission, in the order of kAllAppPermissions.
  std::vector<PermissionRow> rows() const;
  // The rows to show: those whose state is not unavailable; with a section,
  // only that section's.
  std::vector<PermissionRow> visibleRows(std::optional<PermissionSection> section = std::nullopt) const;
  // The row's fix: the helper install where it helps (then a refresh);
  // nothing for the others, whose rows show a command instead.
  void request(AppPermission permission);
  bool installing() const { return installing_; }

 signals:
  void changed();

 private:
  PermissionRow row(AppPermission permission) const;

  PermissionProbes& probes_;
  std::array<PermissionState, kAllAppPermissions.size()> states_;
  BrowserTrust browserTrust_;
  bool installing_ = false;
};

}  // namespace vindle::app
