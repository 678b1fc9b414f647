// The configuration editor over the real store, offscreen: a rule added
// through the active entry's detail screen and a header rewrite added through
// the active entry's header rewrite list are what the terminal program's
// "config export" writes and what its engine configuration carries. Header
// and body rewrites added on the screens apply to exchanges `vindleproxy
// serve` decrypts (nginx with a test CA on loopback, the product's real
// defaults in a mount and network namespace of the test's own), and a rule
// added to the active entry while the real helper runs in a network
// namespace reloads the tunnel: the next download leaves by the new policy.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include "app/profiles/config/config_editor_pages.h"
#include "app/profiles/config/config_entry_store.h"
#include "app/profiles/config/config_section_pages.h"
#include "app/routing/routing_pages.h"
#include "app/tests/helper_reload.h"
#include "app/tests/tunnel_lab.h"
#include "app_models/platform/qt_scheduler.h"
#include "app_models/testing/routing_fakes.h"
#include "core_services/core_services.h"
#include "storage/config_repository.h"
#include "storage_fixture.h"
#include "testing/child_process.h"
#include "testing/local_nginx.h"
#include "vpn/helper/helper_connection.h"

namespace vindle::app {
namespace {

using vindle::testing::shell;
using namespace std::chrono_literals;

class ConfigEditorEndToEnd : public storage::testing::StorageTest {};

// Runs `fill` on the sheet that `open` presents (a modal dialog).
void withSheet(const std::function<void()>& open, const std::function<void(QDialog&)>& fill) {
  bool filled = false;
  QTimer::singleShot(0, [&] {
    auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!sheet) {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) sheet = d;
      }
    }
    ASSERT_TRUE(sheet);
    fill(*sheet);
    filled = true;
  });
  open();
  EXPECT_TRUE(filled);
}

// A rule through the detail screen of entry `id`: Rule, "+", the form, Save,
// Back (the entry is stored on the way back).
void addRuleOnTheDetailScreen(ConfigEntryStore& entries, const QString& id, const QString& type,
                              const QString& value, const QString& policy) {
  testing::FakeRoutingConfigs configs;
  configs.active = id;
  ConfigDetailModel detail(entries, configs, id);
  ASSERT_TRUE(detail.isValid());
  ConfigEditorPage page(detail, builtSectionEditors([] { return QStringList(); }));
  page.show();
  page.findChild<QPushButton*>(QStringLiteral("section.Rule"))->click();
  auto* editor = page.stack()->currentWidget()->findChild<RuleEditorPage*>();
  ASSERT_TRUE(editor);
  withSheet([&] { editor->findChild<QToolButton*>(QStringLiteral("addRule"))->click(); },
            [&](QDialog& sheet) {
              auto* types = sheet.findChild<QComboBox*>(QStringLiteral("type"));
              types->setCurrentIndex(types->findText(type));
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("value")), value);
              auto* policies = sheet.findChild<QComboBox*>(QStringLiteral("policy"));
              policies->setCurrentIndex(policies->findData(policy));
              sheet.findChild<QPushButton*>(QStringLiteral("save"))->click();
            });
  page.stack()->findChild<QToolButton*>(QStringLiteral("navigationBack"))->click();
}

TEST_F(ConfigEditorEndToEnd, EditsOfTheActiveEntryReachExportAndTheEngineConfiguration) {
  auto& repository = CoreServiceAccess::process().configs();
  const storage::ConfigEntry created = repository.ensureDefaultEntry();
  repository.setActiveConfigID(created.id);
  const QString id = QString::fromStdString(created.id.string());
  int reloads = 0;
  RepositoryConfigEntries entries(repository, [&] { ++reloads; });

  // A rule through the detail screen: Rule, "+", the form, Save, Back.
  addRuleOnTheDetailScreen(entries, id, QStringLiteral("DOMAIN"), QStringLiteral(" edited.example "),
                           QStringLiteral("REJECT"));
  EXPECT_EQ(reloads, 1);

  // A header rewrite through the active entry's list: stored at once.
  ActiveEntrySections active(entries, id);
  ASSERT_TRUE(active.isValid());
  std::unique_ptr<QWidget> headers(makeHeaderRewriteEditorPage(active.binding(&AppConfiguration::headerRewrites), nullptr));
  headers->show();
  withSheet([&] { headers->findChild<QToolButton*>(QStringLiteral("add"))->click(); },
            [](QDialog& sheet) {
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("urlPattern")),
                               QStringLiteral("^https://api\\.example\\.com/"));
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("headerName")), QStringLiteral("X-Edited"));
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("value")), QStringLiteral("yes"));
              sheet.findChild<QPushButton*>(QStringLiteral("save"))->click();
            });
  EXPECT_EQ(reloads, 2);

  const std::string exported = shell(std::string(VINDLE_CLI_BINARY) + " config export " + id.toStdString() + " 2>&1");
  EXPECT_NE(exported.find("DOMAIN,edited.example,REJECT"), std::string::npos) << exported;
  EXPECT_NE(exported.find("X-Edited"), std::string::npos) << exported;
  const std::string engine = shell(std::string(VINDLE_CLI_BINARY) + " engine-config --mode config 2>&1");
  EXPECT_NE(engine.find("edited.example"), std::string::npos) << engine;
  EXPECT_NE(engine.find("X-Edited"), std::string::npos) << engine;
}

// The serve run below, inside its own namespaces; set by the outer run.
constexpr const char* kInsideNamespaces = "VINDLE_EDITOR_SERVE_INSIDE";

TEST(ConfigEditorServeEndToEnd, RewritesAddedOnTheScreensApplyToTheDecryptedExchange) {
  if (!std::getenv(kInsideNamespaces)) {
    // The outer run: the same test again in a private mount and network
    // namespace, so the product's real paths (/var/lib, the home folder) and
    // its real port are this run's own.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!vindle::testing::LocalNginx::available() || ::access("/usr/bin/curl", X_OK) != 0 ||
        ::access("/usr/bin/unshare", X_OK) != 0) {
      GTEST_SKIP() << "nginx, openssl, curl and unshare are needed";
    }
    int status = 0;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string run = shell(std::string("env ") + kInsideNamespaces + "=1 timeout 600 unshare -m -n " +
                                      "--propagation private " + self +
                                      " --gtest_filter=ConfigEditorServeEndToEnd.* 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << run;
    EXPECT_NE(run.find("[  PASSED  ] 1 test"), std::string::npos) << run;
    return;
  }

  // The namespaces' own loopback, state folder and home.
  shell("ip link set lo up");
  ASSERT_EQ(::mount("tmpfs", "/var/lib", "tmpfs", 0, nullptr), 0) << std::strerror(errno);
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home && *home);
  ASSERT_EQ(::mount("tmpfs", home, "tmpfs", 0, nullptr), 0) << std::strerror(errno);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "VINDLE_PROXY_DIRECTORY",
                           "VINDLE_PROXY_INSTALL_DIRECTORY"}) {
    ::unsetenv(name);
  }
  const std::filesystem::path work = std::filesystem::path(home) / "work";
  std::filesystem::create_directories(work);

  // The origin: /echo answers with the request's X-Edited header.
  vindle::testing::LocalNginx nginx;
  nginx.addServerConfig("  location = /echo { return 200 \"edited=$http_x_edited\\n\"; }\n");
  std::string why;
  ASSERT_TRUE(nginx.start(&why)) << why;
  std::string origin = nginx.https("/echo");
  origin.replace(origin.find("127.0.0.1"), 9, "localhost");
  const std::string hostPort = origin.substr(8, origin.find("/echo") - 8);

  // The person's configuration: decryption for the origin, nothing rewritten.
  std::ofstream(work / "edit.conf") << "[General]\nbypass-system = true\n\n[Rule]\nFINAL,DIRECT\n\n[MITM]\n"
                                    << "hostname = " << hostPort << "\n";
  const std::string cli = VINDLE_CLI_BINARY;
  int status = 0;
  std::string imported = shell(cli + " config import " + (work / "edit.conf").string() +
                                   " --name edit --activate 2>&1",
                               &status);
  ASSERT_EQ(status, 0) << imported;
  std::string exported = shell(cli + " ca export --pem " + (work / "root.pem").string() + " 2>&1", &status);
  ASSERT_EQ(status, 0) << exported;

  // A header rewrite and a body rewrite added on the active entry's screens.
  auto& repository = CoreServiceAccess::process().configs();
  const auto active = repository.activeConfigID();
  ASSERT_TRUE(active);
  const QString id = QString::fromStdString(active->string());
  int saves = 0;
  RepositoryConfigEntries entries(repository, [&] { ++saves; });
  ActiveEntrySections sections(entries, id);
  ASSERT_TRUE(sections.isValid());
  const QString pattern = QStringLiteral("^https://%1/echo").arg(QString::fromStdString(hostPort));
  std::unique_ptr<QWidget> headers(
      makeHeaderRewriteEditorPage(sections.binding(&AppConfiguration::headerRewrites), nullptr));
  headers->show();
  withSheet([&] { headers->findChild<QToolButton*>(QStringLiteral("add"))->click(); },
            [&](QDialog& sheet) {
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("urlPattern")), pattern);
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("headerName")), QStringLiteral("X-Edited"));
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("value")), QStringLiteral("yes"));
              sheet.findChild<QPushButton*>(QStringLiteral("save"))->click();
            });
  std::unique_ptr<QWidget> bodies(makeBodyRewriteEditorPage(sections.binding(&AppConfiguration::bodyRewrites), nullptr));
  bodies->show();
  withSheet([&] { bodies->findChild<QToolButton*>(QStringLiteral("add"))->click(); },
            [&](QDialog& sheet) {
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("urlPattern")), pattern);
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("findPattern")), QStringLiteral("=yes"));
              QTest::keyClicks(sheet.findChild<QLineEdit*>(QStringLiteral("replacement")),
                               QStringLiteral("=rewritten"));
              sheet.findChild<QPushButton*>(QStringLiteral("save"))->click();
            });
  EXPECT_EQ(saves, 2);

  // serve at its stored port, the root and the origin's CA trusted as a
  // person's trust store would hold them.
  shell("cat " + nginx.caFile().string() + " " + (work / "root.pem").string() + " > " + (work / "bundle.pem").string());
  const pid_t serve = vindle::testing::spawnLogged(
      {"env", "SSL_CERT_FILE=" + (work / "bundle.pem").string(), cli, "serve"}, work / "serve.log");
  const std::string curl = "curl -sS --max-time 10 -x http://127.0.0.1:7890 ";
  // Listening once a request through it gets an answer of serve's own.
  ASSERT_TRUE(vindle::testing::waitFor(
      [&] {
        return shell(curl + "-o /dev/null -w 'code=%{http_code}' http://127.0.0.1:1/").find("code=000") ==
               std::string::npos;
      },
      60s))
      << vindle::testing::readFile(work / "serve.log");
  const std::string answer = shell(curl + "--cacert " + (work / "root.pem").string() + " " + origin + " 2>&1");
  ::kill(serve, SIGTERM);
  ::waitpid(serve, nullptr, 0);
  EXPECT_EQ(answer, "edited=rewritten\n") << vindle::testing::readFile(work / "serve.log");
}

class ConfigEditorReloadEndToEnd : public vindle::testing::TunnelLab {
 protected:
  void SetUp() override {
    openLab("vindle-cfged", {"/usr/bin/ss-server", "/usr/bin/curl", "/usr/bin/python3"});
    if (IsSkipped() || HasFatalFailure()) return;
    at("ip addr add 198.51.100.80/32 dev lo");
    std::filesystem::create_directories(root_ / "web");
    std::ofstream(root_ / "web" / "index.html") << "marker\n";
    startPeer();
    spawn({"ip", "netns", "exec", far_, "python3", "-u", "-m", "http.server", "8080", "--bind", "198.51.100.80",
           "--directory", (root_ / "web").string()},
          root_ / "web.log");
    for (const char* listener : {"203.0.113.1:8388", "198.51.100.80:8080"}) {
      ASSERT_TRUE(vindle::testing::waitFor([&] { return at("ss -ltn").find(listener) != std::string::npos; }, 15s))
          << listener;
    }
    shareStores();
  }

  // Downloads the web server saw straight from the client namespace.
  int directHits() {
    const std::string log = vindle::testing::readFile(root_ / "web.log");
    int count = 0;
    for (size_t at = log.find("203.0.113.2 - -"); at != std::string::npos; at = log.find("203.0.113.2 - -", at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_F(ConfigEditorReloadEndToEnd, ARuleAddedToTheActiveEntryReloadsTheRunningTunnel) {
  const auto conf = root_ / "lab.conf";
  std::ofstream(conf) << "[Rule]\nFINAL,PROXY\n";
  ::chmod(conf.c_str(), 0644);
  ASSERT_NO_FATAL_FAILURE(importLinkAndConfig(conf, "lab"));
  ASSERT_NO_FATAL_FAILURE(connectLab());
  ASSERT_TRUE(vindle::testing::waitFor([&] { return fetch() == "marker\n"; }, 20s)) << vpnLog();
  EXPECT_EQ(directHits(), 0) << "the proxy carries it first: " << vindle::testing::readFile(root_ / "web.log");

  // The program's wiring: a save of the active entry has a running tunnel
  // reload, as the program's shell does.
  testing::HelperReload reload(controlSocket());
  auto& repository = CoreServiceAccess::process().configs();
  RepositoryConfigEntries entries(repository, [&] { reload.request(); });
  const auto active = repository.activeConfigID();
  ASSERT_TRUE(active);
  addRuleOnTheDetailScreen(entries, QString::fromStdString(active->string()), QStringLiteral("IP-CIDR"),
                           QStringLiteral("198.51.100.80/32"), QStringLiteral("DIRECT"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return reload.reloaded.has_value(); }, 30000)) << vpnLog();
  EXPECT_TRUE(*reload.reloaded) << vpnLog();

  ASSERT_TRUE(vindle::testing::waitFor([&] { return fetch() == "marker\n" && directHits() > 0; }, 30s))
      << vpnLog() << vindle::testing::readFile(root_ / "web.log");
  verb("disconnect");
}

}  // namespace
}  // namespace vindle::app
