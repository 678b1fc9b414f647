// The vindleproxy-tunnel executable in network namespaces of the test's own:
// start over the control socket, routes, rules and DNS while it runs, stop
// and crash recovery, the control socket's checks, and traffic end to end
// through a Shadowsocks server (ss-server) in a second namespace.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "control_client.h"
#include "netns_scope.h"
#include "testing/child_process.h"
#include "testing/throwaway_user.h"
#include "support/json.h"

namespace vindle::tunnel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vindle::testing::readFile;
using testing::runCommand;
using vindle::testing::waitFor;
namespace fs = std::filesystem;

// How long a wait for something that does happen may take: generous, since a
// loaded machine running tests side by side starts the ASan helper slowly;
// every wait ends as soon as what it waits for is seen.
constexpr auto kWait = std::chrono::seconds(60);

const std::string kOriginalResolvConf = "nameserver 192.0.2.53\n";

// Starts `argv` in the background, output added to `logFile`; it dies with the test.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& logFile, std::vector<std::string> environment = {}) {
  return vindle::testing::spawnLogged(argv, logFile,
                                      {.append = true, .mode = 0600, .environment = std::move(environment)});
}

// Waits for `pid` up to `limit`; its exit status, or -1 when it still runs.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  bool done = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!done) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The processors this process (and a helper it starts) may run on.
int allowedProcessors() {
  cpu_set_t allowed;
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

class HelperInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun";
    name_ = "vindle-helper-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++);
    int status = 0;
    runCommand("ip netns add " + name_, &status);
    if (status != 0) GTEST_SKIP() << "cannot create network namespaces";
    created_ = true;
    root_ = fs::temp_directory_path() / name_;
    fs::create_directories(root_ / "shared");
    fs::create_directories(root_ / "config");
    std::ofstream(root_ / "resolv.conf") << kOriginalResolvConf;
    exec("ip link set lo up");
  }

  void TearDown() override {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (created_) runCommand("ip netns del " + name_);
    if (!farName_.empty()) runCommand("ip netns del " + farName_);
    if (!root_.empty()) fs::remove_all(root_);
  }

  std::string exec(const std::string& command) { return runCommand("ip netns exec " + name_ + " " + command); }
  std::string execFar(const std::string& command) { return runCommand("ip netns exec " + farName_ + " " + command); }

  // A second namespace joined by a veth pair: the helper's side gets
  // 203.0.113.2/24 and a default route via the far side, 203.0.113.1.
  void makeUplink() {
    farName_ = name_ + "-far";
    runCommand("ip netns add " + farName_);
    runCommand("ip link add vh0 netns " + name_ + " type veth peer name vf0 netns " + farName_);
    exec("ip addr add 203.0.113.2/24 dev vh0");
    exec("ip link set vh0 up");
    exec("ip route add default via 203.0.113.1");
    execFar("ip link set lo up");
    execFar("ip addr add 203.0.113.1/24 dev vf0");
    execFar("ip link set vf0 up");
    // The web server's address, behind the far side.
    execFar("ip addr add 198.51.100.1/32 dev lo");
  }

  std::vector<std::string> environment() const {
    return {"XDG_CONFIG_HOME=" + (root_ / "config").string(), "HOME=" + root_.string(),
            "VINDLE_PROXY_INSTALL_DIRECTORY=" + (root_ / "shared").string()};
  }

  // Sets a setting as a person does, with the terminal program over this
  // test's store.
  void setSetting(const std::string& key, const std::string& value) {
    std::string set;
    for (const auto& entry : environment()) set += entry + " ";
    set += std::string(VINDLE_CLI_BINARY) + " settings set " + key + " " + value;
    int status = 0;
    runCommand(set, &status);
    ASSERT_EQ(status, 0) << set;
  }

  fs::path socketPath() const { return root_ / "ctl" / "control.sock"; }
  fs::path helperLog() const { return root_ / "helper.log"; }

  // `runner`: words put before the helper's own (say, a taskset).
  pid_t startHelper(const std::vector<std::string>& extra = {}, const std::vector<std::string>& runner = {}) {
    std::vector<std::string> argv{"ip", "netns", "exec", name_};
    argv.insert(argv.end(), runner.begin(), runner.end());
    argv.insert(argv.end(), {VINDLE_TUNNEL_BINARY, "--state-dir", (root_ / "run").string(), "--control-socket",
                             socketPath().string(), "--shared-dir", (root_ / "shared").string(), "--dns",
                             "resolv-conf", "--resolv-conf", (root_ / "resolv.conf").string()});
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The helper says it is ready once its socket listens (the file alone
    // exists from the bind on, when a connection is still refused).
    size_t ready = logLines("Tunnel: helper ready").size();
    pid_t pid = spawn(argv, helperLog(), environment());
    pids_.push_back(pid);
    EXPECT_TRUE(waitFor([&] { return logLines("Tunnel: helper ready").size() > ready; }, kWait))
        << readFile(helperLog());
    return pid;
  }

  std::optional<ControlClient> connect() {
    std::error_code error;
    auto client = ControlClient::connect(socketPath(), error);
    EXPECT_TRUE(client) << error.message();
    return client;
  }

  std::optional<ControlMessage> request(ControlClient& client, std::string_view kind, std::string_view body = {}) {
    std::error_code error;
    auto reply = client.request(kind, body, std::chrono::seconds(60), error);
    EXPECT_TRUE(reply) << kind << ": " << error.message();
    return reply;
  }

  // Starts the tunnel on `client` (in configuration mode unless `options`
  // say otherwise; empty: the helper's defaults) and waits until the helper
  // has gone through all thirteen start steps, none failing.
  void startTunnel(ControlClient& client,
                   std::string_view options = R"({"routingMode":"Config","appGroup":"group.com.tassowe.vindleproxy"})") {
    auto reply = request(client, "start", options);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->kind, "ok") << reply->body << readFile(helperLog());
    ASSERT_TRUE(waitFor([&] { return !logLines("STEP-13").empty() || !logLines("STEP-FAIL").empty(); },
                        kWait));
    ASSERT_TRUE(logLines("STEP-FAIL").empty()) << readFile(helperLog());
  }

  // The helper's lines that start with `prefix`, in order.
  std::vector<std::string> logLines(std::string_view prefix) {
    std::vector<std::string> out;
    std::istringstream lines(readFile(helperLog()));
    std::string line;
    while (std::getline(lines, line)) {
      auto space = line.find(' ');
      std::string text = space == std::string::npos ? line : line.substr(space + 1);
      if (text.starts_with(prefix)) out.push_back(text);
    }
    return out;
  }

  void expectNothingLeft() {
    EXPECT_THAT(exec("ip rule"), Not(HasSubstr("5650")));
    EXPECT_THAT(exec("ip -6 rule"), Not(HasSubstr("5650")));
    EXPECT_EQ(exec("ip route show table 5650"), "");
    EXPECT_THAT(exec("ip link"), Not(HasSubstr(": vindle")));
    EXPECT_EQ(readFile(root_ / "resolv.conf"), kOriginalResolvConf);
  }

  // A helper switched to a service user, and the control connection to it.
  struct ServiceTunnel {
    pid_t helper = -1;
    std::optional<ControlClient> client;
  };

  // A helper switched to `service` with the tunnel up (the resolv.conf
  // takeover by its root part included).
  void startServiceUserTunnel(const vindle::testing::ThrowawayUser& service, ServiceTunnel& tunnel) {
    makeUplink();
    fs::permissions(root_, fs::perms(0755));
    tunnel.helper = startHelper({"--user", service.name()});
    tunnel.client = connect();
    ASSERT_TRUE(tunnel.client);
    auto reply = request(*tunnel.client, "start");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->kind, "ok") << reply->body << readFile(helperLog());
    ASSERT_THAT(readFile(root_ / "resolv.conf"), HasSubstr("nameserver 198.18.0.2"));
  }

  // Kills the helper and its root part at once, as a kill of the service's
  // processes does.
  void killWholeHelper(const ServiceTunnel& tunnel) {
    std::string children = runCommand("pgrep -P " + std::to_string(tunnel.helper));
    ASSERT_FALSE(children.empty());
    runCommand("kill -9 " + children);
    ::kill(tunnel.helper, SIGKILL);
    waitExit(tunnel.helper, kWait);
    pids_.clear();
  }

  // A helper on the real defaults (DNS mode "auto", /etc/resolv.conf and
  // the default engine loops) in a mount namespace of its own where
  // `etcResolv` is bound over /etc/resolv.conf, as `ip netns exec` and
  // containers bind theirs. The helper's pid, which also names the namespaces.
  pid_t startDefaultsHelper(const fs::path& etcResolv) {
    fs::remove(socketPath());
    size_t ready = logLines("Tunnel: helper ready").size();
    std::string inner = "mount --bind " + etcResolv.string() + " /etc/resolv.conf && exec ip netns exec " + name_ +
                        " " + VINDLE_TUNNEL_BINARY + " --state-dir " + (root_ / "run").string() +
                        " --control-socket " + socketPath().string() + " --shared-dir " + (root_ / "shared").string();
    pid_t helper =
        spawn({"unshare", "-m", "--propagation", "private", "sh", "-c", inner}, helperLog(), environment());
    pids_.push_back(helper);
    EXPECT_TRUE(waitFor([&] { return logLines("Tunnel: helper ready").size() > ready; }, kWait))
        << readFile(helperLog());
    return helper;
  }

  static inline int counter_ = 0;
  std::string name_;
  std::string farName_;
  bool created_ = false;
  fs::path root_;
  std::vector<pid_t> pids_;
};

TEST_F(HelperInteropTest, StartInstallsRoutesAndDnsAndStopRemovesEverything) {
  makeUplink();
  pid_t helper = startHelper();
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_NO_FATAL_FAILURE(startTunnel(*client));

  std::string rules = exec("ip rule");
  EXPECT_THAT(rules, HasSubstr("5650:\tfrom all fwmark 0x5650 lookup main"));
  EXPECT_THAT(rules, HasSubstr("5651:\tfrom all lookup main suppress_prefixlength 0"));
  EXPECT_THAT(rules, HasSubstr("5652:\tnot from all fwmark 0x5650 lookup 5650"));
  std::string table = exec("ip route show table 5650");
  EXPECT_THAT(table, HasSubstr("default dev vindle0"));
  EXPECT_THAT(table, HasSubstr("throw 10.0.0.0/8"));
  EXPECT_THAT(table, HasSubstr("throw 192.168.0.0/16"));
  EXPECT_THAT(table, HasSubstr("throw 239.255.255.250"));
  EXPECT_THAT(exec("ip -6 route show table 5650"), HasSubstr("default dev vindle0"));
  EXPECT_THAT(readFile(root_ / "resolv.conf"), HasSubstr("nameserver 198.18.0.2"));
  // No queueing discipline in front of the device's own queues.
  EXPECT_THAT(exec("tc qdisc show dev vindle0"), HasSubstr("qdisc noqueue"));

  // Without the setting the engine runs eight loops, held to the processors
  // the helper may use: one where it may use a single processor.
  auto running = logLines("STEP-11: engine reads the TUN device itself");
  ASSERT_EQ(running.size(), 1u) << readFile(helperLog());
  if (int loops = std::min(allowedProcessors(), 8); loops >= 2)
    EXPECT_THAT(running[0], HasSubstr(" queues=" + std::to_string(loops)));
  else
    EXPECT_THAT(running[0], Not(HasSubstr(" queues=")));

  // The start's lines, in order: the engine reads the device before the
  // routes and the resolver point at it, and "connected" comes last.
  std::vector<std::string> order{"Tunnel: startTunnel called", "Tunnel: options keys = appGroup, routingMode"};
  for (int step : {1, 2, 3, 4, 5, 6, 9, 10, 11}) order.push_back("STEP-" + std::to_string(step) + ":");
  order.push_back("Tunnel: network settings applied successfully");
  for (int step : {7, 8, 12, 13}) order.push_back("STEP-" + std::to_string(step) + ":");
  std::string log = readFile(helperLog());
  size_t at = 0;
  for (const auto& line : order) {
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }

  auto stats = request(*client, "stats");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->kind, "ok");
  auto parsed = parseJSON(stats->body);
  ASSERT_TRUE(parsed && parsed->is_object()) << stats->body;
  std::vector<std::string> keys;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"txBytes", "rxBytes", "txSpeed", "rxSpeed", "activeConnections"}));

  auto stop = request(*client, "stop", R"({"reason":3})");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->kind, "ok");
  std::error_code error;
  auto event = client->nextEvent(kWait, error);
  while (event && event->body.find("disconnected") == std::string::npos)
    event = client->nextEvent(kWait, error);
  ASSERT_TRUE(event) << error.message();
  EXPECT_EQ(event->body, stateEventBody(TunnelState::disconnected, 3));
  EXPECT_EQ(waitExit(helper, kWait), 0);
  pids_.clear();
  expectNothingLeft();
  EXPECT_EQ(logLines("STOP-7").size(), 1u);
}

// The end of `text`, at most `count` characters.
std::string lastChars(const std::string& text, size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

// The milliseconds of dig's answer, or -1 when no answer came.
int digMilliseconds(const std::string& output) {
  if (output.find("status: NOERROR") == std::string::npos || output.find("ANSWER SECTION") == std::string::npos)
    return -1;
  auto at = output.find(";; Query time: ");
  if (at == std::string::npos) return -1;
  return std::atoi(output.c_str() + at + 15);
}

// With the real defaults (DNS mode "auto", /etc/resolv.conf, here a file
// bound over it in a mount namespace of the helper's own, and two engine
// loops): a lookup made the moment "start" answers is answered, as fast as
// the next one. Routes and resolver used to point at the device 0.8 s before
// anything read it, which made every round's first lookup slow or lost. In
// every round the first lookup is answered and takes at most 50 ms more than
// the second.
TEST_F(HelperInteropTest, FirstLookupAfterConnectIsAnswered) {
  if (::access("/usr/bin/dig", X_OK) != 0) GTEST_SKIP() << "needs dig";
  makeUplink();
  fs::path etcResolv = root_ / "etc-resolv.conf";
  std::ofstream(etcResolv) << kOriginalResolvConf;
  constexpr int kRounds = 20;
  constexpr int kMostBeyondSecondMs = 50;
  std::string rounds;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t helper = startDefaultsHelper(etcResolv);
    ASSERT_FALSE(::testing::Test::HasFailure());
    auto client = connect();
    ASSERT_TRUE(client);
    auto reply = request(*client, "start");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->kind, "ok") << reply->body << readFile(helperLog());
    // In the helper's own namespaces, through the resolver file it rewrote.
    std::string dig = "nsenter -t " + std::to_string(helper) + " -m -n dig +time=1 +tries=1 ";
    std::string first = runCommand(dig + "first" + std::to_string(round) + ".example.test A");
    std::string second = runCommand(dig + "second" + std::to_string(round) + ".example.test A");
    int firstMs = digMilliseconds(first), secondMs = digMilliseconds(second);
    // Nothing was dropped on the way to the engine loops (the device's queues).
    std::string link = runCommand("nsenter -t " + std::to_string(helper) + " -n ip -s -j link show vindle0");
    auto parsed = parseJSON(link);
    ASSERT_TRUE(parsed && parsed->is_array() && !parsed->empty()) << link;
    EXPECT_EQ((*parsed)[0]["stats64"]["tx"].value("dropped", -1), 0) << link;
    rounds += " " + std::to_string(firstMs) + "/" + std::to_string(secondMs);
    // A slow or lost lookup fails the round; the rounds after it still run,
    // so that the figures of all of them are seen.
    EXPECT_GE(firstMs, 0) << first << readFile(etcResolv);
    EXPECT_GE(secondMs, 0) << second;
    if (firstMs >= 0 && secondMs >= 0)
      EXPECT_LE(firstMs - secondMs, kMostBeyondSecondMs)
          << "first/second milliseconds of the rounds so far:" << rounds << "\n"
          << lastChars(readFile(root_ / "shared" / "vpn.log"), 20000);
    EXPECT_THAT(readFile(etcResolv), HasSubstr("nameserver 198.18.0.2"));
    request(*client, "stop");
    ASSERT_EQ(waitExit(helper, kWait), 0);
    std::erase(pids_, helper);
    ASSERT_EQ(readFile(etcResolv), kOriginalResolvConf);
  }
  std::printf("first/second lookup milliseconds of each round:%s\n", rounds.c_str());
}

// A DHCP hook or VPN script appends a line to resolv.conf (a bound file, the
// real defaults) while the tunnel is up: after the disconnect the original
// server and the appended line are there, and names resolve again.
TEST_F(HelperInteropTest, LineAppendedToResolvConfWhileConnectedIsKept) {
  if (::access("/usr/bin/dig", X_OK) != 0 || ::access("/usr/sbin/dnsmasq", X_OK) != 0)
    GTEST_SKIP() << "needs dig and dnsmasq";
  makeUplink();
  // The uplink's resolver, behind the far side.
  pids_.push_back(spawn({"ip", "netns", "exec", farName_, "dnsmasq", "--keep-in-foreground", "--no-resolv",
                         "--no-hosts", "--listen-address=203.0.113.1", "--bind-interfaces",
                         "--address=/uplink.test/192.0.2.7", "--pid-file=" + (root_ / "dnsmasq.pid").string()},
                        root_ / "dnsmasq.log"));
  ASSERT_TRUE(waitFor([&] { return execFar("ss -lun").find("203.0.113.1:53") != std::string::npos; }, kWait));
  const std::string original = "nameserver 203.0.113.1\n";
  fs::path etcResolv = root_ / "etc-resolv.conf";
  std::ofstream(etcResolv) << original;
  pid_t helper = startDefaultsHelper(etcResolv);
  auto client = connect();
  ASSERT_TRUE(client);
  auto reply = request(*client, "start");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->kind, "ok") << reply->body << readFile(helperLog());
  ASSERT_THAT(readFile(etcResolv), HasSubstr("nameserver 198.18.0.2"));
  std::ofstream(etcResolv, std::ios::app) << "options edns0\n";
  request(*client, "stop");
  EXPECT_EQ(waitExit(helper, kWait), 0);
  std::erase(pids_, helper);
  EXPECT_EQ(readFile(etcResolv), original + "options edns0\n");
  // dig reads the file as any program does, in a mount namespace where it is bound.
  std::string answer = runCommand("unshare -m --propagation private sh -c 'mount --bind " + etcResolv.string() +
                                  " /etc/resolv.conf && exec ip netns exec " + name_ +
                                  " dig +short +time=2 +tries=2 uplink.test A'");
  EXPECT_THAT(answer, HasSubstr("192.0.2.7")) << answer << readFile(root_ / "dnsmasq.log");
}

// Two uplinks: the first goes down and the default route moves to the
// second (wired to wired, so the kinds of interface stay the same). A
// download through the Shadowsocks server started after that succeeds
// within 5 s, with no reconnect: the engine's next dials leave through the
// new interface.
TEST_F(HelperInteropTest, DownloadsFollowTheDefaultRouteToTheSecondUplink) {
  if (::access("/usr/bin/ss-server", X_OK) != 0 || ::access("/usr/bin/curl", X_OK) != 0)
    GTEST_SKIP() << "needs ss-server and curl";
  makeUplink();
  runCommand("ip link add vh1 netns " + name_ + " type veth peer name vf1 netns " + farName_);
  exec("ip addr add 100.64.0.2/24 dev vh1");
  exec("ip link set vh1 up");
  execFar("ip addr add 100.64.0.1/24 dev vf1");
  execFar("ip link set vf1 up");
  // The server and the web server sit behind the far side, reachable over either link.
  execFar("ip addr add 198.51.100.2/32 dev lo");
  fs::create_directories(root_ / "www");
  runCommand("head -c 262144 /dev/urandom > " + (root_ / "www" / "file").string());
  std::string expected = runCommand("sha256sum " + (root_ / "www" / "file").string()).substr(0, 64);
  pids_.push_back(spawn({"ip", "netns", "exec", farName_, "ss-server", "-s", "198.51.100.2", "-p", "8388", "-k",
                         "lab-secret", "-m", "chacha20-ietf-poly1305", "-v"},
                        root_ / "ss.log"));
  pids_.push_back(spawn({"ip", "netns", "exec", farName_, "python3", "-m", "http.server", "80", "--bind",
                         "198.51.100.1", "--directory", (root_ / "www").string()},
                        root_ / "web.log"));
  ASSERT_TRUE(waitFor([&] {
    std::string listening = execFar("ss -ltn");
    return listening.find("198.51.100.1:80") != std::string::npos &&
           listening.find("198.51.100.2:8388") != std::string::npos;
  }, kWait));
  std::string link = "ss://" + runCommand("printf %s chacha20-ietf-poly1305:lab-secret | base64 -w0") +
                     "@198.51.100.2:8388#lab";
  std::string import;
  for (const auto& entry : environment()) import += entry + " ";
  import += std::string(VINDLE_CLI_BINARY) + " link import '" + link + "'";
  ASSERT_THAT(runCommand(import), HasSubstr("default server: lab"));

  pid_t helper = startHelper();
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_NO_FATAL_FAILURE(startTunnel(*client, ""));
  std::string url = "http://198.51.100.1/file";
  EXPECT_EQ(exec("curl -s --max-time 10 " + url + " | sha256sum").substr(0, 64), expected) << readFile(helperLog());
  ASSERT_TRUE(waitFor([&] { return !logLines("Tunnel: path monitor settled").empty(); }, kWait));

  exec("ip link set vh0 down");
  exec("ip route replace default via 100.64.0.1 dev vh1");
  ASSERT_TRUE(waitFor([&] { return !logLines("Tunnel: default route moved").empty(); }, kWait))
      << readFile(helperLog());
  EXPECT_EQ(exec("curl -s --max-time 5 " + url + " | sha256sum").substr(0, 64), expected)
      << readFile(helperLog()) << readFile(root_ / "shared" / "vpn.log").substr(0, 20000);
  EXPECT_TRUE(logLines("STOP-1").empty());
  request(*client, "stop");
  EXPECT_EQ(waitExit(helper, kWait), 0);
  std::erase(pids_, helper);
}

// The service user owns the state directory and may plant any state file
// there. Root's cleanup at start and `--cleanup` take nothing from it that
// writes resolv.conf: a record asking for a link, a mode of 0666 or a backup
// of its own, a file that is itself a link, and malformed JSON all leave
// resolv.conf as it was, root's, 0644, and the helper still starts.
TEST_F(HelperInteropTest, PlantedStateRecordsNeverReachResolvConf) {
  vindle::testing::ThrowawayUser service;
  if (!service.ready()) GTEST_SKIP() << service.skipReason();
  fs::permissions(root_, fs::perms(0755));
  const fs::path run = root_ / "run", state = run / "tunnel-state.json", resolv = root_ / "resolv.conf";
  const std::string current = readFile(resolv);
  auto recordWith = [&](const std::string& dns) {
    return R"({"version":1,"pid":4242,"tunName":"vindle0","table":5650,"rulePriority":5650,"bypassMark":22096,)"
           R"("ipv6":false,"dns":)" + dns + "}";
  };
  Json written = current;
  struct Case {
    const char* name;
    std::string text;
    bool asLink;
  };
  std::vector<Case> cases = {
      {"a link", recordWith(R"({"backend":"resolv.conf","kind":"symlink","mode":420,"inPlace":false,"written":)" +
                            writeJSON(written) + "}"),
       false},
      {"mode 0666", recordWith(R"({"backend":"resolv.conf","kind":"file","mode":438,"inPlace":false,"written":)" +
                               writeJSON(written) + "}"),
       false},
      {"the state file a link", recordWith(R"({"backend":"resolv.conf","kind":"file","mode":438,"written":)" +
                                           writeJSON(written) + "}"),
       true},
      {"malformed JSON", R"({"version":1,"pid":)", false},
      {"fields of another kind", R"({"version":1,"pid":"x","table":"main","tunName":7,"dns":"resolv.conf"})", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fs::create_directories(run);
    ASSERT_EQ(::chown(run.c_str(), service.uid(), service.gid()), 0);
    ::chmod(run.c_str(), 0750);
    // What the service user can write in its own directory.
    std::ofstream(run / "resolv.conf.backup") << "/etc/shadow";
    std::ofstream(run / "resolv.conf.record.json")
        << R"({"kind":"symlink","written":)" + writeJSON(written) + R"(,"mode":438})";
    fs::path target = row.asLink ? root_ / "planted.json" : state;
    std::ofstream(target) << row.text;
    if (row.asLink) fs::create_symlink(target, state);
    for (const auto& file : {run / "resolv.conf.backup", run / "resolv.conf.record.json", target})
      ASSERT_EQ(::lchown(file.c_str(), service.uid(), service.gid()), 0);
    if (row.asLink) ASSERT_EQ(::lchown(state.c_str(), service.uid(), service.gid()), 0);

    exec(std::string(VINDLE_TUNNEL_BINARY) + " --cleanup --state-dir " + run.string() + " --resolv-conf " +
         resolv.string() + " --shared-dir " + (root_ / "shared").string());
    pid_t helper = startHelper({"--user", service.name()});
    ASSERT_FALSE(::testing::Test::HasFailure()) << readFile(helperLog());
    struct stat info {};
    ASSERT_EQ(::lstat(resolv.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(readFile(resolv), current);
    auto client = connect();
    ASSERT_TRUE(client);
    request(*client, "stop");
    EXPECT_EQ(waitExit(helper, kWait), 0);
    std::erase(pids_, helper);
    fs::remove(state);
    fs::remove(root_ / "planted.json");
    fs::remove(socketPath());
    fs::remove(helperLog());
  }
}

TEST_F(HelperInteropTest, MarkedTrafficNeverEntersTheTunnelWithoutAnUplink) {
  if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "needs curl";
  pid_t helper = startHelper();
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_NO_FATAL_FAILURE(startTunnel(*client));

  // The kernel's view: unmarked packets go into the tunnel, marked ones nowhere.
  EXPECT_THAT(exec("ip route get 198.51.100.1"), HasSubstr("dev vindle0"));
  EXPECT_THAT(exec("ip route get 198.51.100.1 mark 0x5650"), Not(HasSubstr("vindle0")));
  EXPECT_THAT(exec("ip -6 route get 2001:db8::1 mark 0x5650"), Not(HasSubstr("vindle0")));

  // A connection through the tunnel (DIRECT without a server) fails once
  // instead of multiplying inside the helper.
  exec("curl -s --max-time 5 http://198.51.100.1/");
  exec("curl -s --max-time 5 http://198.51.100.1/");
  auto descriptors = [&] {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(helper) + "/fd")) ++count;
    return count;
  };
  EXPECT_LT(descriptors(), 200u) << readFile(helperLog()).substr(0, 20000);
  auto stats = request(*client, "stats");
  ASSERT_TRUE(stats);
  auto parsed = parseJSON(stats->body);
  ASSERT_TRUE(parsed && parsed->is_object()) << stats->body;
  EXPECT_LT((*parsed)["activeConnections"].get<std::int64_t>(), 20) << stats->body;
  request(*client, "stop");
  EXPECT_EQ(waitExit(helper, kWait), 0);
  std::erase(pids_, helper);
}

TEST_F(HelperInteropTest, KilledHelperIsCleanedUpByCleanup) {
  makeUplink();
  pid_t helper = startHelper();
  auto client = connect();
  ASSERT_TRUE(client);
  auto reply = request(*client, "start");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->kind, "ok") << reply->body;
  ASSERT_THAT(exec("ip route show table 5650"), HasSubstr("default dev vindle0"));
  ::kill(helper, SIGKILL);
  waitExit(helper, kWait);
  pids_.clear();
  EXPECT_THAT(exec("ip rule"), HasSubstr("5652"));
  std::string output = exec(std::string(VINDLE_TUNNEL_BINARY) + " --cleanup --state-dir " + (root_ / "run").string() +
                            " --resolv-conf " + (root_ / "resolv.conf").string() + " --shared-dir " +
                            (root_ / "shared").string());
  expectNothingLeft();
}

TEST_F(HelperInteropTest, ControlSocketChecksSendersAndMessages) {
  startHelper();
  auto client = connect();
  ASSERT_TRUE(client);
  // Before any start the statistics are all zero.
  auto stats = request(*client, "stats");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->kind, "ok");
  EXPECT_THAT(stats->body, HasSubstr("\"txBytes\":0"));

  ASSERT_FALSE(client->sendRaw("\x07garbage"));
  std::error_code error;
  auto malformed = client->receive(kWait, error);
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->kind, "malformed");
  EXPECT_TRUE(waitFor([&] { return logLines("Control: malformed message").size() == 1; }, kWait));

  auto unknown = request(*client, "launch");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->kind, "unsupported");

  // A sender outside root and the helper's group is refused at accept.
  pid_t child = ::fork();
  if (child == 0) {
    ::setgroups(0, nullptr);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    std::error_code childError;
    auto other = ControlClient::connect(socketPath(), childError);
    if (!other) ::_exit(0);  // the directory already keeps it out
    auto answer = other->request("stats", "", std::chrono::seconds(3), childError);
    ::_exit(answer ? 1 : 0);
  }
  EXPECT_EQ(waitExit(child, kWait), 0);
}

TEST_F(HelperInteropTest, TrafficFlowsThroughTheEngineAndShadowsocks) {
  if (::access("/usr/bin/ss-server", X_OK) != 0 || ::access("/usr/bin/curl", X_OK) != 0)
    GTEST_SKIP() << "needs ss-server and curl";
  makeUplink();
  fs::create_directories(root_ / "www");
  runCommand("head -c 4194304 /dev/urandom > " + (root_ / "www" / "file").string());
  std::string expected = runCommand("sha256sum " + (root_ / "www" / "file").string()).substr(0, 64);
  pids_.push_back(spawn({"ip", "netns", "exec", farName_, "ss-server", "-s", "203.0.113.1", "-p", "8388", "-k",
                         "lab-secret", "-m", "chacha20-ietf-poly1305", "-u", "-v"},
                        root_ / "ss.log"));
  pids_.push_back(spawn({"ip", "netns", "exec", farName_, "python3", "-m", "http.server", "80", "--bind",
                         "198.51.100.1", "--directory", (root_ / "www").string()},
                        root_ / "web.log"));
  ASSERT_TRUE(waitFor([&] { return execFar("ss -ltn").find("198.51.100.1:80") != std::string::npos; },
                      kWait))
      << readFile(root_ / "web.log") << execFar("ss -ltn");
  // A stored Shadowsocks server, the default one.
  std::string link = "ss://" + runCommand("printf %s chacha20-ietf-poly1305:lab-secret | base64 -w0") +
                     "@203.0.113.1:8388#lab";
  std::string import;
  for (const auto& entry : environment()) import += entry + " ";
  import += std::string(VINDLE_CLI_BINARY) + " link import '" + link + "'";
  ASSERT_THAT(runCommand(import), HasSubstr("default server: lab"));

  startHelper();
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_NO_FATAL_FAILURE(startTunnel(*client, ""));
  EXPECT_THAT(exec("ip route show table 5650"), HasSubstr("throw 203.0.113.1"));

  std::string got = exec("curl -s --max-time 30 http://198.51.100.1/file | sha256sum").substr(0, 64);
  EXPECT_EQ(got, expected) << readFile(helperLog()) << readFile(root_ / "ss.log");
  // It went through the Shadowsocks server.
  EXPECT_THAT(readFile(root_ / "ss.log"), HasSubstr("connect to 198.51.100.1:80"));

  // Names asked of the tunnel's resolver get an answer from the fake range.
  std::string answer = exec("dig +short +time=3 +tries=2 @198.18.0.2 example.test A");
  EXPECT_THAT(answer, HasSubstr("198.18.")) << answer;
  request(*client, "stop");
}

// A connection log that is not a database: the helper sets it aside, names
// the copy in vpn.log and logs the traffic to a new one.
TEST_F(HelperInteropTest, ADamagedConnectionLogIsSetAsideAndTrafficGoesToANewOne) {
  if (::access("/usr/bin/curl", X_OK) != 0 || ::access("/usr/bin/sqlite3", X_OK) != 0)
    GTEST_SKIP() << "needs curl and sqlite3";
  makeUplink();
  fs::create_directories(root_ / "www");
  std::ofstream(root_ / "www" / "page") << "logged page\n";
  pids_.push_back(spawn({"ip", "netns", "exec", farName_, "python3", "-m", "http.server", "80", "--bind",
                         "198.51.100.1", "--directory", (root_ / "www").string()},
                        root_ / "web.log"));
  ASSERT_TRUE(waitFor([&] { return execFar("ss -ltn").find("198.51.100.1:80") != std::string::npos; }, kWait));
  fs::path db = root_ / "shared" / "vindleproxy.sqlite";
  runCommand("head -c 65536 /dev/urandom > " + db.string());

  startHelper();
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_NO_FATAL_FAILURE(startTunnel(*client, ""));  // no server stored: direct
  EXPECT_EQ(exec("curl -s --max-time 30 http://198.51.100.1/page"), "logged page\n") << readFile(helperLog());

  std::string count = "echo \"SELECT COUNT(*) FROM connection_logs WHERE domain LIKE '198.51.100.1%';\" | sqlite3 " +
                      db.string();
  EXPECT_TRUE(waitFor([&] { return runCommand(count) == "1\n"; }, kWait)) << runCommand(count) << readFile(helperLog());
  std::string aside;
  for (const auto& item : fs::directory_iterator(root_ / "shared")) {
    std::string name = item.path().filename().string();
    if (name.starts_with("vindleproxy.sqlite.unreadable-") && !name.ends_with("-wal")) aside = name;
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_THAT(readFile(root_ / "shared" / "vpn.log"), HasSubstr(aside));
  request(*client, "stop");
}

}  // namespace
}  // namespace vindle::tunnel

namespace vindle::tunnel {
namespace {

std::string statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
  return {};
}

// In every DNS mode the process that parses the network and runs the engine
// is the service user with CAP_NET_ADMIN alone; the resolv.conf takeover is
// done by the helper's small privileged part.
TEST_F(HelperInteropTest, ServiceUserKeepsOnlyNetworkAdministration) {
  vindle::testing::ThrowawayUser service;
  if (!service.ready()) GTEST_SKIP() << service.skipReason();
  makeUplink();
  // The directories the service user must reach.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  for (std::string mode : {"none", "resolv-conf", "auto"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> argv{"ip",      "netns", "exec", name_, VINDLE_TUNNEL_BINARY, "--user", service.name(),
                                  "--state-dir", (root_ / "run").string(), "--control-socket", socketPath().string(),
                                  "--shared-dir", (root_ / "shared").string(), "--dns", mode, "--resolv-conf",
                                  (root_ / "resolv.conf").string()};
    fs::remove(socketPath());  // the last helper's
    pid_t helper = spawn(argv, helperLog(), environment());
    pids_.push_back(helper);
    ASSERT_TRUE(waitFor([&] { return !logLines("Tunnel: helper ready").empty(); }, kWait))
        << readFile(helperLog());
    auto expectServiceIdentity = [&] {
      EXPECT_THAT(statusField(helper, "Uid"), Not(HasSubstr("\t0\t")));
      EXPECT_THAT(statusField(helper, "Uid"), HasSubstr(std::to_string(service.uid())));
      EXPECT_EQ(statusField(helper, "CapEff"), "\t0000000000001000");
      EXPECT_EQ(statusField(helper, "CapPrm"), "\t0000000000001000");
      EXPECT_EQ(statusField(helper, "NoNewPrivs"), "\t1");
    };
    expectServiceIdentity();

    // Root still reaches the control socket, and the service user can bring
    // up the TUN, the policy routing and the DNS takeover.
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_NO_FATAL_FAILURE(startTunnel(*client, ""));
    EXPECT_THAT(exec("ip route show table 5650"), HasSubstr("default dev vindle0"));
    if (mode != "none") {
      EXPECT_THAT(readFile(root_ / "resolv.conf"), HasSubstr("nameserver 198.18.0.2"));
    }
    expectServiceIdentity();  // with the engine running
    request(*client, "stop");
    EXPECT_EQ(waitExit(helper, kWait), 0);
    pids_.clear();
    EXPECT_THAT(exec("ip rule"), Not(HasSubstr("5650")));
    EXPECT_EQ(readFile(root_ / "resolv.conf"), kOriginalResolvConf);
    fs::remove(helperLog());
  }
}

// With the engine-loop setting at two, a helper that switched to its service
// user still gives its TUN device two queues (their descriptors are opened
// before the switch), hands each to an engine of its own, and flows spread
// over both all complete: downloads at the same time, and names answered
// from the fake range.
TEST_F(HelperInteropTest, TwoEngineLoopsEachServeAQueueOfTheDevice) {
  if (::access("/usr/bin/curl", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "needs curl and python3";
  vindle::testing::ThrowawayUser service;
  if (!service.ready()) GTEST_SKIP() << service.skipReason();
  ASSERT_NO_FATAL_FAILURE(setSetting("tunnel_engine_loops", "2"));
  // The local proxy on its default port, which both engines serve.
  ASSERT_NO_FATAL_FAILURE(setSetting("local_proxy_enabled", "true"));
  int status = 0;
  // The helper reads the settings the program mirrors into the shared folder,
  // which the program's side (here root) made: the service user is given it,
  // as the helper group's membership gives it in an installation.
  runCommand("chown -R " + std::to_string(service.uid()) + " " + (root_ / "shared").string(), &status);
  ASSERT_EQ(status, 0);
  ServiceTunnel tunnel;
  ASSERT_NO_FATAL_FAILURE(startServiceUserTunnel(service, tunnel));
  ASSERT_TRUE(waitFor([&] { return !logLines("STEP-13").empty() || !logLines("STEP-FAIL").empty(); }, kWait));
  ASSERT_TRUE(logLines("STEP-FAIL").empty()) << readFile(helperLog());
  EXPECT_EQ(logLines("Tunnel: 2 engine loops, one per TUN queue").size(), 1u) << readFile(helperLog());
  EXPECT_EQ(logLines("STEP-6: engine packet path ready").size(), 2u) << readFile(helperLog());
  auto running = logLines("STEP-11: engine reads the TUN device itself");
  ASSERT_EQ(running.size(), 1u);
  EXPECT_THAT(running[0], HasSubstr(" queues=2"));

  fs::create_directories(root_ / "www");
  runCommand("head -c 1048576 /dev/urandom > " + (root_ / "www" / "file").string());
  std::string expected = runCommand("sha256sum " + (root_ / "www" / "file").string()).substr(0, 64);
  pids_.push_back(spawn({"ip", "netns", "exec", farName_, "python3", "-m", "http.server", "80", "--bind",
                         "198.51.100.1", "--directory", (root_ / "www").string()},
                        root_ / "web.log"));
  ASSERT_TRUE(waitFor([&] { return execFar("ss -ltn").find("198.51.100.1:80") != std::string::npos; }, kWait));
  constexpr int kDownloads = 12;
  std::string sums = exec("bash -c 'for i in $(seq " + std::to_string(kDownloads) +
                          "); do (curl -s --max-time 30 http://198.51.100.1/file | sha256sum) & done; wait'");
  std::size_t matching = 0;
  for (std::size_t at = sums.find(expected); at != std::string::npos; at = sums.find(expected, at + 1)) ++matching;
  EXPECT_EQ(matching, static_cast<std::size_t>(kDownloads)) << sums << readFile(helperLog());
  // Through the local proxy as well; neither engine found its port taken.
  sums = exec("bash -c 'for i in $(seq 4); do (curl -s --max-time 30 -x socks5h://127.0.0.1:7890 "
              "http://198.51.100.1/file | sha256sum) & done; wait'");
  matching = 0;
  for (std::size_t at = sums.find(expected); at != std::string::npos; at = sums.find(expected, at + 1)) ++matching;
  EXPECT_EQ(matching, 4u) << sums << readFile(helperLog());
  std::string engineLines;
  auto listening = [&engineLines] {
    std::size_t n = 0;
    for (std::size_t at = engineLines.find("[LOCALPROXY] listening on 127.0.0.1:7890"); at != std::string::npos;
         at = engineLines.find("[LOCALPROXY] listening on 127.0.0.1:7890", at + 1))
      ++n;
    return n;
  };
  EXPECT_TRUE(waitFor([&] { return engineLines = readFile(root_ / "shared" / "vpn.log"), listening() >= 2; }, kWait))
      << engineLines;
  EXPECT_THAT(engineLines, Not(HasSubstr("[LOCALPROXY] bind"))) << engineLines;
  for (int i = 0; i < 8; ++i) {
    std::string answer = exec("dig +short +time=3 +tries=2 @198.18.0.2 n" + std::to_string(i) + ".example.test A");
    EXPECT_THAT(answer, HasSubstr("198.18.")) << answer;
  }
  request(*tunnel.client, "stop");
  EXPECT_EQ(waitExit(tunnel.helper, kWait), 0);
  pids_.erase(std::find(pids_.begin(), pids_.end(), tunnel.helper));
  EXPECT_THAT(exec("ip link"), Not(HasSubstr(": vindle")));
}

// More engine loops than the processors the helper may run on would only
// take turns on them: a helper held to one processor runs one loop, whatever
// the setting asks, and says so.
TEST_F(HelperInteropTest, EngineLoopsAreHeldToTheProcessorsTheHelperMayUse) {
  makeUplink();
  ASSERT_NO_FATAL_FAILURE(setSetting("tunnel_engine_loops", "4"));
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;  // the first processor this process may run on
  while (!CPU_ISSET(first, &allowed)) ++first;
  pid_t helper = startHelper({}, {"taskset", "-c", std::to_string(first)});
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_NO_FATAL_FAILURE(startTunnel(*client));
  EXPECT_EQ(logLines("Tunnel: 4 engine loops set, held to the processors this process may run on: 1").size(), 1u)
      << readFile(helperLog());
  EXPECT_TRUE(logLines("engine loops, one per TUN queue").empty()) << readFile(helperLog());
  auto running = logLines("STEP-11: engine reads the TUN device itself");
  ASSERT_EQ(running.size(), 1u) << readFile(helperLog());
  EXPECT_THAT(running[0], Not(HasSubstr(" queues=")));
  request(*client, "stop");
  EXPECT_EQ(waitExit(helper, kWait), 0);
  pids_.clear();
}

// A helper running as its service user is killed: its privileged part puts
// the resolver file back at once, and root's cleanup trusts the state file the
// service user wrote in the directory handed to it.
TEST_F(HelperInteropTest, KilledServiceUserHelperIsCleanedUp) {
  vindle::testing::ThrowawayUser service;
  if (!service.ready()) GTEST_SKIP() << service.skipReason();
  ServiceTunnel tunnel;
  ASSERT_NO_FATAL_FAILURE(startServiceUserTunnel(service, tunnel));
  ::kill(tunnel.helper, SIGKILL);
  waitExit(tunnel.helper, kWait);
  pids_.clear();
  EXPECT_TRUE(waitFor([&] { return readFile(root_ / "resolv.conf") == kOriginalResolvConf; }, kWait));
  EXPECT_THAT(exec("ip rule"), HasSubstr("5652"));
  std::string output = exec(std::string(VINDLE_TUNNEL_BINARY) + " --cleanup --state-dir " + (root_ / "run").string() +
                            " --resolv-conf " + (root_ / "resolv.conf").string() + " --shared-dir " +
                            (root_ / "shared").string());
  EXPECT_THAT(output, Not(HasSubstr("is owned by another user")));
  expectNothingLeft();
}

// The whole helper killed at once (its root part too, as a kill of the
// service's processes does): resolv.conf keeps pointing at the dead tunnel
// until root's cleanup (the unit's ExecStopPost, or the next start) puts it
// back from the record root kept in its own directory.
TEST_F(HelperInteropTest, KilledHelperWithItsRootPartIsRestoredFromRootsOwnRecord) {
  vindle::testing::ThrowawayUser service;
  if (!service.ready()) GTEST_SKIP() << service.skipReason();
  ServiceTunnel tunnel;
  ASSERT_NO_FATAL_FAILURE(startServiceUserTunnel(service, tunnel));
  ASSERT_NO_FATAL_FAILURE(killWholeHelper(tunnel));
  ASSERT_THAT(readFile(root_ / "resolv.conf"), HasSubstr("nameserver 198.18.0.2"));
  EXPECT_TRUE(fs::exists(root_ / "run-dns" / "resolv.conf.record.json"));
  exec(std::string(VINDLE_TUNNEL_BINARY) + " --cleanup --state-dir " + (root_ / "run").string() + " --resolv-conf " +
       (root_ / "resolv.conf").string() + " --shared-dir " + (root_ / "shared").string());
  expectNothingLeft();
  EXPECT_FALSE(fs::exists(root_ / "run-dns" / "resolv.conf.record.json"));
  EXPECT_FALSE(fs::exists(root_ / "run-dns" / "resolv.conf.backup"));
}

// The same kill with no stop path run after it: the next start of the helper
// puts resolv.conf back before it is ready, and its tunnel takes over again.
TEST_F(HelperInteropTest, KilledHelperWithItsRootPartIsRestoredByTheNextStart) {
  vindle::testing::ThrowawayUser service;
  if (!service.ready()) GTEST_SKIP() << service.skipReason();
  ServiceTunnel tunnel;
  ASSERT_NO_FATAL_FAILURE(startServiceUserTunnel(service, tunnel));
  ASSERT_NO_FATAL_FAILURE(killWholeHelper(tunnel));
  ASSERT_THAT(readFile(root_ / "resolv.conf"), HasSubstr("nameserver 198.18.0.2"));
  fs::remove(socketPath());
  pid_t next = startHelper({"--user", service.name()});
  EXPECT_EQ(readFile(root_ / "resolv.conf"), kOriginalResolvConf);
  EXPECT_THAT(exec("ip rule"), Not(HasSubstr("5650")));
  auto client = connect();
  ASSERT_TRUE(client);
  auto reply = request(*client, "start");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->kind, "ok") << reply->body << readFile(helperLog());
  EXPECT_THAT(readFile(root_ / "resolv.conf"), HasSubstr("nameserver 198.18.0.2"));
  request(*client, "stop");
  EXPECT_EQ(waitExit(next, kWait), 0);
  std::erase(pids_, next);
  expectNothingLeft();
}

// The original resolv.conf that root writes back at the stop is kept where
// only root writes: the service user (whose engine parses the network) owns
// the state directory, and a backup it planted there must not be restored.
TEST_F(HelperInteropTest, ServiceUserCannotChooseWhatRootRestoresIntoResolvConf) {
  vindle::testing::ThrowawayUser service;
  if (!service.ready()) GTEST_SKIP() << service.skipReason();
  ServiceTunnel tunnel;
  ASSERT_NO_FATAL_FAILURE(startServiceUserTunnel(service, tunnel));
  // What the service user could do in its own directory.
  const fs::path planted = root_ / "run" / "resolv.conf.backup";
  fs::remove(planted);
  std::ofstream(planted) << "nameserver 192.0.2.66\noptions debug\n";
  ASSERT_EQ(::chown(planted.c_str(), service.uid(), service.gid()), 0);
  ASSERT_EQ(::chown((root_ / "run").c_str(), service.uid(), static_cast<gid_t>(-1)), 0);
  // Root's own copy is nowhere the service user may write.
  struct stat info {};
  ASSERT_EQ(::stat((root_ / "run-dns").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 077, 0u);
  request(*tunnel.client, "stop");
  EXPECT_EQ(waitExit(tunnel.helper, kWait), 0);
  pids_.clear();
  EXPECT_EQ(readFile(root_ / "resolv.conf"), kOriginalResolvConf);
  EXPECT_FALSE(fs::exists(root_ / "run-dns" / "resolv.conf.backup"));
}

// The helper repairs the shared directory's permissions as root at each
// start and stop. A member of the directory's group swapping a folder for a
// link to root's files meanwhile must not get them widened.
TEST_F(HelperInteropTest, PermissionRepairIsNotLedOutsideBySwappedFolders) {
  vindle::testing::ThrowawayUser member;
  if (!member.ready()) GTEST_SKIP() << member.skipReason();
  makeUplink();
  fs::permissions(root_, fs::perms(0755));
  fs::path shared = root_ / "shared";
  ASSERT_EQ(::chown(shared.c_str(), 0, member.gid()), 0);
  ::chmod(shared.c_str(), 02770);
  fs::path victim = root_ / "victim";
  fs::create_directories(victim);
  for (int i = 0; i < 32; ++i) std::ofstream(victim / ("secret" + std::to_string(i))) << "s";
  for (const auto& entry : fs::directory_iterator(victim)) ::chmod(entry.path().c_str(), 0600);
  ::chmod(victim.c_str(), 0700);
  fs::create_directories(shared / "sub");
  for (int i = 0; i < 32; ++i) std::ofstream(shared / "sub" / ("item" + std::to_string(i))) << "i";
  ::chown((shared / "sub").c_str(), member.uid(), member.gid());

  pid_t attacker = ::fork();
  if (attacker == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!member.become()) ::_exit(3);
    // `mv sub sub.real; ln -s VICTIM sub` and back, as one atomic exchange.
    std::string sub = (shared / "sub").string(), swap = (shared / "swap").string();
    if (::symlink(victim.c_str(), swap.c_str()) != 0) ::_exit(4);
    for (;;) ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
  }
  ASSERT_GT(attacker, 0);
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::remove(socketPath());
    pid_t helper = startHelper({"--dns", "none"});
    auto client = connect();
    ASSERT_TRUE(client);
    auto reply = request(*client, "start");
    ASSERT_TRUE(reply) << readFile(helperLog());
    ASSERT_EQ(reply->kind, "ok") << reply->body << readFile(helperLog());
    request(*client, "stop");
    EXPECT_EQ(waitExit(helper, kWait), 0) << readFile(helperLog());
    std::erase(pids_, helper);
  }
  ::kill(attacker, SIGKILL);
  ::waitpid(attacker, nullptr, 0);
  for (const auto& entry : fs::directory_iterator(victim)) {
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << entry.path();
    EXPECT_EQ(info.st_gid, 0u) << entry.path();
  }
}

}  // namespace
}  // namespace vindle::tunnel
