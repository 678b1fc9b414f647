// The terminal verbs against the real tunnel helper: two network namespaces
// joined by a veth pair, ss-server and nginx on the far side, the helper
// started by `vindleproxy connect` itself (no systemd here, the caller is root).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tests/tunnel_lab.h"
#include "support/json.h"
#include "testing/child_process.h"
#include "testing/private_accounts.h"
#include "testing/throwaway_user.h"
#include "transport/tests/reality_server.h"

namespace vindle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// How long a wait for something that does happen may take: generous, since a
// loaded machine running tests side by side starts the ASan helper and peers
// slowly; every wait ends as soon as what it waits for is seen.
constexpr auto kWait = 60s;

using testing::readFile;
using testing::shell;
using testing::waitFor;

size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

class VPNVerbsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun";
    for (const char* tool : {"/usr/bin/ss-server", "/usr/sbin/nginx", "/usr/bin/curl"}) {
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is needed";
    }
    // The helper needs its run mode (its usage names the control socket).
    if (shell(std::string(VINDLE_TUNNEL_BINARY) + " --usage").find("--control-socket") == std::string::npos) {
      GTEST_SKIP() << "vindleproxy-tunnel has no run mode yet";
    }
    name_ = "vindle-vpn-" + std::to_string(::getpid());
    far_ = name_ + "-far";
    int status = 0;
    shell("ip netns add " + name_, &status);
    if (status != 0) GTEST_SKIP() << "cannot create network namespaces";
    shell("ip netns add " + far_);
    root_ = fs::temp_directory_path() / name_;
    fs::create_directories(root_ / "shared");
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "www");
    fs::permissions(root_, fs::perms(0755));
    // The helper takes over this resolv.conf, never the machine's.
    std::ofstream(root_ / "resolv.conf") << "nameserver 192.0.2.53\n";

    testing::linkNamespaces(name_, far_);
    at("ip addr add 198.51.100.1/32 dev lo");

    std::ofstream(root_ / "www" / "page") << "far side\n";
    spawn(testing::farWebServer(far_, root_,
                                {.defaultType = "text/plain",
                                 .accessLog = (root_ / "access.log").string(),
                                 .locations = "  location = /ip { return 200 \"$remote_addr\\n\"; }\n"}),
          root_ / "nginx.out");
    startShadowsocks();
    ASSERT_TRUE(waitFor([&] { return at("ss -ltn").find("198.51.100.1:80") != std::string::npos; }, kWait))
        << readFile(root_ / "nginx.log");
  }

  void TearDown() override {
    if (!name_.empty()) {
      verb("disconnect");
      testing::closeNamespaces({name_, far_}, pids_, root_);
    }
  }

  std::string in(const std::string& command) { return shell("ip netns exec " + name_ + " " + command); }
  std::string at(const std::string& command) { return shell("ip netns exec " + far_ + " " + command); }

  pid_t spawn(const std::vector<std::string>& argv, const fs::path& output) {
    pid_t pid = testing::spawnLogged(argv, output);
    pids_.push_back(pid);
    return pid;
  }

  void startShadowsocks() {
    ssServer_ = spawn({"ip", "netns", "exec", far_, "ss-server", "-s", "203.0.113.1", "-p", "8388", "-k", "lab-secret",
                       "-m", "chacha20-ietf-poly1305", "-u", "-v"},
                      root_ / "ss.log");
    waitFor([&] { return at("ss -ltn").find("203.0.113.1:8388") != std::string::npos; }, kWait);
  }
  void stopShadowsocks() {
    ::kill(ssServer_, SIGKILL);
    ::waitpid(ssServer_, nullptr, 0);
    std::erase(pids_, ssServer_);
  }

  // Runs a verb inside the client namespace with the test's settings.
  std::string verb(const std::string& arguments, int* status = nullptr) {
    std::string environment = "env XDG_CONFIG_HOME=" + (root_ / "config").string() + " HOME=" + root_.string() +
                              " VINDLE_PROXY_INSTALL_DIRECTORY=" + (root_ / "shared").string() +
                              " VINDLE_PROXY_CONTROL_SOCKET=" + (root_ / "ctl" / "control.sock").string() +
                              " VINDLE_PROXY_HEALTH_PROBE_URLS=http://198.51.100.1/generate_204" +
                              " VINDLE_PROXY_CONNECTIVITY_TEST_URL=http://198.51.100.1/ip" + " XDG_RUNTIME_DIR=" +
                              (root_ / "runtime").string() + " VINDLE_PROXY_HELPER_STATE_DIR=" +
                              (root_ / "state").string() + " VINDLE_PROXY_HELPER_RESOLV_CONF=" +
                              (root_ / "resolv.conf").string() + " " + extraEnvironment_;
    return shell("ip netns exec " + name_ + " " + environment + VINDLE_CLI_BINARY + " " + arguments, status);
  }

  Json statusJSON() {
    auto json = parseJSON(verb("status --json"));
    return json ? *json : Json();
  }

  std::string vpnLog() { return readFile(root_ / "shared" / "vpn.log"); }

  // Imports the far side's ss-server as "lab" and connects through it.
  void connectThroughLab() {
    int status = 0;
    std::string imported = verb("link import '" + vindle::testing::labShareLink() + "'", &status);
    ASSERT_EQ(status, 0) << imported;
    std::string connected = verb("connect --no-health-check", &status);
    ASSERT_EQ(status, 0) << connected << vpnLog();
    ASSERT_TRUE(waitFor([&] { return statusJSON()["status"] == "connected"; }, kWait)) << vpnLog();
  }

  // The helpers running in this test's namespace, by process id (never by a
  // name: the process table is the machine's, shared with other tests).
  std::string helperPids() {
    std::string found;
    std::istringstream pids(shell("ip netns pids " + name_));
    for (std::string pid; pids >> pid;) {
      std::string comm = readFile("/proc/" + pid + "/comm");
      if (comm == "vindleproxy-tun\n") found += pid + "\n";
    }
    return found;
  }
  void killHelpers() {
    std::istringstream pids(helperPids());
    for (std::string pid; pids >> pid;) ::kill(std::stoi(pid), SIGKILL);
  }

  // The helper as systemd runs it, switched to a service user of its own
  // (which is not the owner of the credential file), before any verb.
  pid_t startServiceHelper(const std::string& user) {
    std::vector<std::string> argv{"ip", "netns", "exec", name_, VINDLE_TUNNEL_BINARY, "--user", user,
                                  "--control-socket", (root_ / "ctl" / "control.sock").string(), "--shared-dir",
                                  (root_ / "shared").string(), "--state-dir", (root_ / "state").string(), "--dns",
                                  "none"};
    pid_t pid = spawn(argv, root_ / "helper.out");
    waitFor([&] { return fs::exists(root_ / "ctl" / "control.sock"); }, kWait);
    return pid;
  }

  // The shared directory as the scheme keeps it: the service user reaches it
  // through its group; the owner's credential file stays 0600.
  void shareWith(const vindle::testing::ThrowawayUser& user) {
    fs::create_directories(root_ / "shared");
    ASSERT_EQ(::chown((root_ / "shared").c_str(), 0, user.gid()), 0);
    ::chmod((root_ / "shared").c_str(), 02770);
  }

  // Every stored file but the credential file handed to `group`.
  void shareStoredFiles(gid_t group) {
    for (const auto& entry : fs::directory_iterator(root_ / "shared")) {
      if (entry.path().filename() == "credentials.plist") continue;
      ::chown(entry.path().c_str(), 0, group);
      ::chmod(entry.path().c_str(), fs::is_directory(entry.path()) ? 02770 : 0660);
    }
  }

  void importLab(gid_t group) {
    int status = 0;
    std::string imported = verb("link import '" + vindle::testing::labShareLink() + "'", &status);
    ASSERT_EQ(status, 0) << imported;
    shareStoredFiles(group);
    ASSERT_EQ(fs::status(root_ / "shared" / "credentials.plist").permissions(), fs::perms(0600));
  }

  // Starts the helper as `user`, connects, and checks that the page comes
  // through the lab's ss-server under the name `shown`.
  void connectThroughServiceHelper(const std::string& user, const std::string& shown) {
    startServiceHelper(user);
    int status = 0;
    std::string out = verb("connect --no-health-check", &status);
    ASSERT_EQ(status, 0) << out << readFile(root_ / "helper.out");
    EXPECT_EQ(out.find("Connected — " + shown), 0u) << out;
    EXPECT_EQ(in("curl -s --max-time 20 http://198.51.100.1/page"), "far side\n") << readFile(root_ / "helper.out");
    EXPECT_TRUE(waitFor([&] { return readFile(root_ / "ss.log").find("198.51.100.1:80") != std::string::npos; }, kWait))
        << readFile(root_ / "ss.log");
  }

  // Stores a record of `type` ("HA Group", "Relay") over one Shadowsocks
  // member (ss-server, its password in the record) and makes it the default.
  void importOverLabMember(const std::string& id, const std::string& type, const std::string& groupType,
                           const std::string& name) {
    std::ofstream(root_ / "record.json")
        << R"([{"id":")" << id << R"(","type":")" << type << R"(","name":")" << name << R"(","host":"","port":0,)"
        << R"("groupType":")" << groupType << R"(","members":[{"id":"8D3E4F5A-6B7C-4D8E-9FA0-1B2C3D4E5F60",)"
        << R"("type":"Shadowsocks","name":"lab member","host":"203.0.113.1","port":8388,)"
        << R"("method":"chacha20-ietf-poly1305","password":"lab-secret"}]}])";
    int status = 0;
    std::string imported = verb("servers import " + (root_ / "record.json").string(), &status);
    ASSERT_EQ(status, 0) << imported;
    std::ofstream(root_ / "shared" / "default-server-id.json") << "\"" << id << "\"";
  }

  // The service user is shut out of the shared directory: the start is
  // refused with the reason, and nothing of the tunnel is set up.
  void expectServerListOutOfReach() {
    vindle::testing::ThrowawayUser service;
    if (!service.ready()) GTEST_SKIP() << service.skipReason();
    shareWith(service);
    importLab(service.gid());
    // The service user is shut out: the directory is not of its group.
    ASSERT_EQ(::chown((root_ / "shared").c_str(), 0, 0), 0);
    startServiceHelper(service.name());
    int status = 0;
    std::string out = verb("connect --no-health-check", &status);
    EXPECT_EQ(status, 1) << out << readFile(root_ / "helper.out");
    EXPECT_THAT(out, HasSubstr("Couldn’t start the VPN: the selected server"));
    EXPECT_THAT(out, HasSubstr("is not in the server list the tunnel helper can read"));
    EXPECT_THAT(out, Not(HasSubstr("Connected — lab")));
    EXPECT_NE(statusJSON()["status"], "connected");
    EXPECT_THAT(in("ip rule"), Not(HasSubstr("5650")));
  }

  // The far side's DNS over HTTPS (testing::prepareDoHResolver, ca.pem in
  // the test's folder); dnsmasq also listens on the addresses in
  // `plainAddresses` and takes `extra` options.
  void startDoHResolver(const std::vector<std::string>& plainAddresses = {},
                        const std::vector<std::string>& extra = {}) {
    for (const char* tool : {"/usr/bin/dnsdist", "/usr/sbin/dnsmasq", "/usr/bin/openssl"}) {
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is needed";
    }
    at("ip addr add 198.51.100.53/32 dev lo");
    auto resolver = testing::prepareDoHResolver(far_, root_);
    ASSERT_TRUE(resolver) << "openssl could not make the resolver's certificates";
    for (const auto& address : plainAddresses) {
      at("ip addr add " + address + "/32 dev lo");
      resolver->dnsmasq.push_back("--listen-address=" + address);
    }
    resolver->dnsmasq.insert(resolver->dnsmasq.end(), extra.begin(), extra.end());
    spawn(resolver->dnsmasq, root_ / "dnsmasq.out");
    spawn(resolver->dnsdist, root_ / "dnsdist.out");
    ASSERT_TRUE(waitFor([&] { return at("ss -ltn").find("198.51.100.53:443") != std::string::npos; }, kWait))
        << readFile(root_ / "dnsdist.out");
  }

  // dante on the far side at 203.0.113.1:1080, without authentication; what
  // it dials leaves from 203.0.113.1. SOCKS5 carries no UDP here.
  void startDante() {
    if (::access("/usr/sbin/danted", X_OK) != 0) GTEST_SKIP() << "/usr/sbin/danted is needed";
    std::ofstream(root_ / "danted.conf") << "logoutput: " << (root_ / "danted.log").string() << "\n"
                                         << "internal: 203.0.113.1 port = 1080\nexternal: 203.0.113.1\n"
                                            "clientmethod: none\nsocksmethod: none\n"
                                            "user.privileged: root\nuser.unprivileged: nobody\n"
                                            "client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n"
                                            "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect }\n";
    spawn({"ip", "netns", "exec", far_, "/usr/sbin/danted", "-f", (root_ / "danted.conf").string(), "-p",
           (root_ / "danted.pid").string()},
          root_ / "danted.out");
    ASSERT_TRUE(waitFor([&] { return at("ss -ltn").find("203.0.113.1:1080") != std::string::npos; }, kWait))
        << readFile(root_ / "danted.out") << readFile(root_ / "danted.log");
  }

  // What the far side's resolver heard of `name` in any form: the DoH
  // front's own queries and plain ones that left a proxy's exit alike land
  // in dnsmasq's log.
  std::string heardOf(const std::string& name) {
    std::istringstream lines(readFile(root_ / "dnsmasq.log"));
    std::string heard;
    for (std::string line; std::getline(lines, line);)
      if (line.find(" " + name + " ") != std::string::npos) heard += line + "\n";
    return heard;
  }

  std::string name_, far_;
  std::string extraEnvironment_;  // "NAME=value " pairs for the verbs (and the helper they start)
  fs::path root_;
  std::vector<pid_t> pids_;
  pid_t ssServer_ = -1;
};

TEST_F(VPNVerbsEndToEnd, ConnectRouteAndDisconnectThroughShadowsocks) {
  int status = 0;
  std::string imported = verb("link import '" + vindle::testing::labShareLink() + "'", &status);
  ASSERT_EQ(status, 0) << imported;
  std::string routesBefore = in("ip -4 route show table all");

  auto started = std::chrono::steady_clock::now();
  std::string connected = verb("connect --no-health-check", &status);
  ASSERT_EQ(status, 0) << connected << vpnLog();
  ASSERT_TRUE(waitFor([&] { return statusJSON()["status"] == "connected"; }, kWait)) << vpnLog();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(statusJSON()["server"]["name"], "lab");

  // The default route of the namespace now leads through the tunnel and ss-server.
  EXPECT_EQ(in("curl -s --max-time 20 http://198.51.100.1/page"), "far side\n") << vpnLog();
  EXPECT_TRUE(waitFor([&] { return readFile(root_ / "ss.log").find("198.51.100.1:80") != std::string::npos; }, kWait));
  // The start options carried exactly the keys of a start with a server.
  EXPECT_THAT(vpnLog(), HasSubstr("Tunnel: options keys = appGroup, routingMode, serverHost, serverId, serverPort, "
                                  "serverType"));
  // Through ss-server the web server sees the far side's own address.
  std::string proxied = verb("connectivity-test");
  EXPECT_NE(proxied, "203.0.113.2\n");
  EXPECT_FALSE(proxied.empty());

  EXPECT_EQ(verb("disconnect", &status).find("Not Connected"), 0u) << vpnLog();
  EXPECT_THAT(in("ip rule"), Not(HasSubstr("5650")));
  EXPECT_EQ(in("ip route show table 5650"), "");
  EXPECT_EQ(in("ip -4 route show table all"), routesBefore);
  // IPv6 link-local routes come and go with address configuration; only the tunnel's must be gone.
  EXPECT_THAT(in("ip -6 route show table all"), Not(HasSubstr("vindle")));
  EXPECT_EQ(readFile(root_ / "resolv.conf"), "nameserver 192.0.2.53\n");
}

// The running helper reloads in place: same process, new routing, traffic
// still flows.
TEST_F(VPNVerbsEndToEnd, RoutingDirectReloadsWithoutReconnect) {
  verb("link import '" + vindle::testing::labShareLink() + "'");
  int status = 0;
  ASSERT_EQ(verb("connect --no-health-check", &status).find("Connected"), 0u) << vpnLog();
  std::string helperBefore = helperPids();
  EXPECT_THAT(verb("routing direct"), HasSubstr("the running tunnel reloaded its configuration"));
  EXPECT_THAT(verb("routing direct"), HasSubstr("unchanged"));
  EXPECT_EQ(helperPids(), helperBefore);
  EXPECT_EQ(statusJSON()["routingMode"], "Direct");
  EXPECT_EQ(statusJSON()["status"], "connected") << vpnLog();
  EXPECT_EQ(in("curl -s --max-time 20 http://198.51.100.1/page"), "far side\n");
  EXPECT_EQ(verb("connectivity-test"), "203.0.113.2\n") << shell("cat " + (root_ / "shared").string() + "/*.log");  // now straight from the client
}

// Switching the active profile while connected reloads the running helper in
// place: profile A sends the far web server through ss-server, profile B
// sends it straight; the next request after the switch leaves directly.
TEST_F(VPNVerbsEndToEnd, ProfileSwitchWhileConnectedReloadsInPlace) {
  auto profile = [&](const std::string& name, const std::string& target) {
    std::ofstream(root_ / (name + ".yaml"))
        << "proxies:\n"
        << "  - {name: lab, type: ss, server: 203.0.113.1, port: 8388, cipher: chacha20-ietf-poly1305, "
           "password: lab-secret}\n"
        << "proxy-groups:\n  - {name: G, type: select, proxies: [lab]}\n"
        << "rules:\n  - IP-CIDR,198.51.100.1/32," << target << "\n  - MATCH,DIRECT\n";
    int status = 0;
    std::string out = verb("profile import --json " + (root_ / (name + ".yaml")).string(), &status);
    EXPECT_EQ(status, 0) << out;
    auto report = parseJSON(out.substr(std::min(out.find('{'), out.size())));
    return report && report->contains("id") ? report->at("id").get<std::string>() : std::string();
  };
  std::string direct = profile("b", "DIRECT");
  std::string proxied = profile("a", "G");  // imported last: the active one
  ASSERT_EQ(parseJSON(verb("profile list --json"))->at("activeProfileId"), proxied);
  int status = 0;
  ASSERT_EQ(verb("connect --no-health-check", &status).find("Connected"), 0u) << vpnLog();
  EXPECT_NE(in("curl -s --max-time 20 http://198.51.100.1/ip"), "203.0.113.2\n") << vpnLog();
  EXPECT_TRUE(waitFor([&] { return readFile(root_ / "ss.log").find("198.51.100.1:80") != std::string::npos; }, kWait));
  std::string helperBefore = helperPids();

  EXPECT_THAT(verb("profile activate " + direct), HasSubstr("the running tunnel reloaded its configuration"));
  EXPECT_EQ(helperPids(), helperBefore);
  EXPECT_EQ(statusJSON()["status"], "connected") << vpnLog();
  EXPECT_EQ(in("curl -s --max-time 20 http://198.51.100.1/ip"), "203.0.113.2\n") << vpnLog();
}

TEST_F(VPNVerbsEndToEnd, HealthCheckPassesAndWarnsWithoutTheServer) {
  verb("link import '" + vindle::testing::labShareLink() + "'");
  int status = 0;
  std::string out = verb("connect", &status);
  ASSERT_EQ(status, 0) << out << vpnLog();
  EXPECT_THAT(vpnLog(), HasSubstr("VPNController: post-connect health check passed — traffic is flowing."));
  verb("disconnect");

  stopShadowsocks();
  auto started = std::chrono::steady_clock::now();
  out = verb("connect --json", &status);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
  auto json = parseJSON(out.substr(out.find('{')));
  ASSERT_TRUE(json) << out;
  EXPECT_EQ((*json)["warning"],
            "Connected to “lab”, but Vindle Proxy couldn’t confirm internet traffic is flowing. If pages don’t "
            "load, try a different server.");
  EXPECT_THAT(vpnLog(), HasSubstr("VPNController: post-connect health check FAILED — no probe reachable through "
                                  "“lab”. Keeping the tunnel up and warning the user."));
}

// A profile of 300k rules makes each connect slow; the verb ends while the
// post-connect probes may still be in flight. Ten connects with the health
// check, each followed by a disconnect: none ends in a crash (it used to in
// most: a probe's answer read the controller the verb had torn down).
TEST_F(VPNVerbsEndToEnd, LargeProfileConnectsNeverCrash) {
  // VINDLE_TEST_LARGE_PROFILE_RULES sets the size (300000 for the full run).
  // A sanitizer build reads a 100k-rule profile for most of a minute on a
  // loaded machine, and a 300k-rule start outlasts the helper's start bound
  // there, so it runs 20k by default: the verb still ends while probes are
  // in flight. The full run takes the optimised programs, bound over this
  // build's in a mount namespace of its own (R: build-release/bin, B:
  // build/bin):
  //   VINDLE_TEST_LARGE_PROFILE_RULES=300000 unshare -m --propagation private sh -c
  //     'for p in vindleproxy vindleproxy-tunnel vindleproxy-scriptd; do mount --bind $R/$p $B/$p; done;
  //      exec build/tests/vpn_verbs_e2e_test --gtest_filter=*LargeProfileConnectsNeverCrash*'
  // Each round's connect time and the helper's peak memory are printed
  // (figures, not assertions).
  const char* size = std::getenv("VINDLE_TEST_LARGE_PROFILE_RULES");
  const int kRules = size != nullptr && std::atoi(size) > 0 ? std::atoi(size) : 20000;
  {
    std::ofstream yaml(root_ / "large.yaml");
    yaml << "proxies:\n"
         << "  - {name: lab, type: ss, server: 203.0.113.1, port: 8388, cipher: chacha20-ietf-poly1305, "
            "password: lab-secret}\n"
         << "proxy-groups:\n  - {name: G, type: select, proxies: [lab]}\n"
         << "rules:\n";
    // Short names: a million rules stay inside the 32 MiB a profile may have.
    for (int i = 0; i < kRules; ++i) yaml << "  - DOMAIN-SUFFIX,n" << i << ".lg,G\n";
    yaml << "  - MATCH,G\n";
  }
  int status = 0;
  std::string imported = verb("profile import --json " + (root_ / "large.yaml").string(), &status);
  ASSERT_EQ(status, 0) << imported;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A verb killed by a signal ends its shell with 128 + the signal (139: SIGSEGV).
    const auto began = std::chrono::steady_clock::now();
    std::string out = verb("connect", &status);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(status, 0) << out << vpnLog().substr(0, 20000);
    std::string peak;
    std::istringstream pids(helperPids());
    for (std::string pid; pids >> pid;) {
      std::istringstream lines(readFile("/proc/" + pid + "/status"));
      for (std::string line; std::getline(lines, line);)
        if (line.starts_with("VmHWM:")) peak += " " + line.substr(line.find_first_not_of(" \t", 6));
    }
    std::printf("[ FIGURES  ] %d rules, round %d: connect with the health check %.2f s, helper peak RSS%s\n", kRules,
                round, seconds, peak.empty() ? " unknown" : peak.c_str());
    out = verb("disconnect", &status);
    ASSERT_LT(status, 128) << out;
  }
  EXPECT_EQ(in("curl -s --max-time 20 http://198.51.100.1/page"), "far side\n");
  // The memory monitor's budgets and level lines over the ten starts
  // (figures: a sanitizer build's footprint is several times the real one).
  std::istringstream lines(vpnLog());
  for (std::string line; std::getline(lines, line);)
    if (line.find("[MEM] monitor started") != std::string::npos || line.find("shedding") != std::string::npos ||
        line.find("below the warning level") != std::string::npos)
      std::printf("[ FIGURES  ] %s\n", line.c_str());
}

// A VLESS link with REALITY and the Vision flow, imported and connected as a
// person would: the in-test REALITY server listens in the far namespace and
// relays to nginx there.
TEST_F(VPNVerbsEndToEnd, ConnectThroughAVlessRealityVisionLink) {
  static constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
  static const uint8_t kShortId[8] = {0x4f, 0x2a, 0x91, 0x07, 0xc3, 0x5e, 0x18, 0xd6};
  std::unique_ptr<vc::testing::RealityServer> server;
  static std::atomic<bool> vision_seen{false};
  // Its socket and threads live in the far namespace.
  std::thread([&] {
    int ns = ::open(("/var/run/netns/" + far_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
    ::close(ns);
    server = std::make_unique<vc::testing::RealityServer>(
        kShortId, [](SSL* ssl, int fd) { vc::testing::vless_relay(ssl, fd, kUuid, &vision_seen); }, "203.0.113.1", 8443);
  }).join();
  ASSERT_NE(server, nullptr);
  char key[64];
  EVP_EncodeBlock(reinterpret_cast<uint8_t*>(key), server->public_key(), 32);
  std::string pbk = key;
  for (char& c : pbk) c = c == '+' ? '-' : c == '/' ? '_' : c;
  pbk.erase(pbk.find_last_not_of('=') + 1);
  int status = 0;
  std::string imported = verb(std::string("link import 'vless://") + kUuid +
                                  "@203.0.113.1:8443?encryption=none&flow=xtls-rprx-vision&security=reality"
                                  "&sni=www.example.com&fp=firefox&pbk=" + pbk + "&sid=4f2a9107c35e18d6&type=tcp#reality'",
                              &status);
  ASSERT_EQ(status, 0) << imported;
  std::string connected = verb("connect --no-health-check", &status);
  ASSERT_EQ(status, 0) << connected << vpnLog();
  ASSERT_TRUE(waitFor([&] { return statusJSON()["status"] == "connected"; }, kWait)) << vpnLog();
  EXPECT_EQ(in("curl -s --max-time 20 http://198.51.100.1/page"), "far side\n") << vpnLog();
  EXPECT_GE(server->accepted(), 1);
  EXPECT_EQ(server->refused(), 0);
  EXPECT_TRUE(vision_seen);
  EXPECT_THAT(vpnLog(), Not(HasSubstr("4f2a9107c35e18d6")));
  verb("disconnect");
}

// `connect` where /etc/resolv.conf is a bind mount (as inside `ip netns exec`
// and in containers), with the helper's real defaults: /etc/resolv.conf, the
// state and control socket in /run/vindleproxy. Everything runs in a mount
// namespace of the test's own (a tmpfs on /run, the test's file bound over
// /etc/resolv.conf), so the machine's own files are never touched.
class ResolvConfBindMount : public VPNVerbsEndToEnd {
 protected:
  // Runs `steps` (shell lines) in a new private mount namespace inside the
  // client namespace, after mounting the tmpfs and the resolv.conf binding
  // and importing the lab's server.
  std::string inMountNamespace(const std::string& steps, bool readOnly, int* status = nullptr) {
    std::string environment = "env XDG_CONFIG_HOME=" + (root_ / "config").string() + " HOME=" + root_.string() +
                              " VINDLE_PROXY_INSTALL_DIRECTORY=" + (root_ / "shared").string() +
                              " XDG_RUNTIME_DIR=" + (root_ / "runtime").string() + " " + extraEnvironment_;
    std::ofstream(root_ / "steps.sh")
        << "set -e\nmount -t tmpfs tmpfs /run\nmount --bind " << (root_ / "bound-resolv.conf").string()
        << " /etc/resolv.conf\n"
        << (readOnly ? "mount -o remount,ro,bind /etc/resolv.conf\n" : "") << "cli() { " << environment
        << VINDLE_CLI_BINARY << " \"$@\"; }\n"
        << "cli link import '" << vindle::testing::labShareLink() << "' >/dev/null\n"
        << steps;
    return shell("ip netns exec " + name_ + " unshare -m --propagation private sh " + (root_ / "steps.sh").string(),
                 status);
  }
  void SetUp() override {
    VPNVerbsEndToEnd::SetUp();
    if (IsSkipped()) return;
    if (shell("command -v unshare").empty()) GTEST_SKIP() << "unshare is needed";
    std::ofstream(root_ / "bound-resolv.conf") << "nameserver 192.0.2.53\n";
  }
};

TEST_F(ResolvConfBindMount, ConnectRewritesInPlaceAndDisconnectRestores) {
  int status = 0;
  std::string out = inMountNamespace("cli connect --no-health-check\n"
                                     "echo \"during: $(grep nameserver /etc/resolv.conf)\"\n"
                                     "ls /run/vindleproxy | sed 's/^/state: /'\n"
                                     "cli disconnect\n"
                                     "echo \"after: $(cat /etc/resolv.conf)\"\n"
                                     "ls /run/vindleproxy | sed 's/^/left: /'\n",
                                     false, &status);
  EXPECT_EQ(status, 0) << out << vpnLog();
  EXPECT_THAT(out, HasSubstr("Connected")) << vpnLog();
  EXPECT_THAT(out, HasSubstr("during: nameserver 198.18.0.2"));
  EXPECT_THAT(out, HasSubstr("state: resolv.conf.backup"));
  EXPECT_THAT(out, HasSubstr("after: nameserver 192.0.2.53"));
  EXPECT_THAT(out, Not(HasSubstr("left: resolv.conf.backup")));
  // The helper files its lines a moment after it logs them.
  EXPECT_TRUE(waitFor(
      [&] {
        return vpnLog().find("/etc/resolv.conf cannot be replaced (Device or resource busy); rewritten in place") !=
               std::string::npos;
      },
      kWait))
      << vpnLog();
  EXPECT_EQ(readFile(root_ / "bound-resolv.conf"), "nameserver 192.0.2.53\n");
}

// The rule lists a connect refreshes are fetched once the tunnel is up, their
// host looked up through it with the chosen encrypted resolver: the system's
// clear-text resolver (what /etc/resolv.conf names before the takeover) never
// hears the list's name, and the list does arrive (the refresh outlives the
// verb).
TEST_F(ResolvConfBindMount, ConnectRefreshesRuleListsThroughTheTunnelNeverInClearText) {
  startDoHResolver({"192.0.2.53"}, {"--address=/lists.test/198.51.100.1"});
  if (HasFatalFailure() || IsSkipped()) return;
  std::ofstream(root_ / "www" / "rules.list") << "DOMAIN,listed.example\n";
  std::ofstream(root_ / "rules.conf") << "[Rule]\nRULE-SET,http://lists.test/rules.list,DIRECT\nFINAL,DIRECT\n";
  extraEnvironment_ = "VINDLE_PROXY_DNS_CA_FILE=" + (root_ / "ca.pem").string() + " ";
  int status = 0;
  std::string out = inMountNamespace("cli config import " + (root_ / "rules.conf").string() + " --activate\n"
                                     "cli dns use custom https://198.51.100.53/dns-query\n"
                                     "cli connect --no-health-check\n"
                                     // The refresh goes on after the verb: wait for the list (60 s at most).
                                     "for i in $(seq 600); do grep -q 'GET /rules.list' " +
                                         (root_ / "access.log").string() + " 2>/dev/null && break; sleep 0.1; done\n"
                                     "cli disconnect\n",
                                     false, &status);
  ASSERT_EQ(status, 0) << out << vpnLog();
  EXPECT_THAT(out, HasSubstr("Connected")) << vpnLog();
  std::string access = readFile(root_ / "access.log");
  EXPECT_THAT(access, HasSubstr("GET /rules.list")) << out << vpnLog();
  std::string queries = readFile(root_ / "dnsmasq.log");
  EXPECT_THAT(queries, HasSubstr("lists.test from 198.51.100.53")) << "asked over DoH:\n" << queries << vpnLog();
  EXPECT_THAT(queries, Not(HasSubstr("lists.test from 203.0.113.2"))) << "asked in clear text:\n" << queries;
}

// The same with the real defaults (the lab's Shadowsocks server, which
// carries UDP, and the system's resolver what /etc/resolv.conf names): a
// proxied name's TXT query gets SERVFAIL, and the far side hears nothing.
TEST_F(ResolvConfBindMount, ProxiedNamesOtherRecordsFailAtOnceWithOnlyAnEncryptedResolver) {
  if (::access("/usr/bin/dig", X_OK) != 0) GTEST_SKIP() << "/usr/bin/dig is needed";
  startDoHResolver({"192.0.2.53"});
  if (HasFatalFailure() || IsSkipped()) return;
  std::ofstream(root_ / "rules.conf") << "[Rule]\nFINAL,PROXY\n";
  extraEnvironment_ = "VINDLE_PROXY_DNS_CA_FILE=" + (root_ / "ca.pem").string() + " ";
  int status = 0;
  std::string out = inMountNamespace("cli config import " + (root_ / "rules.conf").string() + " --activate\n"
                                     "cli dns use custom https://198.51.100.53/dns-query\n"
                                     "cli routing config\n"
                                     "cli connect --no-health-check\n"
                                     "dig +time=2 +tries=1 TXT proxied.test. | sed 's/^/txt: /'\n"
                                     "dig +short +time=2 +tries=1 A proxied.test | sed 's/^/a: /'\n"
                                     "cli disconnect\n",
                                     false, &status);
  ASSERT_EQ(status, 0) << out << vpnLog();
  EXPECT_THAT(out, HasSubstr("Connected")) << vpnLog();
  EXPECT_THAT(out, HasSubstr("txt: ;; ->>HEADER<<- opcode: QUERY, status: SERVFAIL")) << out << vpnLog();
  EXPECT_THAT(out, HasSubstr("a: 198.18.")) << out;
  EXPECT_EQ(heardOf("proxied.test"), "") << "a query left in clear text\n" << vpnLog();
}

TEST_F(ResolvConfBindMount, ReadOnlyResolvConfFailsNamingTheCauseAndLeavesNoState) {
  int status = 0;
  std::string out = inMountNamespace("cli connect --no-health-check || echo \"connect exit $?\"\n"
                                     "cli status\n"
                                     "ls /run/vindleproxy 2>/dev/null | sed 's/^/left: /'\n"
                                     "echo \"after: $(cat /etc/resolv.conf)\"\n",
                                     true, &status);
  EXPECT_THAT(out, HasSubstr("Couldn’t start the VPN: cannot rewrite resolv.conf to point DNS at the tunnel: "
                             "Read-only file system"))
      << out << vpnLog();
  EXPECT_THAT(out, HasSubstr("connect exit 1"));
  EXPECT_THAT(out, HasSubstr("Not Connected"));
  // Nothing of the takeover is left: no backup, no record of network state.
  EXPECT_THAT(out, Not(HasSubstr("left: resolv.conf.backup")));
  EXPECT_THAT(out, Not(HasSubstr("left: tunnel-state.json")));
  EXPECT_THAT(out, HasSubstr("after: nameserver 192.0.2.53"));
}

// The helper switched to its service user cannot open the owner's 0600
// credential file: the start carries the server's secret, and the traffic
// really goes through the server (not DIRECT, not with an empty secret).
TEST_F(VPNVerbsEndToEnd, ServiceUserHelperGetsTheSecretWithTheStart) {
  vindle::testing::ThrowawayUser service;
  if (!service.ready()) GTEST_SKIP() << service.skipReason();
  shareWith(service);
  importLab(service.gid());
  connectThroughServiceHelper(service.name(), "lab");
  if (HasFatalFailure()) return;
  EXPECT_THAT(readFile(root_ / "helper.out"), Not(HasSubstr("lab-secret")));
  EXPECT_THAT(vpnLog(), Not(HasSubstr("lab-secret")));
  verb("disconnect");
}

// A group's members are records with secrets of their own: a helper running
// as its service user gets them with the start too, and the traffic goes
// through the member (ss-server with its password), not around it.
TEST_F(VPNVerbsEndToEnd, ServiceUserHelperGetsTheGroupMembersSecrets) {
  vindle::testing::ThrowawayUser service;
  if (!service.ready()) GTEST_SKIP() << service.skipReason();
  shareWith(service);
  importOverLabMember("7C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F", "HA Group", "select", "lab group");
  shareStoredFiles(service.gid());
  // The member's password is in the owner's credential file only.
  EXPECT_THAT(readFile(root_ / "shared" / "proxy-servers.json"), Not(HasSubstr("lab-secret")));
  connectThroughServiceHelper(service.name(), "lab group");
  if (HasFatalFailure()) return;
  EXPECT_THAT(readFile(root_ / "helper.out"), Not(HasSubstr("lab-secret")));
  verb("disconnect");
}

// A Relay server carries traffic through its hops (here its one member,
// the far side's ss-server), under the relay's own name.
TEST_F(VPNVerbsEndToEnd, RelayServerCarriesTrafficThroughItsHops) {
  importOverLabMember("9E4F5A6B-7C8D-4E9F-A0B1-2C3D4E5F6A71", "Relay", "relay", "lab relay");
  int status = 0;
  std::string out = verb("connect --no-health-check", &status);
  EXPECT_EQ(status, 0) << out << vpnLog();
  EXPECT_THAT(out, HasSubstr("Connected — lab relay")) << out;
  EXPECT_EQ(statusJSON()["status"], "connected") << vpnLog();
  EXPECT_EQ(in("curl -s --max-time 20 http://198.51.100.1/page"), "far side\n") << vpnLog();
  EXPECT_TRUE(waitFor([&] { return readFile(root_ / "ss.log").find("198.51.100.1:80") != std::string::npos; }, kWait))
      << readFile(root_ / "ss.log");
  EXPECT_THAT(readFile(root_ / "shared" / "vpn.log"), Not(HasSubstr("lab-secret")));
  verb("disconnect");
}

// A helper that cannot read the server list never runs DIRECT under the
// server's name: the connect fails and says why.
TEST_F(VPNVerbsEndToEnd, HelperThatCannotReadTheServerListRefusesTheStart) { expectServerListOutOfReach(); }

// The same on a machine with the "vindleproxy" group (in account files of the
// test's own): the root verb gives the shared directory that group, and the
// helper switched to another account gains no group the account does not
// have, so the directory stays shut to it. (It used to add that group to
// whichever account it was switched to.)
class VPNVerbsEndToEndWithTheGroup : public VPNVerbsEndToEnd {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (std::string why = vindle::testing::enterPrivateAccountFiles(); !why.empty())
      GTEST_SKIP() << "no account files of the test's own: " << why;
    ASSERT_EQ(std::system("groupadd --system vindleproxy"), 0);
    VPNVerbsEndToEnd::SetUp();
  }
};

TEST_F(VPNVerbsEndToEndWithTheGroup, HelperThatCannotReadTheServerListRefusesTheStart) {
  expectServerListOutOfReach();
}

// A second connect while connected succeeds and says so.
TEST_F(VPNVerbsEndToEnd, ConnectWhileConnectedSaysSo) {
  importLab(0);
  int status = 0;
  ASSERT_EQ(verb("connect --no-health-check", &status).find("Connected — lab"), 0u) << vpnLog();
  std::string helperBefore = helperPids();
  std::string again = verb("connect --no-health-check", &status);
  EXPECT_EQ(status, 0) << again;
  EXPECT_EQ(again.find("Already connected.\nConnected — lab"), 0u) << again;
  EXPECT_EQ(helperPids(), helperBefore);
}

// After the helper is killed, the next connect, disconnect or status removes
// the rules, routes and DNS takeover it left, and says so.
TEST_F(VPNVerbsEndToEnd, VerbsCleanUpAfterAKilledHelper) {
  importLab(0);
  for (std::string next : {"status", "disconnect", "connect --no-health-check"}) {
    SCOPED_TRACE(next);
    int status = 0;
    ASSERT_EQ(verb("connect --no-health-check", &status).find("Connected — lab"), 0u) << vpnLog();
    ASSERT_THAT(readFile(root_ / "resolv.conf"), HasSubstr("198.18.0.2"));
    killHelpers();
    ASSERT_TRUE(waitFor([&] { return helperPids().empty(); }, kWait));
    ASSERT_THAT(in("ip rule"), HasSubstr("5652"));

    std::string out = verb(next, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_THAT(out, HasSubstr("The tunnel helper had stopped unexpectedly; the routes and DNS settings it left were "
                               "removed."));
    if (next.starts_with("connect")) {
      EXPECT_THAT(out, HasSubstr("Connected — lab"));
      verb("disconnect");
    }
    EXPECT_THAT(in("ip rule"), Not(HasSubstr("5650")));
    EXPECT_EQ(in("ip route show table 5650"), "");
    EXPECT_EQ(readFile(root_ / "resolv.conf"), "nameserver 192.0.2.53\n");
    // Said once: the next look finds nothing left.
    EXPECT_THAT(verb("status"), Not(HasSubstr("stopped unexpectedly")));
  }
}

// The same with the product's real defaults, no path switch at all: the verbs
// and the helper they start run in a mount namespace of the test's own where
// /etc (and so /etc/resolv.conf), /run, /var/lib and /root are private layers
// over the machine's, which never change.
TEST_F(VPNVerbsEndToEnd, RealDefaultsCleanUpAfterAKilledHelper) {
  for (const char* layer : {"etc-up", "etc-work", "lib-up", "lib-work", "home"}) fs::create_directories(root_ / layer);
  std::ofstream(root_ / "etc-up" / "resolv.conf") << "nameserver 192.0.2.53\n";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(ready[0]);
    int net = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    auto overlay = [&](const char* target, const std::string& upper, const std::string& work) {
      std::string data = std::string("lowerdir=") + target + ",upperdir=" + (root_ / upper).string() +
                         ",workdir=" + (root_ / work).string();
      return ::mount("overlay", target, "overlay", 0, data.c_str()) == 0;
    };
    bool ok = net >= 0 && ::setns(net, CLONE_NEWNET) == 0 && ::unshare(CLONE_NEWNS) == 0 &&
              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              overlay("/etc", "etc-up", "etc-work") && overlay("/var/lib", "lib-up", "lib-work") &&
              // A store the machine has (another run's) is hidden: removed in
              // the overlay only, where it leaves a whiteout.
              (::system("rm -rf /var/lib/vindleproxy") == 0 || !fs::exists("/var/lib/vindleproxy")) &&
              ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0 &&
              ::mount((root_ / "home").c_str(), "/root", nullptr, MS_BIND, nullptr) == 0;
    char word = ok ? '1' : '0';
    (void)!::write(ready[1], &word, 1);
    for (;;) ::pause();
  }
  pids_.push_back(holder);
  ::close(ready[1]);
  char word = '0';
  (void)!::read(ready[0], &word, 1);
  ::close(ready[0]);
  if (word != '1') GTEST_SKIP() << "cannot make a private mount namespace with overlays";
  auto real = [&](const std::string& arguments, int* status = nullptr) {
    return shell("nsenter -t " + std::to_string(holder) + " -m -n env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root " +
                     VINDLE_CLI_BINARY + " " + arguments,
                 status);
  };
  int status = 0;
  std::string imported = real("link import '" + vindle::testing::labShareLink() + "'", &status);
  ASSERT_EQ(status, 0) << imported;
  std::string out = real("connect --no-health-check", &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(out.find("Connected — lab"), 0u) << out;
  EXPECT_THAT(readFile(root_ / "etc-up" / "resolv.conf"), HasSubstr("nameserver 198.18.0.2"));
  EXPECT_EQ(real("connect --no-health-check", &status).find("Already connected.\nConnected — lab"), 0u);
  EXPECT_EQ(status, 0);

  killHelpers();
  ASSERT_TRUE(waitFor([&] { return helperPids().empty(); }, kWait));
  ASSERT_THAT(in("ip rule"), HasSubstr("5652"));
  out = real("status", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("The tunnel helper had stopped unexpectedly; the routes and DNS settings it left were "
                             "removed."));
  EXPECT_THAT(out, HasSubstr("Not Connected"));
  EXPECT_THAT(in("ip rule"), Not(HasSubstr("5650")));
  EXPECT_EQ(readFile(root_ / "etc-up" / "resolv.conf"), "nameserver 192.0.2.53\n");
  EXPECT_EQ(readFile("/etc/resolv.conf").find("198.18.0.2"), std::string::npos);
}

// The tunnel's forwarded queries are answered by the chosen encrypted
// resolver: dnsdist serving DoH (a test CA the helper is told to trust) in
// front of dnsmasq on the far side; the namespace's own resolver does not
// exist. The helper's upstream sockets leave around the tunnel.
TEST_F(VPNVerbsEndToEnd, ForwardedQueriesAreAnsweredOverTheChosenDoHResolver) {
  for (const char* tool : {"/usr/bin/dnsdist", "/usr/sbin/dnsmasq", "/usr/bin/dig", "/usr/bin/openssl"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is needed";
  }
  const std::string dir = root_.string();
  startDoHResolver();
  if (HasFatalFailure() || IsSkipped()) return;

  int status = 0;
  ASSERT_EQ(verb("link import '" + vindle::testing::labShareLink() + "'", &status).empty(), false);
  std::string chosen = verb("dns use custom https://198.51.100.53/dns-query", &status);
  ASSERT_EQ(status, 0) << chosen;
  // Direct names' queries are the ones the encrypted resolver takes (those
  // of proxied names fail on purpose, see below).
  std::string mode = verb("routing direct", &status);
  ASSERT_EQ(status, 0) << mode;
  extraEnvironment_ = "VINDLE_PROXY_DNS_CA_FILE=" + dir + "/ca.pem ";
  std::string connected = verb("connect --no-health-check", &status);
  ASSERT_EQ(status, 0) << connected << vpnLog();
  ASSERT_TRUE(waitFor([&] { return statusJSON()["status"] == "connected"; }, kWait)) << vpnLog();

  std::string answer;
  waitFor([&] {
    answer = in("dig +short +tries=1 +time=4 @198.18.0.53 TXT txt.test");
    return answer == "\"via-doh\"\n";
  }, 20s);
  EXPECT_EQ(answer, "\"via-doh\"\n") << vpnLog() << readFile(root_ / "dnsdist.out");
  EXPECT_THAT(readFile(root_ / "dnsmasq.log"), HasSubstr("query[TXT] txt.test from 198.51.100.53"))
      << "asked by dnsdist, the DoH front";
  EXPECT_THAT(vpnLog(), HasSubstr("Smart DNS configured (global setting): 1 upstream(s) [DoH]"));
  verb("disconnect");
}

// Encrypted DNS chosen but impossible to use (its trust store cannot be read):
// the tunnel runs, every lookup fails, and `status` says why in both forms.
TEST_F(VPNVerbsEndToEnd, StatusSaysWhyLookupsFailWhenTheEncryptedResolverCannotBeBuilt) {
  int status = 0;
  std::string chosen = verb("dns use custom tls://198.51.100.53", &status);
  ASSERT_EQ(status, 0) << chosen;
  extraEnvironment_ = "VINDLE_PROXY_DNS_CA_FILE=" + (root_ / "missing-ca.pem").string() + " ";
  connectThroughLab();
  if (HasFatalFailure()) return;

  const std::string why = "no usable upstream (tls://198.51.100.53: cannot load trusted certificates";
  // The tunnel is up before its engine has built the resolver (the engine
  // starts after the tunnel reports itself connected): the problem is told
  // once that was tried.
  Json json;
  waitFor([&] {
    json = statusJSON();
    return json.contains("dnsProblem");
  }, kWait);
  ASSERT_TRUE(json.contains("dnsProblem")) << writeJSON(json) << vpnLog();
  EXPECT_THAT(json["dnsProblem"].get<std::string>(), HasSubstr(why));
  std::string text = verb("status");
  EXPECT_THAT(text, HasSubstr("DNS: every name lookup fails: " + why)) << text;
  // A query no fake address answers (TXT), which only the encrypted resolver
  // could take, gets SERVFAIL at once (an A query gets its fake address)
  // instead of no reply at all. With the Direct routing mode every query is
  // the resolver's, none goes through the proxy's exit.
  if (::access("/usr/bin/dig", X_OK) == 0) {
    ASSERT_THAT(verb("routing direct"), HasSubstr("the running tunnel reloaded its configuration"));
    std::string txt = in("dig +time=1 +tries=1 @198.18.0.2 listed.example TXT");
    EXPECT_THAT(txt, HasSubstr("status: SERVFAIL")) << txt << vpnLog();
    std::string a = in("dig +time=1 +tries=1 @198.18.0.2 listed.example A");
    EXPECT_THAT(a, HasSubstr("status: NOERROR")) << a;
    EXPECT_THAT(a, HasSubstr("198.18.")) << a;
  }
  verb("disconnect");
}

// The Config mode through a SOCKS5 proxy with only the DoH resolver chosen: a
// proxied name's TXT query (its name with and without the final dot) gets
// SERVFAIL at once, never a plain query to the resolver's address on port
// 53 through the proxy (dnsmasq answers there too, and logs every query it
// hears); its A query still gets a fake address, and the proxy carries the
// traffic.
TEST_F(VPNVerbsEndToEnd, ProxiedNamesOtherRecordsFailAtOnceOverSocksWithOnlyAnEncryptedResolver) {
  if (::access("/usr/bin/dig", X_OK) != 0) GTEST_SKIP() << "/usr/bin/dig is needed";
  startDoHResolver();
  if (HasFatalFailure() || IsSkipped()) return;
  startDante();
  if (HasFatalFailure() || IsSkipped()) return;
  int status = 0;
  std::string imported = verb("link import 'socks5://203.0.113.1:1080#dante'", &status);
  ASSERT_EQ(status, 0) << imported;
  std::ofstream(root_ / "rules.conf") << "[Rule]\nFINAL,PROXY\n";
  std::string configured = verb("config import " + (root_ / "rules.conf").string() + " --activate", &status);
  ASSERT_EQ(status, 0) << configured;
  std::string chosen = verb("dns use custom https://198.51.100.53/dns-query", &status);
  ASSERT_EQ(status, 0) << chosen;
  std::string mode = verb("routing config", &status);
  ASSERT_EQ(status, 0) << mode;
  extraEnvironment_ = "VINDLE_PROXY_DNS_CA_FILE=" + (root_ / "ca.pem").string() + " ";
  std::string connected = verb("connect --no-health-check", &status);
  ASSERT_EQ(status, 0) << connected << vpnLog();
  ASSERT_TRUE(waitFor([&] { return statusJSON()["status"] == "connected"; }, kWait)) << vpnLog();
  Json json;
  waitFor([&] { return (json = statusJSON()).contains("dnsRefusedThroughProxy"); }, kWait);
  EXPECT_EQ(json["routingMode"], "Config");
  EXPECT_EQ(json["dnsRefusedThroughProxy"], "https://198.51.100.53/dns-query") << writeJSON(json) << vpnLog();
  EXPECT_THAT(verb("status"), HasSubstr("DNS: names routed through the proxy get addresses only; other record types "
                                        "(TXT, MX, ...) fail: https://198.51.100.53/dns-query cannot be reached "
                                        "through the proxy (nothing is resolved in clear text)"));
  // The reason is logged when the configuration is taken up (by each of the
  // helper's engines), not per query.
  const std::string why = "the encrypted resolver https://198.51.100.53/dns-query cannot be reached through";
  ASSERT_TRUE(waitFor([&] { return countOf(vpnLog(), why) > 0; }, kWait)) << vpnLog();
  const size_t logged = countOf(vpnLog(), why);

  for (const std::string name : {"proxied.test", "proxied.test."}) {
    std::string txt = in("dig +time=2 +tries=1 @198.18.0.2 TXT " + name);
    EXPECT_THAT(txt, HasSubstr("status: SERVFAIL")) << name << "\n" << txt << vpnLog();
  }
  std::string a = in("dig +short +time=2 +tries=1 @198.18.0.2 A proxied.test.");
  EXPECT_EQ(a.rfind("198.18.", 0), 0u) << a;
  EXPECT_EQ(in("curl -s --max-time 20 http://198.51.100.1/page"), "far side\n") << vpnLog();
  EXPECT_THAT(readFile(root_ / "danted.log"), HasSubstr("198.51.100.1.80")) << "the page came through dante";
  EXPECT_EQ(heardOf("proxied.test"), "") << "a query left in clear text\n" << vpnLog();
  EXPECT_EQ(countOf(vpnLog(), why), logged) << "said once, not per query\n" << vpnLog();
  verb("disconnect");
}

// The only link goes down while connected: the status says that no network
// path exists (not only the helper's log), and stops saying it once the link
// and its default route are back.
TEST_F(VPNVerbsEndToEnd, StatusSaysSoWhileNoNetworkPathExists) {
  connectThroughLab();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return vpnLog().find("Tunnel: path monitor settled") != std::string::npos; }, kWait))
      << vpnLog();
  EXPECT_THAT(verb("status"), Not(HasSubstr("no network path")));
  in("ip link set vc0 down");
  std::string text;
  EXPECT_TRUE(waitFor([&] { return (text = verb("status")).find("network: no network path") != std::string::npos; },
                      kWait))
      << text << vpnLog();
  EXPECT_EQ(statusJSON()["networkPath"], "none");
  in("ip link set vc0 up");
  in("ip route replace default via 203.0.113.1");
  EXPECT_TRUE(waitFor([&] { return (text = verb("status")).find("no network path") == std::string::npos; }, kWait))
      << text << vpnLog();
  EXPECT_EQ(in("curl -s --max-time 20 http://198.51.100.1/page"), "far side\n") << vpnLog();
  verb("disconnect");
}

// A tunnel whose resolver works says nothing about DNS.
TEST_F(VPNVerbsEndToEnd, StatusSaysNothingAboutDNSWhenLookupsWork) {
  connectThroughLab();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(statusJSON().contains("dnsProblem"));
  EXPECT_THAT(verb("status"), Not(HasSubstr("DNS:")));
  verb("disconnect");
}

}  // namespace
}  // namespace vindle
