// The desktop program against the real tunnel helper: a client network
// namespace joined to a far one by a veth pair, ss-server on the far side.
// The application runs offscreen in the client namespace; `vindleproxy
// connect` is handed to it over its socket and its footer goes through
// "Connecting…" to "Connected", then back to "Not Connected".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"

namespace vindle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vindle::testing::readFile;
using vindle::testing::shell;
using vindle::testing::waitFor;

class AppConnectEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun";
    if (::access("/usr/bin/ss-server", X_OK) != 0) GTEST_SKIP() << "ss-server is needed";
    name_ = "vindle-app-" + std::to_string(::getpid());
    far_ = name_ + "-far";
    int status = 0;
    shell("ip netns add " + name_, &status);
    if (status != 0) GTEST_SKIP() << "cannot create network namespaces";
    shell("ip netns add " + far_);
    root_ = fs::temp_directory_path() / name_;
    for (const char* dir : {"shared", "config", "runtime"}) fs::create_directories(root_ / dir);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    std::ofstream(root_ / "resolv.conf") << "nameserver 192.0.2.53\n";
    shell("ip netns exec " + name_ + " ip link set lo up");
    shell("ip link add vc0 netns " + name_ + " type veth peer name vs0 netns " + far_);
    shell("ip netns exec " + name_ + " ip addr add 203.0.113.2/24 dev vc0");
    shell("ip netns exec " + name_ + " ip link set vc0 up");
    shell("ip netns exec " + name_ + " ip route add default via 203.0.113.1");
    shell("ip netns exec " + far_ + " ip link set lo up");
    shell("ip netns exec " + far_ + " ip addr add 203.0.113.1/24 dev vs0");
    shell("ip netns exec " + far_ + " ip link set vs0 up");
    spawn({"ip", "netns", "exec", far_, "ss-server", "-s", "203.0.113.1", "-p", "8388", "-k", "lab-secret", "-m",
           "chacha20-ietf-poly1305", "-u"},
          root_ / "ss.log");
    ASSERT_TRUE(waitFor(
        [&] { return shell("ip netns exec " + far_ + " ss -ltn").find("203.0.113.1:8388") != std::string::npos; },
        10s));
  }

  void TearDown() override {
    if (name_.empty()) return;
    run(VINDLE_CLI_BINARY, "disconnect");
    for (const auto& ns : {name_, far_}) {
      std::istringstream pids(shell("ip netns pids " + ns));
      for (std::string pid; pids >> pid;) ::kill(std::stoi(pid), SIGKILL);
    }
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    shell("ip netns del " + name_);
    shell("ip netns del " + far_);
    fs::remove_all(root_);
  }

  std::vector<std::string> environment() const {
    return {"XDG_CONFIG_HOME=" + (root_ / "config").string(), "HOME=" + root_.string(),
            "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
            "VINDLE_PROXY_INSTALL_DIRECTORY=" + (root_ / "shared").string(),
            "VINDLE_PROXY_CONTROL_SOCKET=" + (root_ / "ctl" / "control.sock").string(),
            "VINDLE_PROXY_HEALTH_PROBE_URLS=http://203.0.113.1:9/none",
            "VINDLE_PROXY_HELPER_STATE_DIR=" + (root_ / "state").string(),
            "VINDLE_PROXY_HELPER_RESOLV_CONF=" + (root_ / "resolv.conf").string(), "QT_QPA_PLATFORM=offscreen"};
  }

  std::string run(const std::string& program, const std::string& arguments, int* status = nullptr) {
    std::string env = "env";
    for (const auto& e : environment()) env += " " + e;
    return shell("ip netns exec " + name_ + " " + env + " " + program + " " + arguments, status);
  }

  pid_t spawn(const std::vector<std::string>& argv, const fs::path& output) {
    pid_t pid = vindle::testing::spawnLogged(argv, output);
    pids_.push_back(pid);
    return pid;
  }

  std::string name_, far_;
  fs::path root_;
  std::vector<pid_t> pids_;
};

TEST_F(AppConnectEndToEnd, TerminalConnectIsTakenByTheRunningAppAndItsFooterFollows) {
  std::string secret = shell("printf %s chacha20-ietf-poly1305:lab-secret | base64 -w0");
  int status = 0;
  std::string imported = run(VINDLE_CLI_BINARY, "link import 'ss://" + secret + "@203.0.113.1:8388#lab'", &status);
  ASSERT_EQ(status, 0) << imported;

  std::vector<std::string> argv{"ip", "netns", "exec", name_, "env"};
  for (const auto& e : environment()) argv.push_back(e);
  argv.insert(argv.end(), {VINDLE_APP_BINARY, "--print-status"});
  pid_t app = spawn(argv, root_ / "app.out");
  auto out = [&] { return readFile(root_ / "app.out"); };
  ASSERT_TRUE(waitFor([&] { return fs::exists(root_ / "runtime" / "vindleproxy" / "app.sock"); }, 20s)) << out();
  EXPECT_TRUE(waitFor([&] { return out().find("status: Not Connected") != std::string::npos; }, 10s)) << out();
  // The start-up load of the tunnel preferences (which starts the helper) is
  // over before the verb comes: a connect during that activation is dropped
  // by the controller today.
  ASSERT_TRUE(waitFor(
      [&] { return readFile(root_ / "shared" / "vpn.log").find("created new manager") != std::string::npos; }, 20s))
      << readFile(root_ / "shared" / "vpn.log");

  std::string connected = run(VINDLE_CLI_BINARY, "connect", &status);
  ASSERT_EQ(status, 0) << connected << out();
  ASSERT_TRUE(waitFor([&] { return out().find("status: Connected") != std::string::npos; }, 30s))
      << out() << readFile(root_ / "shared" / "vpn.log");
  auto connecting = out().find("status: Connecting\u2026");
  ASSERT_NE(connecting, std::string::npos) << out();
  EXPECT_LT(connecting, out().find("status: Connected"));
  EXPECT_NE(readFile(root_ / "shared" / "vpn.log").find("request from another process: connect"), std::string::npos);

  std::string disconnected = run(VINDLE_CLI_BINARY, "disconnect", &status);
  EXPECT_EQ(status, 0) << disconnected;
  auto after = out().find("status: Connected");
  EXPECT_TRUE(waitFor([&] { return out().find("status: Not Connected", after) != std::string::npos; }, 20s))
      << out();

  ::kill(app, SIGTERM);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(app, &wstatus, 0), app);
  std::erase(pids_, app);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << out();
}

}  // namespace
}  // namespace vindle
