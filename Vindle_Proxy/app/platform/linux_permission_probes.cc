#include "app/platform/linux_permission_probes.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryFile>

#include <grp.h>
#include <openssl/bio.h>
#include <openssl/mem.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <string>
#include <vector>

#include "certs/certificate_manager.h"
#include "storage/shared_directory.h"
#include "vpn/helper/helper_connection.h"
#include "vpn/helper/helper_installation.h"

namespace vindle::app {

namespace {

constexpr int kSystemctlWaitMs = 10000;
constexpr int kCertutilWaitMs = 10000;

bssl::UniquePtr<X509> parsedCertificate(const std::string& der) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(der.data());
  return bssl::UniquePtr<X509>(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
}

// Whether the PEM certificates in `text` include `der` itself.
bool pemHolds(const QByteArray& text, const std::string& der) {
  bssl::UniquePtr<BIO> input(BIO_new_mem_buf(text.constData(), static_cast<int>(text.size())));
  if (!input) return false;
  while (bssl::UniquePtr<X509> anchor{PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)}) {
    std::uint8_t* bytes = nullptr;
    const int length = i2d_X509(anchor.get(), &bytes);
    const bool same = length > 0 && std::string(reinterpret_cast<const char*>(bytes), std::size_t(length)) == der;
    OPENSSL_free(bytes);
    if (same) return true;
  }
  return false;
}

// certutil's output, or nothing when it did not run to a clean end.
std::optional<QByteArray> runCertutil(const QString& certutil, const QStringList& arguments) {
  QProcess process;
  process.start(certutil, arguments);
  if (!process.waitForFinished(kCertutilWaitMs) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    process.waitForFinished();
    return std::nullopt;
  }
  if (process.exitCode() != 0) return std::nullopt;
  return process.readAllStandardOutput();
}

// Whether the database in `folder` holds `der` with TLS server trust ("C" in
// the first of the three trust fields). An unreadable database counts as not.
bool databaseTrusts(const QString& certutil, const QString& folder, const std::string& der) {
  const QString database = QStringLiteral("sql:") + folder;
  auto listing = runCertutil(certutil, {QStringLiteral("-d"), database, QStringLiteral("-L")});
  if (!listing) return false;
  // "<nickname, padded>  <ssl>,<email>,<code>"; the two header lines never match.
  static const QRegularExpression line(QStringLiteral("^(.*\\S)\\s+([A-Za-z]*),([A-Za-z]*),([A-Za-z]*)\\s*$"));
  for (const QString& text : QString::fromUtf8(*listing).split(u'\n')) {
    const QRegularExpressionMatch match = line.match(text);
    if (!match.hasMatch() || !match.captured(2).contains(u'C')) continue;
    // Every certificate under that nickname, compared by its bytes.
    auto pem = runCertutil(certutil,
                           {QStringLiteral("-d"), database, QStringLiteral("-L"), QStringLiteral("-n"),
                            match.captured(1), QStringLiteral("-a")});
    if (pem && pemHolds(*pem, der)) return true;
  }
  return false;
}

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

PermissionState bundleTrustState(const std::string& der, const QString& bundlePath) {
  if (!parsedCertificate(der)) return PermissionState::unavailable;
  // The bundle's certificates are the trust anchors: the root is trusted when
  // one of them is the very same certificate (an older root of the same name
  // is not).
  QFile bundle(bundlePath);
  if (!bundle.open(QIODevice::ReadOnly)) return PermissionState::denied;
  return pemHolds(bundle.readAll(), der) ? PermissionState::granted : PermissionState::denied;
}

std::vector<QString> browserDatabases(const QString& home) {
  std::vector<QString> found;
  const QDir dir(home);
  auto add = [&found](const QString& folder) {
    if (QFileInfo(QDir(folder).filePath(QStringLiteral("cert9.db"))).isFile()) found.push_back(folder);
  };
  add(dir.filePath(QStringLiteral(".pki/nssdb")));
  const QDir firefox(dir.filePath(QStringLiteral(".mozilla/firefox")));
  for (const QString& profile : firefox.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    add(firefox.filePath(profile));
  }
  return found;
}

BrowserTrust browserTrustState(const std::string& der, const QString& home, const QString& certutil) {
  if (!parsedCertificate(der)) return {};
  const std::vector<QString> databases = browserDatabases(home);
  if (databases.empty()) return {BrowserTrust::Status::noDatabase, {}};
  if (certutil.isEmpty() || !QFileInfo(certutil).isExecutable()) return {BrowserTrust::Status::noCertutil, {}};
  BrowserTrust trust{BrowserTrust::Status::trusted, {}};
  const QString homePrefix = QDir(home).absolutePath() + u'/';
  for (const QString& folder : databases) {
    if (databaseTrusts(certutil, folder, der)) continue;
    // Written as the person types it, so the command fits any account.
    trust.missing.push_back(folder.startsWith(homePrefix)
                                ? QStringLiteral("sql:$HOME/") + folder.mid(homePrefix.size())
                                : QStringLiteral("sql:") + folder);
  }
  if (!trust.missing.empty()) trust.status = BrowserTrust::Status::missing;
  return trust;
}

std::optional<std::vector<QString>> addToBrowserDatabases(const std::string& der, const QString& home,
                                                          const QString& certutil, QString* why) {
  auto certificate = parsedCertificate(der);
  if (!certificate) {
    *why = QObject::tr("The root certificate can't be read.");
    return std::nullopt;
  }
  if (certutil.isEmpty() || !QFileInfo(certutil).isExecutable()) {
    *why = QObject::tr("certutil is missing: install the libnss3-tools package.");
    return std::nullopt;
  }
  std::vector<QString> databases = browserDatabases(home);
  if (databases.empty()) {
    const QString shared = QDir(home).filePath(QStringLiteral(".pki/nssdb"));
    if (!QDir().mkpath(shared) ||
        !runCertutil(certutil, {QStringLiteral("-N"), QStringLiteral("-d"), QStringLiteral("sql:") + shared,
                                QStringLiteral("--empty-password")})) {
      *why = QObject::tr("Can't create the browser certificate database %1.").arg(shared);
      return std::nullopt;
    }
    databases.push_back(shared);
  }
  // certutil reads the certificate from a file: a private temporary one.
  QTemporaryFile file(QDir::temp().filePath(QStringLiteral("vindleproxy-root-XXXXXX.pem")));
  const std::string pem = certs::toPEM(certificate.get());
  if (!file.open() || file.write(pem.data(), qint64(pem.size())) != qint64(pem.size()) || !file.flush()) {
    *why = QObject::tr("Can't write a temporary file for certutil.");
    return std::nullopt;
  }
  for (const QString& folder : databases) {
    if (!runCertutil(certutil, {QStringLiteral("-A"), QStringLiteral("-d"), QStringLiteral("sql:") + folder,
                                QStringLiteral("-n"), QString::fromLatin1(PermissionsModel::kBrowserRootNickname),
                                QStringLiteral("-t"), QStringLiteral("C,,"), QStringLiteral("-i"), file.fileName()})) {
      *why = QObject::tr("certutil could not add the root to %1.").arg(folder);
      return std::nullopt;
    }
  }
  return databases;
}

LinuxPermissionProbes::LinuxPermissionProbes(Options options) : options_(std::move(options)) {
  if (options_.program.isEmpty()) {
    QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vindleproxy"));
    options_.program = QFileInfo(beside).isExecutable() ? beside : QStringLiteral("vindleproxy");
  }
  if (options_.controlSocket.isEmpty()) options_.controlSocket = QString::fromStdString(vpn::controlSocketPath().string());
  if (!options_.xembedTray) options_.xembedTray = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  if (!options_.interceptionRoot) {
    options_.interceptionRoot = []() -> std::optional<std::string> {
      try {
        return certs::CredentialFileRootStore().read(certs::kRootCertAccount);
      } catch (const std::exception&) {
        return std::nullopt;  // an unreadable credential file holds no root we could use
      }
    };
  }
  if (options_.home.isEmpty()) options_.home = QDir::homePath();
  if (options_.certutil.isEmpty()) options_.certutil = QStandardPaths::findExecutable(QStringLiteral("certutil"));
  if (options_.trustBundle.isEmpty()) {
    const char* file = std::getenv("SSL_CERT_FILE");
    options_.trustBundle = file && *file ? QString::fromLocal8Bit(file)
                                         : QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
  }
}

PermissionState LinuxPermissionProbes::probe(AppPermission permission) {
  switch (permission) {
    case AppPermission::helper: return helper();
    case AppPermission::group: return group();
    case AppPermission::notifications:
      return sessionServiceState(options_.bus, QStringLiteral("org.freedesktop.Notifications"));
    case AppPermission::tray: return tray();
    case AppPermission::interceptionRoot: {
      // A damaged item counts as none: the next decryption makes a new root.
      auto root = options_.interceptionRoot();
      return root && parsedCertificate(*root) ? PermissionState::granted : PermissionState::denied;
    }
    case AppPermission::rootTrusted: return rootTrusted();
    case AppPermission::browsersTrustRoot:
      switch (browserTrust().status) {
        case BrowserTrust::Status::noRoot: return PermissionState::unavailable;
        case BrowserTrust::Status::trusted: return PermissionState::granted;
        default: return PermissionState::denied;
      }
  }
  return PermissionState::unavailable;
}

BrowserTrust LinuxPermissionProbes::browserTrust() {
  auto root = options_.interceptionRoot();
  if (!root) return {};
  return browserTrustState(*root, options_.home, options_.certutil);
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
  // The row names access to the helper: a control socket this process may
  // write to is that access, whoever granted it (the group, its owner, an
  // administrator's mode).
  const QByteArray socket = QFile::encodeName(options_.controlSocket);
  struct ::stat info {};
  if (!socket.isEmpty() && ::stat(socket.constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
      ::access(socket.constData(), R_OK | W_OK) == 0) {
    return PermissionState::granted;
  }
  // Else the process's own groups: a person added since logging in is not
  // in it yet, and neither is the app.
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

PermissionState LinuxPermissionProbes::rootTrusted() const {
  // Without a root there is nothing to trust: the root's own row says so.
  auto root = options_.interceptionRoot();
  if (!root) return PermissionState::unavailable;
  return bundleTrustState(*root, options_.trustBundle);
}

void LinuxPermissionProbes::installHelper(std::function<void()> done) {
  auto* process = new QProcess;
  auto finish = [process, done = std::move(done)] {
    process->deleteLater();
    if (done) done();
  };
  QObject::connect(process, &QProcess::finished, process, finish);
  QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
    // pkexec missing: nothing runs, the rows stay as they are.
    if (error == QProcess::FailedToStart) finish();
  });
  process->start(QStringLiteral("pkexec"), {options_.program, QStringLiteral("helper"), QStringLiteral("install")});
}

}  // namespace vindle::app
