// The server list's policy groups against the real tunnel helper: a client
// network namespace joined to a far one by a veth pair, two ss-server peers
// on the far side and a web server there. A profile's select group starts on
// the first peer; a click on the second member in the group opened from the
// server list stores the pick, the running helper reloads ("reload" over its
// control socket, as the program's shell sends it after every pick), the
// terminal program's `groups list` agrees, and the next download goes
// through the second peer (its log names the web server, the first's does
// not).
#include <QApplication>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/destinations.h"
#include "app/real_services.h"
#include "app/routing_services.h"
#include "app/server_list_page.h"
#include "app/tests/helper_reload.h"
#include "app/tests/qt_settle.h"
#include "app/tests/tunnel_lab.h"
#include "app_models/qt_scheduler.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/routing_fakes.h"
#include "app_models/toast_center.h"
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
  app::SchedulerGroupProbes probes(main, [&](const std::string&) { reload.request(); });
  app::StorePolicyGroups groups(probes, storage::ProfileRepository::shared(), [](const std::string&) {});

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
  QWidget* row = nullptr;
  ASSERT_TRUE(settle([&] { return (row = page.findChild<QWidget*>(QStringLiteral("groupRow.Exit"))) != nullptr; }, 10s));
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, 10));
  QWidget* member = nullptr;
  ASSERT_TRUE(settle([&] { return (member = page.findChild<QWidget*>(QStringLiteral("member.second"))) != nullptr; }, 10s));
  QTest::mouseClick(member, Qt::LeftButton, {}, QPoint(10, 10));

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

}  // namespace
}  // namespace vindle
