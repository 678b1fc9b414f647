// The desktop program against the real tunnel helper: a client network
// namespace joined to a far one by a veth pair, ss-server on the far side.
// The application runs offscreen in the client namespace; `vindleproxy
// connect` is handed to it over its socket and its footer goes through
// "Connecting…" to "Connected", then back to "Not Connected". On a real X
// server the dashboard's button connects and the cards follow a download.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/tests/tunnel_lab.h"
#include "testing/child_process.h"

namespace vindle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vindle::testing::readFile;
using vindle::testing::shell;
using vindle::testing::waitFor;

// "exit status N" or "signal N", and a line end.
std::string howItEnded(int wstatus) {
  return (WIFSIGNALED(wstatus) ? "signal " + std::to_string(WTERMSIG(wstatus))
                               : "exit status " + std::to_string(WEXITSTATUS(wstatus))) +
         "\n";
}

class AppConnectEndToEnd : public vindle::testing::TunnelLab {
 protected:
  void SetUp() override {
    openLab("vindle-app", {"/usr/bin/ss-server"});
    if (IsSkipped() || HasFatalFailure()) return;
    startUdpPeer();
    ASSERT_TRUE(farListensOn("203.0.113.1:8388", 10s));
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> words = labEnvironment();
    words.insert(words.end(), {"VINDLE_PROXY_HEALTH_PROBE_URLS=http://203.0.113.1:9/none", "QT_QPA_PLATFORM=offscreen"});
    return words;
  }

  std::string run(const std::string& program, const std::string& arguments, int* status = nullptr) {
    std::string env = "env";
    for (const auto& e : environment()) env += " " + e;
    return shell("ip netns exec " + name_ + " " + env + " " + program + " " + arguments, status);
  }

  // Ends the program with SIGTERM: it has to quit within 20 s, with status
  // 0; what it printed goes with a failure.
  void quitApp(pid_t app) {
    ::kill(app, SIGTERM);
    int wstatus = 0;
    pid_t ended = 0;
    ASSERT_TRUE(waitFor([&] { return (ended = ::waitpid(app, &wstatus, WNOHANG)) != 0; }, 20s))
        << "the program did not quit" << readFile(root_ / "app.out");
    ASSERT_EQ(ended, app);
    std::erase(pids_, app);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << howItEnded(wstatus) << readFile(root_ / "app.out");
  }

  // Stores the lab server and starts the program (offscreen, --print-status)
  // in the client namespace; returns once the start-up load of the tunnel
  // preferences (which starts the helper) is over: a connect during that
  // activation is dropped by the controller today.
  pid_t startAppWithLabServer() {
    int status = 0;
    std::string imported = run(VINDLE_CLI_BINARY, "link import '" + vindle::testing::labShareLink() + "'", &status);
    EXPECT_EQ(status, 0) << imported;
    std::vector<std::string> argv{"ip", "netns", "exec", name_, "env"};
    for (const auto& e : environment()) argv.push_back(e);
    argv.insert(argv.end(), {VINDLE_APP_BINARY, "--print-status"});
    pid_t app = spawn(argv, root_ / "app.out");
    EXPECT_TRUE(waitFor([&] { return fs::exists(root_ / "runtime" / "vindleproxy" / "app.sock"); }, 20s))
        << readFile(root_ / "app.out");
    EXPECT_TRUE(waitFor([&] { return readFile(root_ / "app.out").find("status: Not Connected") != std::string::npos; },
                        10s))
        << readFile(root_ / "app.out");
    EXPECT_TRUE(waitFor(
        [&] { return readFile(root_ / "shared" / "vpn.log").find("created new manager") != std::string::npos; }, 20s))
        << readFile(root_ / "shared" / "vpn.log");
    return app;
  }
};

TEST_F(AppConnectEndToEnd, TerminalConnectIsTakenByTheRunningAppAndItsFooterFollows) {
  pid_t app = startAppWithLabServer();
  ASSERT_FALSE(HasFailure());
  auto out = [&] { return readFile(root_ / "app.out"); };
  int status = 0;

  std::string connected = run(VINDLE_CLI_BINARY, "connect", &status);
  ASSERT_EQ(status, 0) << connected << out();
  ASSERT_TRUE(waitFor([&] { return out().find("status: Connected") != std::string::npos; }, 30s))
      << out() << readFile(root_ / "shared" / "vpn.log");
  auto connecting = out().find("status: Connecting\u2026");
  ASSERT_NE(connecting, std::string::npos) << out();
  EXPECT_LT(connecting, out().find("status: Connected"));
  // The program files its lines in batches a moment after they are logged.
  EXPECT_TRUE(waitFor(
      [&] {
        const std::string log = readFile(root_ / "shared" / "vpn.log");
        return log.find("request from another process: connect") != std::string::npos;
      },
      10s))
      << readFile(root_ / "shared" / "vpn.log");

  std::string disconnected = run(VINDLE_CLI_BINARY, "disconnect", &status);
  EXPECT_EQ(status, 0) << disconnected;
  auto after = out().find("status: Connected");
  EXPECT_TRUE(waitFor([&] { return out().find("status: Not Connected", after) != std::string::npos; }, 20s))
      << out();

  quitApp(app);
}

// The desktop entry's launcher actions run "vindleproxy-app connect",
// "toggle" and "disconnect": a second start hands each verb to the running
// program, whose tunnel (and the terminal's status) follows.
TEST_F(AppConnectEndToEnd, LauncherActionsReachTheRunningApp) {
  pid_t app = startAppWithLabServer();
  ASSERT_FALSE(HasFailure());
  auto out = [&] { return readFile(root_ / "app.out"); };
  int status = 0;

  struct Step {
    const char* action;
    const char* footer;
    const char* terminal;
  } steps[] = {
      {"connect", "status: Connected", "\"status\" : \"connected\""},
      {"toggle", "status: Not Connected", "\"status\" : \"disconnected\""},
      {"toggle", "status: Connected", "\"status\" : \"connected\""},
      {"disconnect", "status: Not Connected", "\"status\" : \"disconnected\""},
  };
  for (const auto& step : steps) {
    const std::size_t before = out().size();
    std::string launched = run(VINDLE_APP_BINARY, step.action, &status);
    ASSERT_EQ(status, 0) << step.action << ": " << launched;
    ASSERT_TRUE(waitFor([&] { return out().find(step.footer, before) != std::string::npos; }, 30s))
        << step.action << "\n" << out().substr(before) << readFile(root_ / "shared" / "vpn.log");
    std::string reported = run(VINDLE_CLI_BINARY, "status --json", &status);
    EXPECT_NE(reported.find(step.terminal), std::string::npos) << step.action << ": " << reported;
  }

  // Each connect started a download of the regional rule lists, which this
  // lab cannot reach (its name lookups wait on a name server that never
  // answers here): quitting ends them instead of waiting them out, which
  // took over a minute before.
  quitApp(app);
}

// The dashboard as a person uses it, on a real X server (Xvfb): a click on
// the connect button connects through the helper and ss-server; while curl
// downloads 32 MiB through the tunnel the cards show speeds and totals; a
// second click disconnects and the cards go back to zero.
class DashboardEndToEnd : public AppConnectEndToEnd {
 protected:
  // `realDefaults`: the program and the verb that stores the server run with
  // no switches at all, in a mount namespace of their own where /run, the
  // shared directory and /etc/resolv.conf are private (the paths are the
  // real ones, the files this run's).
  // `rate`: curl's --limit-rate; "600k" checks the figures of a steady flow.
  void clickConnectDownloadDisconnect(bool realDefaults, const std::string& rate = "4M");
};

TEST_F(DashboardEndToEnd, CardsFollowADownloadBetweenTwoClicks) { clickConnectDownloadDisconnect(false); }

TEST_F(DashboardEndToEnd, CardsFollowADownloadWithTheRealDefaults) { clickConnectDownloadDisconnect(true); }

// A steady 600 KB/s download: within three samples of its start the cards
// read 500-700 KB/s down and at least one open connection, and they keep
// reading that (no sample of 0 B/s between bursts).
TEST_F(DashboardEndToEnd, CardsShowASteadyFlowAsItRuns) { clickConnectDownloadDisconnect(false, "600k"); }

TEST_F(DashboardEndToEnd, CardsShowASteadyFlowWithTheRealDefaults) { clickConnectDownloadDisconnect(true, "600k"); }

// "dashboard: connected=1 down=612.3 KB/s up=... connections=N": the download
// rate in KB/s (MB/s and B/s converted) and the connection count.
struct DashboardLine {
  double downKB = 0;
  int connections = 0;
};
std::optional<DashboardLine> dashboardLine(const std::string& line) {
  if (line.rfind("dashboard: connected=1 down=", 0) != 0) return std::nullopt;
  std::istringstream words(line.substr(28));
  DashboardLine out;
  std::string unit;
  words >> out.downKB >> unit;
  if (unit == "MB/s") out.downKB *= 1024;
  else if (unit == "B/s") out.downKB /= 1024;
  auto at = line.find("connections=");
  if (at == std::string::npos) return std::nullopt;
  out.connections = std::atoi(line.c_str() + at + 12);
  return out;
}

void DashboardEndToEnd::clickConnectDownloadDisconnect(bool realDefaults, const std::string& rate) {
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/sbin/nginx", "/usr/bin/curl"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is needed";
  }
  // A web server on the far side, reached only through the tunnel.
  fs::permissions(root_, fs::perms(0755));
  // curl's own limit overshoots and then pauses for seconds; for the steady
  // flow the web server paces the file as well.
  vindle::testing::FarWebServer web;
  if (rate != "4M") web.locations = "  location = /big { limit_rate " + rate + "; }\n";
  startFarWebServer("big", "32M", web);
  ASSERT_TRUE(farListensOn("198.51.100.1:80", 10s)) << readFile(root_ / "nginx.log");

  const std::string link = "'" + vindle::testing::labShareLink() + "'";
  int status = 0;
  if (!realDefaults) {
    std::string imported = run(VINDLE_CLI_BINARY, "link import " + link, &status);
    ASSERT_EQ(status, 0) << imported;
  }

  // An X server of this test, in the client namespace; it names its display.
  spawn({"ip", "netns", "exec", name_, "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
         "-nolisten", "tcp"},
        root_ / "xvfb.out");
  std::string display;
  ASSERT_TRUE(waitFor(
      [&] {
        std::istringstream words(readFile(root_ / "xvfb.out"));
        for (std::string word; words >> word;) {
          if (!word.empty() && std::all_of(word.begin(), word.end(), ::isdigit)) display = ":" + word;
        }
        return !display.empty();
      },
      20s))
      << readFile(root_ / "xvfb.out");

  const std::string probe = "VINDLE_PROXY_HEALTH_PROBE_URLS=http://198.51.100.1/generate_204";
  const std::string appCommand = std::string(VINDLE_APP_BINARY) + " --print-status --print-dashboard -uitest-skip-onboarding";
  std::vector<std::string> argv{"ip", "netns", "exec", name_};
  if (realDefaults) {
    // The same process id from `ip` through unshare and sh to the program.
    std::string script =
        realDefaultsMounts() + "export HOME=" + root_.string() + " XDG_CONFIG_HOME=" + (root_ / "config").string() +
        " XDG_RUNTIME_DIR=" + (root_ / "runtime").string() + " DISPLAY=" + display + " " + probe + "; " +
        VINDLE_CLI_BINARY + " link import " + link + " >/dev/null; exec " + appCommand;
    argv.insert(argv.end(), {"unshare", "-m", "--propagation", "private", "sh", "-c", script});
  } else {
    argv.push_back("env");
    for (auto e : environment()) {
      if (e.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;  // a real X display this time
      if (e.rfind("VINDLE_PROXY_HEALTH_PROBE_URLS=", 0) == 0) e = probe;
      argv.push_back(e);
    }
    argv.insert(argv.end(), {"DISPLAY=" + display, "sh", "-c", "exec " + appCommand});
  }
  pid_t app = spawn(argv, root_ / "app.out");
  auto out = [&] { return readFile(root_ / "app.out"); };
  // With the real defaults the log is the real path inside the program's
  // own mount namespace.
  auto vpnLog = [&] {
    return realDefaults ? readFile("/proc/" + std::to_string(app) + "/root/var/lib/vindleproxy/vpn.log")
                        : readFile(root_ / "shared" / "vpn.log");
  };
  ASSERT_TRUE(waitFor([&] { return out().find("dashboard: button ") != std::string::npos; }, 30s)) << out();
  ASSERT_TRUE(waitFor([&] { return vpnLog().find("created new manager") != std::string::npos; }, 20s)) << vpnLog();
  // "dashboard: button X Y in window ID": the button's centre in its window,
  // printed again whenever it moves; a click goes where it was last seen.
  const std::string x11 = "ip netns exec " + name_ + " env DISPLAY=" + display + " /usr/bin/xdotool ";
  auto click = [&] {
    int x = 0, y = 0;
    std::string in, word, window;
    const std::string text = out();
    std::istringstream where(text.substr(text.rfind("dashboard: button ") + 18));
    where >> x >> y >> in >> word >> window;
    EXPECT_GT(x, 0) << text;
    return shell(x11 + "mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                 " click 1 2>&1");
  };
  // The first start shows what is new in this release over the window; the
  // person closes it with Escape.
  auto sheetOpen = [&] { return shell(x11 + "search --onlyvisible --name 'What.s New' 2>/dev/null") != ""; };
  ASSERT_TRUE(waitFor([&] { return sheetOpen(); }, 10s));
  ASSERT_TRUE(waitFor(
      [&] {
        shell(x11 + "key Escape 2>&1");
        return !sheetOpen();
      },
      10s));

  // The start-up load has settled (the footer says so) before the click; the
  // load itself may show no "Connecting" at all.
  ASSERT_TRUE(waitFor(
      [&] {
        const std::string text = out();
        const auto idle = text.rfind("status: Not Connected"), busy = text.rfind("status: Connecting");
        return idle != std::string::npos && (busy == std::string::npos || idle > busy);
      },
      20s))
      << out();
  std::string clicked = click();
  ASSERT_TRUE(waitFor([&] { return out().find("status: Connected") != std::string::npos; }, 30s))
      << clicked << out() << vpnLog();

  // The download, slowed so that several samples fall inside it.
  const bool steady = rate != "4M";
  const std::size_t downloadStart = out().size();
  pid_t curl = spawn({"ip", "netns", "exec", name_, "/usr/bin/curl", "-s", "-o", "/dev/null", "--limit-rate", rate,
                      "--max-time", steady ? "14" : "90", "-w", "%{size_download}", "http://198.51.100.1/big"},
                     root_ / "curl.out");
  if (steady) {
    // Sample lines (one per change, so at most one a second) from the first
    // that shows the download.
    auto samples = [&] {
      std::vector<DashboardLine> found;
      std::istringstream lines(out().substr(downloadStart));
      for (std::string line; std::getline(lines, line);) {
        auto sample = dashboardLine(line);
        if (sample && (sample->downKB > 0 || !found.empty())) found.push_back(*sample);
      }
      return found;
    };
    ASSERT_TRUE(waitFor([&] { return samples().size() >= 8; }, 20s)) << out().substr(downloadStart);
    auto shown = samples();
    auto steadyAt = std::find_if(shown.begin(), shown.begin() + 3, [](const DashboardLine& s) {
      return s.downKB >= 500 && s.downKB <= 700 && s.connections >= 1;
    });
    EXPECT_NE(steadyAt, shown.begin() + 3) << out().substr(downloadStart);
    for (auto it = steadyAt; it < shown.begin() + 8 && it < shown.end(); ++it) {
      EXPECT_GE(it->downKB, 450) << out().substr(downloadStart);
      EXPECT_LE(it->downKB, 750) << out().substr(downloadStart);
      EXPECT_GE(it->connections, 1) << out().substr(downloadStart);
    }
    int curlStatus = 0;
    ASSERT_EQ(::waitpid(curl, &curlStatus, 0), curl);
    std::erase(pids_, curl);
    quitApp(app);
    return;
  }
  auto busyLine = [&] {
    std::istringstream lines(out());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("dashboard: connected=1 ", 0) == 0 && line.find("down=0 B/s") == std::string::npos &&
          line.find("total=0 B ") == std::string::npos) {
        return line;
      }
    }
    return std::string();
  };
  ASSERT_TRUE(waitFor([&] { return !busyLine().empty(); }, 30s)) << out();
  // Megabytes a second while curl runs at 4 MiB/s (not a stray packet).
  EXPECT_NE(busyLine().find(" MB/s up="), std::string::npos) << busyLine();
  int curlStatus = 0;
  ASSERT_EQ(::waitpid(curl, &curlStatus, 0), curl);
  std::erase(pids_, curl);
  EXPECT_EQ(readFile(root_ / "curl.out"), "33554432") << vpnLog();

  // The same button disconnects; the cards return to zero and stay there.
  const std::size_t before = out().size();
  click();
  ASSERT_TRUE(waitFor([&] { return out().find("status: Not Connected", before) != std::string::npos; }, 20s)) << out();
  EXPECT_TRUE(waitFor([&] {
    return out().find("dashboard: connected=0 down=0 B/s up=0 B/s total=0 B connections=0", before) != std::string::npos;
  }, 3s)) << out().substr(before);
  std::this_thread::sleep_for(2500ms);  // two more ticks: a late sample brings nothing back
  std::string after = out().substr(out().rfind("dashboard: "));
  EXPECT_EQ(after.rfind("dashboard: connected=0 down=0 B/s up=0 B/s total=0 B connections=0", 0), 0u) << after;

  quitApp(app);
}

}  // namespace
}  // namespace vindle
