// The permissions center's session-bus probes against a private bus this test
// starts, with python3-dbusmock's notification server on it or not; the
// root's rows against a trust bundle and NSS databases the tests write.

#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "app/platform/linux_permission_probes.h"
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
  const testing::ScopedBusConnection connection(bus.address, QStringLiteral("permission-probes"));
  ASSERT_TRUE(connection.isConnected());
  LinuxPermissionProbes probes(on(connection, false));
  EXPECT_EQ(probes.probe(AppPermission::notifications), S::unavailable);
  ASSERT_TRUE(bus.startNotifications(connection));
  EXPECT_EQ(probes.probe(AppPermission::notifications), S::granted);
  ASSERT_TRUE(bus.stopNotifications(connection));
  EXPECT_EQ(probes.probe(AppPermission::notifications), S::unavailable);
}

TEST(LinuxPermissionProbes, TrayIsGrantedByAStatusNotifierWatcherOrAnXEmbedTray) {
  testing::MockSessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon and python3-dbusmock are needed";
  const testing::ScopedBusConnection connection(bus.address, QStringLiteral("tray-probe"));
  testing::ScopedBusConnection host(bus.address, QStringLiteral("tray-host"));
  ASSERT_TRUE(connection.isConnected() && host.isConnected());
  EXPECT_EQ(LinuxPermissionProbes(on(connection, false)).probe(AppPermission::tray), S::denied);
  EXPECT_EQ(LinuxPermissionProbes(on(connection, true)).probe(AppPermission::tray), S::granted);
  ASSERT_TRUE(host.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
  EXPECT_EQ(LinuxPermissionProbes(on(connection, false)).probe(AppPermission::tray), S::granted);
}

TEST(LinuxPermissionProbes, WithoutASessionBusNothingIsKnownOfTheDesktop) {
  QTemporaryDir dir;
  const testing::ScopedBusConnection none(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")),
                                          QStringLiteral("no-bus"));
  ASSERT_FALSE(none.isConnected());
  LinuxPermissionProbes probes(on(none, false));
  EXPECT_EQ(probes.probe(AppPermission::notifications), S::unavailable);
  EXPECT_EQ(probes.probe(AppPermission::tray), S::unavailable);
}

// Helper Access reads the access itself: a control socket this process may
// write to is granted whatever its groups; a socket it may not write to, or
// none, leaves the answer to the group membership.
TEST(LinuxPermissionProbes, HelperAccessIsGrantedByAWritableControlSocket) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("control.sock"));
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  ASSERT_LT(static_cast<std::size_t>(name.size()), sizeof address.sun_path);
  std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto options = [&](const QString& socket) {
    LinuxPermissionProbes::Options o;
    o.bus = QDBusConnection(QStringLiteral("none"));
    o.controlSocket = socket;
    return o;
  };
  EXPECT_EQ(LinuxPermissionProbes(options(path)).probe(AppPermission::group), S::granted);
  const S byGroup = LinuxPermissionProbes(options(dir.filePath(QStringLiteral("none.sock")))).probe(AppPermission::group);
  EXPECT_NE(byGroup, S::unavailable);
  if (::geteuid() != 0) {  // root may write anything
    ::chmod(name.constData(), 0);
    EXPECT_EQ(LinuxPermissionProbes(options(path)).probe(AppPermission::group), byGroup);
  }
  ::close(fd);
}

TEST(LinuxPermissionProbes, AMissingPkexecEndsTheInstallWithoutAHang) {
  QTemporaryDir dir;
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", dir.path().toUtf8());  // no pkexec to be found
  const testing::ScopedBusConnection none(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("no-bus-install"));
  LinuxPermissionProbes probes(on(none, false));
  bool done = false;
  probes.installHelper([&] { done = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
  qputenv("PATH", path);  // the tests after this one find their programs
}

}  // namespace
}  // namespace vindle::app

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <optional>

#include "certs/certificate_manager.h"

namespace vindle::app {
namespace {

class MemoryRootItems final : public certs::RootItemStore {
 public:
  std::optional<std::string> read(std::string_view account) override {
    auto found = items.find(std::string(account));
    return found == items.end() ? std::nullopt : std::optional(found->second);
  }
  bool writePair(std::string_view keyAccount, std::string_view key, std::string_view certAccount,
                 std::string_view cert) override {
    items[std::string(keyAccount)] = key;
    items[std::string(certAccount)] = cert;
    return true;
  }
  std::map<std::string, std::string> items;
};

struct Root {
  std::string der;
  std::string pem;
};

Root freshRoot() {
  certs::CertificateManager manager(std::make_unique<MemoryRootItems>());
  auto der = manager.rootCertificateDER();
  return {std::string(der.begin(), der.end()), manager.exportRoot(certs::RootFormat::pem)};
}

// The interception root's two rows against a trust bundle this test writes:
// no root, a root the bundle lacks, the root added to the bundle.
TEST(LinuxPermissionProbes, TheInterceptionRootIsTrustedOnlyOnceTheSystemBundleHoldsIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const Root ours = freshRoot();
  const Root other = freshRoot();
  const QString bundle = dir.filePath(QStringLiteral("ca-certificates.crt"));
  auto writeBundle = [&](const std::string& text) { std::ofstream(bundle.toStdString()) << text; };

  std::optional<std::string> stored;
  LinuxPermissionProbes::Options options;
  options.bus = QDBusConnection(QStringLiteral("no-bus"));
  options.program = QStringLiteral("/nonexistent/vindleproxy");
  options.xembedTray = [] { return false; };
  options.interceptionRoot = [&stored] { return stored; };
  options.trustBundle = bundle;
  LinuxPermissionProbes probes(options);

  struct Case {
    const char* name;
    std::optional<std::string> root;
    std::optional<std::string> bundle;  // absent: no bundle file
    PermissionState made;
    PermissionState trusted;
  };
  const Case cases[] = {
      {"no root yet", std::nullopt, other.pem, S::denied, S::unavailable},
      {"an empty item", std::string(), other.pem, S::denied, S::unavailable},
      {"root, bundle without it", ours.der, other.pem, S::granted, S::denied},
      {"root, no bundle at all", ours.der, std::nullopt, S::granted, S::denied},
      {"root added to the bundle", ours.der, other.pem + ours.pem, S::granted, S::granted},
      {"only an older root of the same name", ours.der, other.pem + other.pem, S::granted, S::denied},
      {"a damaged root item", std::string("not a certificate"), ours.pem, S::denied, S::unavailable},
  };
  for (const Case& c : cases) {
    stored = c.root;
    QFile::remove(bundle);
    if (c.bundle) writeBundle(*c.bundle);
    EXPECT_EQ(probes.probe(AppPermission::interceptionRoot), c.made) << c.name;
    EXPECT_EQ(probes.probe(AppPermission::rootTrusted), c.trusted) << c.name;
  }
}

// The browsers' row against real NSS databases certutil makes in a throw-away
// home folder: the root must be there itself, trusted for TLS servers, in
// every database found.
TEST(LinuxPermissionProbes, BrowsersTrustTheRootOnlyWhenEachDatabaseHoldsItForTlsServers) {
  const QString certutil = QStandardPaths::findExecutable(QStringLiteral("certutil"));
  ASSERT_FALSE(certutil.isEmpty()) << "certutil (libnss3-tools) is needed";
  const Root ours = freshRoot();
  const Root other = freshRoot();
  const QString nickname = QString::fromLatin1(PermissionsModel::kBrowserRootNickname);
  using B = BrowserTrust::Status;
  struct Added {
    const Root* root;
    const char* trust;
  };
  struct Case {
    const char* name;
    bool root;
    std::optional<Added> chromium;  // absent: no ~/.pki/nssdb
    std::optional<Added> firefox;   // absent: no Firefox profile
    bool withCertutil;
    BrowserTrust expected;
  };
  const QString chromiumDb = QStringLiteral("sql:$HOME/.pki/nssdb");
  const QString firefoxDb = QStringLiteral("sql:$HOME/.mozilla/firefox/x1y2.default-release");
  const Added trusted{&ours, "C,,"};
  const Case cases[] = {
      {"no root yet", false, trusted, std::nullopt, true, {B::noRoot, {}}},
      {"no browser database", true, std::nullopt, std::nullopt, true, {B::noDatabase, {}}},
      {"chromium trusts it", true, trusted, std::nullopt, true, {B::trusted, {}}},
      {"trusted only for mail", true, Added{&ours, ",C,"}, std::nullopt, true, {B::missing, {chromiumDb}}},
      {"another certificate under our nickname", true, Added{&other, "C,,"}, std::nullopt, true,
       {B::missing, {chromiumDb}}},
      {"an empty database", true, Added{nullptr, ""}, std::nullopt, true, {B::missing, {chromiumDb}}},
      {"chromium trusts it, firefox not", true, trusted, Added{nullptr, ""}, true, {B::missing, {firefoxDb}}},
      {"both trust it", true, trusted, trusted, true, {B::trusted, {}}},
      {"no certutil", true, trusted, std::nullopt, false, {B::noCertutil, {}}},
  };
  for (const Case& c : cases) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    auto makeDatabase = [&](const QString& relative, const Added& added) {
      const QString folder = home.filePath(relative);
      ASSERT_TRUE(QDir().mkpath(folder));
      const QString database = QStringLiteral("sql:") + folder;
      ASSERT_EQ(QProcess::execute(certutil, {"-N", "-d", database, "--empty-password"}), 0) << c.name;
      if (!added.root) return;
      const QString pem = home.filePath(QStringLiteral("root.pem"));
      std::ofstream(pem.toStdString()) << added.root->pem;
      ASSERT_EQ(QProcess::execute(certutil, {"-A", "-d", database, "-t", QString::fromLatin1(added.trust), "-n",
                                             nickname, "-i", pem}),
                0)
          << c.name;
    };
    if (c.chromium) makeDatabase(QStringLiteral(".pki/nssdb"), *c.chromium);
    if (c.firefox) makeDatabase(QStringLiteral(".mozilla/firefox/x1y2.default-release"), *c.firefox);
    // A profile folder without a database is no database.
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".mozilla/firefox/Crash Reports"))));

    LinuxPermissionProbes::Options options;
    options.bus = QDBusConnection(QStringLiteral("no-bus"));
    options.program = QStringLiteral("/nonexistent/vindleproxy");
    options.xembedTray = [] { return false; };
    options.interceptionRoot = [&]() -> std::optional<std::string> {
      if (!c.root) return std::nullopt;
      return ours.der;
    };
    options.home = home.path();
    options.certutil = c.withCertutil ? certutil : home.filePath(QStringLiteral("no-certutil"));
    LinuxPermissionProbes probes(options);
    const BrowserTrust read = probes.browserTrust();
    EXPECT_EQ(read.status, c.expected.status) << c.name;
    EXPECT_EQ(read.missing, c.expected.missing) << c.name;
    EXPECT_EQ(probes.probe(AppPermission::browsersTrustRoot),
              c.expected.status == B::noRoot    ? S::unavailable
              : c.expected.status == B::trusted ? S::granted
                                                : S::denied)
        << c.name;
  }
}

// The editor's browser action: the root goes into every database found (a new
// shared one when there is none), trusted for TLS servers, as certutil lists.
TEST(LinuxPermissionProbes, AddingTheRootToBrowserDatabasesMakesThemTrustIt) {
  const QString certutil = QStandardPaths::findExecutable(QStringLiteral("certutil"));
  ASSERT_FALSE(certutil.isEmpty()) << "certutil (libnss3-tools) is needed";
  const Root ours = freshRoot();
  for (bool withFirefox : {false, true}) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString firefox = home.filePath(QStringLiteral(".mozilla/firefox/x1y2.default-release"));
    if (withFirefox) {
      ASSERT_TRUE(QDir().mkpath(firefox));
      ASSERT_EQ(QProcess::execute(certutil, {"-N", "-d", QStringLiteral("sql:") + firefox, "--empty-password"}), 0);
    }
    QString why;
    auto written = addToBrowserDatabases(ours.der, home.path(), certutil, &why);
    ASSERT_TRUE(written) << why.toStdString();
    EXPECT_EQ(written->size(), 1u) << withFirefox;  // the one found, or the shared one made
    EXPECT_EQ(browserTrustState(ours.der, home.path(), certutil).status, BrowserTrust::Status::trusted) << withFirefox;
    QProcess listing;
    listing.start(certutil, {"-L", "-d", QStringLiteral("sql:") + written->front()});
    ASSERT_TRUE(listing.waitForFinished(30000));
    EXPECT_TRUE(listing.readAllStandardOutput().contains(PermissionsModel::kBrowserRootNickname));
  }
  QTemporaryDir home;
  QString why;
  EXPECT_FALSE(addToBrowserDatabases(ours.der, home.path(), home.filePath(QStringLiteral("no-certutil")), &why));
  EXPECT_TRUE(why.contains(QStringLiteral("libnss3-tools")));
  EXPECT_FALSE(QDir(home.filePath(QStringLiteral(".pki"))).exists());
}

}  // namespace
}  // namespace vindle::app
