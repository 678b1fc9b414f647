// The server list's policy groups against the real tunnel helper: a client
// network namespace joined to a far one by a veth pair, two ss-server peers
// on the far side and a web server there. A profile's select group starts on
// the first peer; a click on the second member in the group opened from the
// server list stores the pick, the running helper reloads ("reload" over its
// control socket, as the program's shell sends it after every pick), the
// terminal program's `groups list` agrees, and the next download goes
// through the second peer (its log names the web server, the first's does
// not). A fallback group whose first member is a dead address: the group
// page follows the engine's own probes through the members' chains (the
// dead one "timeout", the pick on the live one), and `groups list` says the
// same.
#include <QApplication>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/destinations.h"
#include "app/servers/fitted_tree_view.h"
#include "app/servers/groups/group_detail_page.h"
#include "app/tests/servers/list_view_rows.h"
#include "app_models/servers/groups/group_screens_model.h"
#include "app/platform/real_services.h"
#include "app/routing/routing_services.h"
#include "app/servers/server_list_page.h"
#include "app/tests/helper_reload.h"
#include "app/tests/qt_settle.h"
#include "app/tests/tunnel_lab.h"
#include "app_models/platform/qt_scheduler.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/routing_fakes.h"
#include "app_models/shell/toast_center.h"
#include "core_services/core_services.h"
#include "storage/profile_repository.h"
#include "testing/child_process.h"

namespace vindle {
namespace {

using namespace std::chrono_literals;

using vindle::testing::readFile;
using vindle::testing::settle;

class ServerListGroupsEndToEnd : public testing::TunnelLab {
 protected:
  void SetUp() override { openLabWithPeersAndWeb("vindle-sgrp"); }
};

TEST_F(ServerListGroupsEndToEnd, AMemberPickedFromTheServerListMovesTheRunningTunnel) {
  ASSERT_NO_FATAL_FAILURE(importProfile(
      "proxies:\n"
      "  - {name: first, type: ss, server: 203.0.113.1, port: 8388, cipher: aes-256-gcm, password: lab-secret}\n"
      "  - {name: second, type: ss, server: 203.0.113.1, port: 8389, cipher: aes-256-gcm, password: lab-secret}\n"
      "proxy-groups:\n"
      "  - {name: Exit, type: select, proxies: [first, second]}\n"
      "rules:\n"
      "  - MATCH,Exit\n"));
  ASSERT_NO_FATAL_FAILURE(connectLab());
  ASSERT_TRUE(testing::waitFor([&] { return fetch() == "marker\n"; }, 20s)) << vpnLog();
  EXPECT_NE(readFile(root_ / "ss-8388.log").find("198.51.100.80"), std::string::npos) << "the first member carried it";
  EXPECT_EQ(readFile(root_ / "ss-8389.log").find("198.51.100.80"), std::string::npos);

  // The program's wiring: a stored pick has the running tunnel reload.
  app::QtMainExecutor main;
  app::testing::HelperReload reload(controlSocket());
  app::CoreServices& core = app::processCoreServices();
  app::SchedulerGroupProbes probes(core, main, [&](const std::string&) { reload.request(); });
  app::StorePolicyGroups groups(core, probes, [](const std::string&) {});

  // The server list over fakes of its own stores, the groups over the real one.
  app::testing::ServerListRig rig;
  app::testing::FakeRoutingConfigs configs;
  app::RoutingScreenModel routing{rig.connection, configs};
  app::Destinations destinations;
  app::ServerPageServices services{rig.list, rig.imports, rig.add, rig.store};
  services.sections.emplace(app::ServerListSections{groups, routing, rig.toasts, destinations, {}});
  app::ServerListPage page(services);
  page.resize(700, 900);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  auto shownList = [&page](const char* name) {
    auto* view = page.findChild<app::FittedTreeView*>(QString::fromLatin1(name));
    return view && view->isVisible() ? view : nullptr;
  };
  ASSERT_TRUE(settle([&] { return app::testing::viewRow(shownList("groupRows"), QStringLiteral("Exit")).isValid(); }, 10s));
  ASSERT_TRUE(app::testing::clickViewRow(shownList("groupRows"), QStringLiteral("Exit")));
  ASSERT_TRUE(settle([&] { return app::testing::viewRow(shownList("groupMembers"), QStringLiteral("second")).isValid(); }, 10s));
  ASSERT_TRUE(app::testing::clickViewRow(shownList("groupMembers"), QStringLiteral("second")));

  ASSERT_TRUE(settle([&] { return reload.reloaded.has_value(); }, 20s)) << vpnLog();
  EXPECT_TRUE(*reload.reloaded) << vpnLog();
  int status = 0;
  std::string listed = verb("groups list", &status);
  ASSERT_EQ(status, 0) << listed;
  EXPECT_NE(listed.find("Exit (select): second"), std::string::npos) << listed;

  ASSERT_TRUE(testing::waitFor([&] {
    return fetch() == "marker\n" && readFile(root_ / "ss-8389.log").find("198.51.100.80") != std::string::npos;
  }, 30s)) << vpnLog() << readFile(root_ / "ss-8389.log");
  verb("disconnect");
}

TEST_F(ServerListGroupsEndToEnd, TheGroupPageFollowsTheEnginesProbesPastADeadMember) {
  // Port 8390 of the far side: nothing listens there.
  ASSERT_NO_FATAL_FAILURE(importProfile(
      "proxies:\n"
      "  - {name: dead, type: ss, server: 203.0.113.1, port: 8390, cipher: aes-256-gcm, password: lab-secret}\n"
      "  - {name: live, type: ss, server: 203.0.113.1, port: 8389, cipher: aes-256-gcm, password: lab-secret}\n"
      "proxy-groups:\n"
      "  - {name: Safe, type: fallback, proxies: [dead, live], url: 'http://198.51.100.80:8080/', interval: 300}\n"
      "rules:\n"
      "  - MATCH,Safe\n"));
  ASSERT_NO_FATAL_FAILURE(connectLab());

  // The program's wiring, the engine's groups read over the control socket.
  // (This process is outside the lab's namespaces: the groups the engine
  // picks for itself are never probed from here.)
  app::QtMainExecutor main;
  app::testing::HelperReload helper(controlSocket());
  app::CoreServices& core = app::processCoreServices();
  app::SchedulerGroupProbes probes(core, main, [](const std::string&) {},
                                   [&](std::function<void(std::optional<std::string>)> done) {
                                     helper.readStats(std::move(done));
                                   });
  app::StorePolicyGroups groups(core, probes, [](const std::string&) {});
  app::GroupDetailModel model(groups, "Safe");
  app::GroupDetailPage page(model, {});
  page.show();
  probes.resume();
  auto row = [&](const char* name) -> std::optional<app::MemberRow> {
    for (const auto& member : model.members())
      if (member.name == QLatin1String(name)) return member;
    return std::nullopt;
  };
  using S = app::LatencyChip::State;
  ASSERT_TRUE(settle([&] {
    auto dead = row("dead"), live = row("live");
    return dead && live && dead->chip.state == S::failed && live->chip.state == S::measured && live->current &&
           !dead->current;
  }, 40s)) << vpnLog();
  EXPECT_EQ(row("dead")->chip.text, QStringLiteral("timeout"));
  const QModelIndex deadRow = app::testing::viewRow(page.view(), QStringLiteral("dead"));
  ASSERT_TRUE(deadRow.isValid());
  EXPECT_EQ(deadRow.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Probe failed"));

  int status = 0;
  std::string listed = verb("groups list", &status);
  ASSERT_EQ(status, 0) << listed;
  EXPECT_NE(listed.find("Safe (fallback): live"), std::string::npos) << listed;
  EXPECT_NE(listed.find("dead  timeout"), std::string::npos) << listed;
  EXPECT_NE(listed.find("* live  " + std::to_string(row("live")->chip.milliseconds) + " ms"), std::string::npos)
      << listed;
  // Traffic takes the live member.
  ASSERT_TRUE(testing::waitFor([&] {
    return fetch() == "marker\n" && readFile(root_ / "ss-8389.log").find("198.51.100.80") != std::string::npos;
  }, 30s)) << vpnLog();
  probes.suspend();
  verb("disconnect");
}

}  // namespace
}  // namespace vindle
