#include "app_models/settings/permissions_model.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>

#include "support/named_value.h"

namespace vindle::app {

namespace {

std::size_t indexOf(AppPermission permission) { return static_cast<std::size_t>(permission); }

PermissionState browserState(BrowserTrust::Status status) {
  switch (status) {
    case BrowserTrust::Status::noRoot: return PermissionState::unavailable;
    case BrowserTrust::Status::trusted: return PermissionState::granted;
    case BrowserTrust::Status::missing:
    case BrowserTrust::Status::noDatabase:
    case BrowserTrust::Status::noCertutil: return PermissionState::denied;
  }
  return PermissionState::unavailable;
}

// A database argument for a shell: "sql:$HOME/" stays open for the shell to
// expand; the rest is quoted unless it is plainly safe.
QString shellDatabase(const QString& database) {
  const QString home = QStringLiteral("sql:$HOME/");
  QString head;
  QString rest = database;
  if (database.startsWith(home)) {
    head = home;
    rest = database.mid(home.size());
  }
  const bool plain = std::all_of(rest.begin(), rest.end(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'-' || c == u'/';
  });
  if (plain) return head + rest;
  QString quoted = rest;
  quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
  return head + u'\'' + quoted + u'\'';
}

// Writes the root to a file, then adds it to each database lacking it, trusted
// to identify TLS servers.
QString browserTrustCommand(const std::vector<QString>& databases) {
  QStringList parts{QString::fromLatin1(PermissionsModel::kMakeRootCommand)};
  for (const QString& database : databases) {
    parts << QStringLiteral("certutil -d %1 -A -t \"C,,\" -n \"%2\" -i ~/vindleproxy-root.crt")
                 .arg(shellDatabase(database), QString::fromLatin1(PermissionsModel::kBrowserRootNickname));
  }
  return parts.join(QStringLiteral(" && "));
}

}  // namespace

QString appPermissionId(AppPermission permission) {
  // By the enumerators' numbers.
  static constexpr std::array<std::string_view, 7> kIds = {
      "helper", "group", "notifications", "tray", "interceptionRoot", "rootTrusted", "browsersTrustRoot"};
  return QString::fromUtf8(nameAt(kIds, permission));
}

std::optional<AppPermission> appPermissionFromId(const QString& id) {
  return valueNamed(kAllAppPermissions, appPermissionId, id);
}

PermissionsModel::PermissionsModel(PermissionProbes& probes, QObject* parent) : QObject(parent), probes_(probes) {
  // Nothing is known until the first refresh: no row shows.
  states_.fill(PermissionState::unavailable);
}

PermissionState PermissionsModel::state(AppPermission permission) const { return states_[indexOf(permission)]; }

void PermissionsModel::refresh() {
  bool moved = false;
  for (AppPermission permission : kAllAppPermissions) {
    PermissionState read;
    if (permission == AppPermission::browsersTrustRoot) {
      BrowserTrust trust = probes_.browserTrust();
      read = browserState(trust.status);
      if (trust != browserTrust_) moved = true;
      browserTrust_ = std::move(trust);
    } else {
      read = probes_.probe(permission);
    }
    if (read == states_[indexOf(permission)]) continue;
    states_[indexOf(permission)] = read;
    moved = true;
  }
  if (moved) emit changed();
}

void PermissionsModel::request(AppPermission permission) {
  if (installing_ || !row(permission).canInstallHelper) return;
  installing_ = true;
  emit changed();
  probes_.installHelper([self = QPointer<PermissionsModel>(this)] {
    if (!self) return;
    self->installing_ = false;
    emit self->changed();
    self->refresh();
  });
}

namespace {

// What each row says. The browsers' row is worded by the model from which
// stores lack the root, so it carries only its title and symbol here.
struct PermissionText {
  AppPermission permission;
  PermissionSection section;
  const char* title;
  const char* symbol;
  bool helperInstallFixes;  // denied: the row's button installs the helper
  const char* granted;
  const char* denied;
  const char* deniedCommand;  // null: none
  const char* unavailable;    // null: the granted text
};

constexpr PermissionText kPermissionTexts[] = {
    {AppPermission::helper, PermissionSection::desktop, QT_TR_NOOP("Tunnel Helper"), "lock.shield", true,
     QT_TR_NOOP("Installed and running: the VPN can start."),
     QT_TR_NOOP("The tunnel helper is not installed or not running, so the VPN can't start. Installing it asks for an "
     "administrator's password."),
     nullptr, QT_TR_NOOP("This system does not run systemd: start vindleproxy-tunnel as root yourself.")},
    {AppPermission::group, PermissionSection::desktop, QT_TR_NOOP("Helper Access"), "person.2", true,
     QT_TR_NOOP("You are in the \u201cvindleproxy\u201d group: the app can talk to the helper."),
     QT_TR_NOOP("You are not in the \u201cvindleproxy\u201d group, so the app can't talk to the helper. Installing the helper "
     "adds you; then log out and back in."),
     nullptr, QT_TR_NOOP("The \u201cvindleproxy\u201d group can't be read.")},
    {AppPermission::notifications, PermissionSection::desktop, QT_TR_NOOP("Notifications"), "bell.badge", false,
     QT_TR_NOOP("Lets Vindle Proxy tell you when the VPN disconnects, so you are never left unprotected without knowing."),
     QT_TR_NOOP("You won't be notified if the VPN drops. The app still works \u2014 start your desktop's notification server "
     "to get status alerts."),
     nullptr, QT_TR_NOOP("No notification server answers on the session bus.")},
    {AppPermission::tray, PermissionSection::desktop, QT_TR_NOOP("Tray Icon"), "menubar.rectangle", false,
     QT_TR_NOOP("The VPN's status and quick actions sit in your desktop's tray."),
     QT_TR_NOOP("Your desktop shows no tray, so the VPN's status is hidden while the window is closed. On GNOME, install and "
     "turn on the AppIndicator extension:"),
     "sudo apt install gnome-shell-extension-appindicator", QT_TR_NOOP("No session bus: the tray can't be checked.")},
    {AppPermission::interceptionRoot, PermissionSection::httpsDecryption, QT_TR_NOOP("Interception Root"), "person.badge.key",
     false,
     QT_TR_NOOP("HTTPS decryption signs its certificates with this computer's own root; its key never leaves this computer."),
     QT_TR_NOOP("There is no interception root yet. It is made the first time HTTPS decryption needs one, or now with:"),
     PermissionsModel::kMakeRootCommand, QT_TR_NOOP("The credential file can't be read.")},
    {AppPermission::rootTrusted, PermissionSection::httpsDecryption, QT_TR_NOOP("Root Trusted by the System"), "checkmark.shield",
     false,
     QT_TR_NOOP("The system store trusts the interception root. Browsers with a store of their own are checked below."),
     QT_TR_NOOP("Programs that use the system's certificates refuse decrypted HTTPS until the system store trusts the root. "
     "Add it with:"),
     PermissionsModel::kTrustRootCommand, nullptr},
    {AppPermission::browsersTrustRoot, PermissionSection::httpsDecryption, QT_TR_NOOP("Root Trusted by Browsers"), "globe", false,
     nullptr, nullptr, nullptr, nullptr},
};

const PermissionText& permissionText(AppPermission permission) {
  return rowWith(kPermissionTexts, &PermissionText::permission, permission, kPermissionTexts[0]);
}

}  // namespace

PermissionRow PermissionsModel::row(AppPermission permission) const {
  PermissionRow r;
  r.permission = permission;
  r.id = appPermissionId(permission);
  r.state = state(permission);
  const bool denied = r.state == PermissionState::denied;
  const bool unavailable = r.state == PermissionState::unavailable;
  const PermissionText& text = permissionText(permission);
  r.section = text.section;
  r.title = tr(text.title);
  r.symbol = QString::fromUtf8(text.symbol);
  if (permission == AppPermission::browsersTrustRoot) {
    switch (browserTrust_.status) {
      case BrowserTrust::Status::noRoot:
      case BrowserTrust::Status::trusted:
        r.detail = tr("The browsers' own certificate stores (Chromium-family browsers, Firefox) trust "
                                  "the interception root.");
        break;
      case BrowserTrust::Status::missing:
        r.detail = tr("Chromium-family browsers and Firefox keep certificate stores of their own and "
                                  "refuse decrypted HTTPS until those trust the root. Close the browsers, then "
                                  "add it with:");
        r.command = browserTrustCommand(browserTrust_.missing);
        break;
      case BrowserTrust::Status::noDatabase:
        r.detail = tr("No browser certificate store was found in your home folder "
                                  "(~/.pki/nssdb or a Firefox profile). Start your browser once, then check "
                                  "again.");
        break;
      case BrowserTrust::Status::noCertutil:
        r.detail = tr("The browsers' certificate stores can't be checked without certutil. Install "
                                  "it with:");
        r.command = QStringLiteral("sudo apt install ") + QString::fromLatin1(kCertutilPackage);
        break;
    }
  } else if (denied) {
    r.canInstallHelper = text.helperInstallFixes;
    r.detail = tr(text.denied);
    if (text.deniedCommand) r.command = QString::fromLatin1(text.deniedCommand);
  } else {
    r.detail = tr(unavailable && text.unavailable ? text.unavailable : text.granted);
  }
  if (r.state == PermissionState::notDetermined) r.detail = tr("Checking\u2026");
  if (r.canInstallHelper) r.command = QString::fromLatin1(kInstallCommand);
  return r;
}

std::vector<PermissionRow> PermissionsModel::rows() const {
  std::vector<PermissionRow> all;
  for (AppPermission permission : kAllAppPermissions) all.push_back(row(permission));
  return all;
}

std::vector<PermissionRow> PermissionsModel::visibleRows(std::optional<PermissionSection> section) const {
  std::vector<PermissionRow> shown;
  for (PermissionRow& r : rows()) {
    if (r.state != PermissionState::unavailable && (!section || r.section == *section)) shown.push_back(std::move(r));
  }
  return shown;
}

}  // namespace vindle::app
