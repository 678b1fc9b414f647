// The group detail's "Benchmark" against real peers: two ss-server peers on
// loopback and a port where nothing listens. The members' chips show the
// measured times of the peers and "timeout" for the dead one; after a peer is
// stopped the next run shows it failed too.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/servers/fitted_tree_view.h"
#include "app/servers/groups/group_detail_page.h"
#include "app/tests/servers/list_view_rows.h"
#include "app_models/servers/groups/group_screens_model.h"
#include "app/platform/real_services.h"
#include "app/routing/routing_services.h"
#include "app_models/platform/qt_scheduler.h"
#include "core_services/core_services.h"
#include "storage/profile_repository.h"
#include "testing/child_process.h"

namespace vindle {
namespace {

using namespace std::chrono_literals;
using app::GroupDetailModel;
using app::LatencyChip;

// A loopback port bound and held, not listening: a connection is refused.
struct HeldPort {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  HeldPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  ~HeldPort() { ::close(fd); }
};

// A free loopback port for a peer (the kernel's pick, released for it).
int freePort() { return HeldPort().port; }

std::optional<LatencyChip::State> chipOf(GroupDetailModel& model, const char* member) {
  for (const auto& row : model.members()) {
    if (row.name == QLatin1String(member)) return row.chip.state;
  }
  return std::nullopt;
}

TEST(GroupLatencyEndToEnd, BenchmarkMeasuresTheRealPeersAndFailsTheDeadOnes) {
  if (::access("/usr/bin/ss-server", X_OK) != 0) GTEST_SKIP() << "ss-server is needed";
  QTemporaryDir home;
  for (const char* name : {"XDG_CONFIG_HOME", "HOME", "VINDLE_PROXY_INSTALL_DIRECTORY", "XDG_RUNTIME_DIR"}) {
    ::setenv(name, home.path().toUtf8().constData(), 1);
  }
  const int first = freePort(), second = freePort();
  HeldPort dead;
  ASSERT_NE(dead.port, 0);
  std::vector<pid_t> peers;
  for (int port : {first, second}) {
    peers.push_back(testing::spawnLogged({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k",
                                          "lab-secret", "-m", "aes-256-gcm"},
                                         home.filePath(QStringLiteral("ss-%1.log").arg(port)).toStdString()));
  }
  auto stop = [](pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  };
  for (int port : {first, second}) {
    ASSERT_TRUE(testing::waitFor(
        [&] { return testing::shell("ss -ltn").find("127.0.0.1:" + std::to_string(port)) != std::string::npos; }, 15s));
  }
  const std::string profile = home.filePath(QStringLiteral("lab.yaml")).toStdString();
  std::ofstream(profile) << "proxies:\n"
                            "  - {name: first, type: ss, server: 127.0.0.1, port: "
                         << first
                         << ", cipher: aes-256-gcm, password: lab-secret}\n"
                            "  - {name: second, type: ss, server: 127.0.0.1, port: "
                         << second
                         << ", cipher: aes-256-gcm, password: lab-secret}\n"
                            "  - {name: dead, type: ss, server: 127.0.0.1, port: "
                         << dead.port
                         << ", cipher: aes-256-gcm, password: lab-secret}\n"
                            "proxy-groups:\n"
                            "  - {name: Exit, type: select, proxies: [first, second, dead]}\n"
                            "rules:\n"
                            "  - MATCH,Exit\n";
  int status = 0;
  const std::string imported =
      testing::shell(std::string(VINDLE_CLI_BINARY) + " profile import " + profile + " --activate", &status);
  ASSERT_EQ(status, 0) << imported;

  app::QtMainExecutor main;
  app::CoreServices& core = app::processCoreServices();
  app::SchedulerGroupProbes probes(core, main, [](const std::string&) {});
  app::StorePolicyGroups groups(core, probes, [](const std::string&) {});
  groups.reload();
  app::GroupDetailModel model(groups, "Exit");
  app::GroupDetailPage page(model, {});
  page.show();
  auto benchmark = [&] {
    auto* actions = page.findChild<QToolButton*>(QStringLiteral("groupActions"));
    ASSERT_TRUE(actions && actions->menu());
    for (QAction* action : actions->menu()->actions()) {
      if (action->text() == QStringLiteral("Benchmark")) return action->trigger();
    }
    FAIL() << "no Benchmark action";
  };
  using S = LatencyChip::State;
  auto settled = [&](S a, S b, S c) {
    return QTest::qWaitFor(
        [&] { return chipOf(model, "first") == a && chipOf(model, "second") == b && chipOf(model, "dead") == c; },
        60000);
  };

  benchmark();
  ASSERT_TRUE(settled(S::measured, S::measured, S::failed))
      << int(chipOf(model, "first").value_or(S::none)) << int(chipOf(model, "second").value_or(S::none))
      << int(chipOf(model, "dead").value_or(S::none));
  // The page shows what was measured.
  const QModelIndex row = app::testing::viewRow(page.view(), QStringLiteral("dead"));
  ASSERT_TRUE(row.isValid());
  EXPECT_EQ(row.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Probe failed"));

  stop(peers[1]);
  benchmark();
  EXPECT_TRUE(settled(S::measured, S::failed, S::failed));
  stop(peers[0]);
}

}  // namespace
}  // namespace vindle
