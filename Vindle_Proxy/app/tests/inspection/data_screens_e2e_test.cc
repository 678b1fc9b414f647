// The data screens against the real tunnel helper: a client network
// namespace joined to a far one by a veth pair, ss-server and nginx on the
// far side, the helper started by `vindleproxy connect`. After a download
// through the tunnel the connection log lists it with its bytes, the
// statistics screen shows them, and the route table lists the helper's
// routes through its TUN device.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/inspection/data_services.h"
#include "app_models/inspection/data_log_models.h"
#include "storage/sqlite_store.h"
#include "app/tests/tunnel_lab.h"
#include "testing/child_process.h"

namespace vindle::app {
namespace {

using namespace std::chrono_literals;
using vindle::testing::readFile;
using vindle::testing::waitFor;

class DataScreensEndToEnd : public vindle::testing::TunnelLab {
 protected:
  void SetUp() override {
    openLab("vindle-data", {"/usr/bin/ss-server", "/usr/sbin/nginx", "/usr/bin/curl"});
    if (IsSkipped() || HasFatalFailure()) return;
    extraEnvironment_ = "VINDLE_PROXY_HEALTH_PROBE_URLS=http://198.51.100.1/generate_204";
    startFarWebServer("file", "3M");
    startUdpPeer();
    ASSERT_TRUE(farListensOn("203.0.113.1:8388", 10s));
    ASSERT_TRUE(farListensOn("198.51.100.1:80", 10s));
  }

  // The route table as the diagnostics screen reads it, from inside the
  // client namespace.
  std::vector<RouteEntry> routesInside() {
    std::vector<RouteEntry> routes;
    std::thread([&] {
      int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      if (::setns(fd, CLONE_NEWNET) == 0) routes = MachineFacts::tunnelRoutes();
      ::close(fd);
    }).join();
    return routes;
  }
};

TEST_F(DataScreensEndToEnd, DownloadShowsInTheLogsAndStatisticsAndTheRoutesInTheTable) {
  std::string imported = verb("link import '" + vindle::testing::labShareLink() + "'");
  ASSERT_NE(imported.find("lab"), std::string::npos) << imported;
  std::string connected = verb("connect");
  ASSERT_TRUE(waitFor([&] { return verb("status --json").find("\"connected\"") != std::string::npos; }, 60s))
      << connected << readFile(root_ / "shared" / "vpn.log");

  // The route table lists the helper's routes through its TUN device.
  auto routes = routesInside();
  ASSERT_FALSE(routes.empty()) << readFile(root_ / "shared" / "vpn.log");
  bool viaTunnel = false;
  for (const auto& route : routes) viaTunnel |= route.interface.startsWith(QStringLiteral("vindle"));
  EXPECT_TRUE(viaTunnel);

  std::string got = in("curl -s -o /dev/null --max-time 60 -w %{size_download} http://198.51.100.1/file");
  ASSERT_EQ(got, "3145728") << readFile(root_ / "shared" / "vpn.log");

  // The helper logs a connection when it ends.
  storage::SQLiteStore store("group.test", root_ / "shared");
  ASSERT_TRUE(store.isOpen());
  SQLiteLogStore logs([&]() -> storage::SQLiteStore& { return store; });
  LoggingCategoryModel proxy(logs, QStringLiteral("Proxy"));
  auto download = [&]() -> std::optional<ConnectionEntry> {
    proxy.load();
    for (const auto& row : proxy.shownConnections()) {
      if (row.bytesDown >= 3145728) return row;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(waitFor([&] { return download().has_value(); }, 30s))
      << "rows: " << proxy.shownConnections().size() << "\n" << readFile(root_ / "shared" / "vpn.log");
  const ConnectionEntry row = *download();
  proxy.setSearchText(row.domain.left(6).toUpper());
  EXPECT_FALSE(proxy.shownConnections().empty()) << row.domain.toStdString();

  StatisticsModel statistics(logs);
  statistics.load();
  bool listed = false;
  for (const auto& entry : statistics.connections()) {
    listed |= entry.id == row.id && logs::formattedBytes(entry.bytesDown) == QStringLiteral("3.0 MB");
  }
  EXPECT_TRUE(listed) << logs::formattedBytes(row.bytesDown).toStdString();

  verb("disconnect");
  ASSERT_TRUE(waitFor([&] { return routesInside().empty(); }, 30s));
}

}  // namespace
}  // namespace vindle::app
