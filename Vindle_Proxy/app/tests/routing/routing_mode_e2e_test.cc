// The routing screen's modes against the real tunnel helper: a client network
// namespace joined to a far one by a veth pair, two ss-server peers and a web
// server on the far side. With the tunnel up, "Direct" chosen on the routing
// screen (its model over the program's controller and the real stores) has
// the running helper reload and the next download leave without either peer
// (the web server sees the client's own address, no peer logs the flow);
// "Smart" chosen again sends it through the proxy once more. Run with a lab
// profile whose rules end in a select group, and again with the program's
// real defaults: no path switches, the real store and socket paths in a
// mount namespace of the run's own, one server stored from a link.
//
// Each scenario runs in a child of this test started inside the client
// namespace (and, for the real defaults, a private mount namespace), so the
// stores, the helper's socket and the downloads are those of the client.
#include <QApplication>
#include <QTest>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/real_services.h"
#include "app/tests/qt_settle.h"
#include "app/tests/tunnel_lab.h"
#include "app_models/platform/qt_scheduler.h"
#include "app_models/routing/routing_screen_model.h"
#include "app_models/testing/routing_fakes.h"
#include "core_services/core_services.h"
#include "storage/settings_store.h"
#include "support/serial_queue.h"
#include "testing/child_process.h"
#include "vpn/desktop/desktop_controller.h"

namespace vindle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vindle::testing::readFile;
using vindle::testing::settle;
using vindle::testing::shell;

// Set in the child that runs a scenario: the lab's folder, then the kind.
constexpr const char* kInner = "VINDLE_ROUTING_E2E_INNER";
constexpr const char* kWeb = "http://198.51.100.80:8080/";

class RoutingModeEndToEnd : public testing::TunnelLab {
 protected:
  void SetUp() override {
    if (std::getenv(kInner)) GTEST_SKIP() << "the scenario's own run";
    openLab("vindle-rmode", {"/usr/bin/ss-server", "/usr/bin/curl", "/usr/bin/python3", "/usr/bin/unshare"});
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(root_ / "home");
    startPeersAndWeb();
  }

  // This test program again, in the client namespace, running only the
  // scenario; its output and status are the test's.
  void runScenario(const std::string& kind, bool realDefaults) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = " --gtest_filter=RoutingModeScenario.Run";
    std::string command;
    if (realDefaults) {
      // The real paths, this run's files.
      const std::string script =
          realDefaultsMounts() +
          "exec env -u VINDLE_PROXY_INSTALL_DIRECTORY -u VINDLE_PROXY_CONTROL_SOCKET "
          "-u VINDLE_PROXY_HELPER_STATE_DIR -u VINDLE_PROXY_HELPER_RESOLV_CONF -u XDG_CONFIG_HOME "
          "HOME=" + (root_ / "home").string() + " XDG_RUNTIME_DIR=" + (root_ / "runtime").string() + " " + kInner +
          "=" + root_.string() + ":" + kind + " " + self + filter;
      command = "ip netns exec " + name_ + " unshare -m --propagation private sh -c '" + script + "'";
    } else {
      command = "ip netns exec " + name_ + " env " + labEnvironmentWords() + kInner + "=" + root_.string() + ":" +
                kind + " " + self + filter;
    }
    int status = 0;
    std::string output = shell(command, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  }
};

TEST_F(RoutingModeEndToEnd, DirectBypassesTheProxyAndSmartReturnsToItWithALabProfile) {
  runScenario("lab", false);
}

TEST_F(RoutingModeEndToEnd, DirectBypassesTheProxyAndSmartReturnsToItWithTheRealDefaults) {
  runScenario("defaults", true);
}

// The scenario, run only as the child above starts it.
class NoRuleLists final : public vpn::RuleSetResolver {
 public:
  void refreshRegionalRules(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
  void refreshRuleSets(std::vector<std::string>, std::function<void()> done) override { done(); }
  void refreshDomainSets(std::vector<std::string>, std::function<void()> done) override { done(); }
};

std::string program(const std::string& arguments, int* status = nullptr) {
  return shell(std::string(VINDLE_CLI_BINARY) + " " + arguments, status);
}

TEST(RoutingModeScenario, Run) {
  const char* inner = std::getenv(kInner);
  if (!inner) GTEST_SKIP() << "run by the tests above, in the client namespace";
  const std::string spec = inner;
  const fs::path lab = spec.substr(0, spec.rfind(':'));
  const std::string kind = spec.substr(spec.rfind(':') + 1);
  int status = 0;
  if (kind == "lab") {
    std::ofstream(lab / "lab.yaml")
        << "proxies:\n"
           "  - {name: first, type: ss, server: 203.0.113.1, port: 8388, cipher: aes-256-gcm, password: lab-secret}\n"
           "  - {name: second, type: ss, server: 203.0.113.1, port: 8389, cipher: aes-256-gcm, password: lab-secret}\n"
           "proxy-groups:\n"
           "  - {name: Exit, type: select, proxies: [second, first]}\n"
           "rules:\n"
           "  - MATCH,Exit\n";
    std::string imported = program("profile import " + (lab / "lab.yaml").string() + " --activate", &status);
    ASSERT_EQ(status, 0) << imported;
  } else {
    std::string imported = program("link import '" + vindle::testing::labShareLink("aes-256-gcm", 8389) + "'", &status);
    ASSERT_EQ(status, 0) << imported;
  }
  const fs::path shared = std::getenv("VINDLE_PROXY_INSTALL_DIRECTORY")
                              ? fs::path(std::getenv("VINDLE_PROXY_INSTALL_DIRECTORY"))
                              : fs::path("/var/lib/vindleproxy");
  auto vpnLog = [&] { return readFile(shared / "vpn.log"); };
  std::string connected = program("connect --no-health-check", &status);
  ASSERT_EQ(status, 0) << connected << vpnLog();

  // The peer carrying the lab's flows is the one on 8389; 8388 never does.
  auto carried = [&] {
    std::string log = readFile(lab / "ss-8389.log") + readFile(lab / "ss-8388.log");
    std::size_t count = 0;
    for (std::size_t at = log.find("198.51.100.80"); at != std::string::npos; at = log.find("198.51.100.80", at + 1)) {
      ++count;
    }
    return count;
  };
  // The address the web server saw for the last download.
  auto lastVisitor = [&] {
    std::istringstream lines(readFile(lab / "web.log"));
    std::string line, last;
    while (std::getline(lines, line)) {
      if (line.find("\"GET / ") != std::string::npos) last = line.substr(0, line.find(' '));
    }
    return last;
  };
  auto fetch = [] { return shell(std::string("curl -sS --max-time 8 ") + kWeb); };
  ASSERT_TRUE(testing::waitFor([&] { return fetch() == "marker\n"; }, 30s)) << vpnLog();
  ASSERT_GT(carried(), 0u) << "the proxy carried the first download\n" << vpnLog();
  EXPECT_NE(lastVisitor(), "203.0.113.2");

  // The routing screen over the program's controller, attached to the
  // running helper as the program is after a start.
  app::QtMainExecutor main;
  SerialQueue activationWorker("com.tassowe.vindleproxy.helper-activation");
  vpn::HelperConnectionOptions connectionOptions;
  connectionOptions.socketPath = vpn::controlSocketPath();
  const auto core = app::CoreServiceAccess::process();
  vpn::DesktopControllerParts parts({core.settings(), core.keychain(), core.servers(), core.configs()}, main,
                                    activationWorker, connectionOptions, vpn::HelperInstallationOptions{});
  NoRuleLists ruleSets;
  vpn::VPNControllerOptions options;
  options.loadAtStart = false;
  vpn::VPNController controller(parts.services(ruleSets), options);
  controller.attach();
  ASSERT_TRUE(settle([&] { return controller.connectionStatus() == vpn::VPNStatus::connected; }, 30s)) << vpnLog();
  app::ControllerConnection screenConnection(controller);
  app::testing::FakeRoutingConfigs configs;
  app::RoutingScreenModel model(screenConnection, configs);
  ASSERT_TRUE(model.modeCards()[0].selected) << "Smart is where a fresh store starts";

  // "Direct": stored, the helper reloads, the download leaves on its own.
  model.selectMode(app::RoutingMode::direct);
  EXPECT_TRUE(model.modeCards()[2].selected);
  ASSERT_TRUE(settle([&] { return fetch() == "marker\n" && lastVisitor() == "203.0.113.2"; }, 60s))
      << lastVisitor() << "\n" << vpnLog();
  const std::size_t beforeDirect = carried();
  ASSERT_EQ(fetch(), "marker\n");
  EXPECT_EQ(lastVisitor(), "203.0.113.2");
  EXPECT_EQ(carried(), beforeDirect) << "a peer carried a download in Direct";
  EXPECT_NE(program("status").find("routing mode: Direct"), std::string::npos) << program("status");
  EXPECT_EQ(program("status").find("Not Connected"), std::string::npos) << "the tunnel stays up";

  // "Smart" again: through the proxy once more.
  model.selectMode(app::RoutingMode::config);
  ASSERT_TRUE(settle([&] { return fetch() == "marker\n" && carried() > beforeDirect; }, 60s)) << vpnLog();
  EXPECT_NE(lastVisitor(), "203.0.113.2");
  EXPECT_NE(program("status").find("routing mode: Config"), std::string::npos) << program("status");
  program("disconnect");
}

}  // namespace
}  // namespace vindle
