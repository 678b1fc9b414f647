#pragma once

// A lab for the screens' end-to-end tests against the real tunnel helper: a
// client network namespace joined to a far one by a veth pair (client
// 203.0.113.2, far side 203.0.113.1, the client's default route through it),
// a private store and runtime directory, and the terminal program run inside
// the client namespace over that store. Peers started with `spawn` and
// everything left in either namespace are stopped at the end. Needs root;
// skips otherwise.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/base64.h"
#include "testing/child_process.h"

namespace vindle::testing {

// The share link, named "lab", of a Shadowsocks peer of the lab's far side
// (203.0.113.1) with the password "lab-secret".
inline std::string labShareLink(const std::string& cipher = "chacha20-ietf-poly1305", int port = 8388) {
  return "ss://" + base64Encode(cipher + ":lab-secret") + "@203.0.113.1:" + std::to_string(port) + "#lab";
}

// The far side's DNS over HTTPS: dnsdist serving https://198.51.100.53/dns-query
// with a certificate that `dir`/ca.pem (a test CA made here) signs, in front
// of dnsmasq on 198.51.100.53:53, which answers txt.test with "via-doh" and
// logs every query with its source to `dir`/dnsmasq.log. Writes the
// certificates and dnsdist.conf into `dir` (nothing when openssl fails) and
// gives the two commands to start in the far namespace `far`, whose loopback
// has the address; more dnsmasq options may be appended.
struct DoHResolverCommands {
  std::vector<std::string> dnsmasq;
  std::vector<std::string> dnsdist;
};
inline std::optional<DoHResolverCommands> prepareDoHResolver(const std::string& far, const std::filesystem::path& dir) {
  const std::string folder = dir.string();
  std::ofstream(dir / "doh.ext") << "subjectAltName=IP:198.51.100.53\n";
  int status = 0;
  shell("cd " + folder + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
        "-out ca.pem -days 2 -subj /CN=vindle-doh-lab-ca && openssl req -newkey ec -pkeyopt "
        "ec_paramgen_curve:P-256 -nodes -keyout doh.key -out doh.csr -subj /CN=doh && openssl x509 -req -in doh.csr "
        "-CA ca.pem -CAkey ca.key -CAcreateserial -out doh.pem -days 2 -extfile doh.ext && chmod 644 doh.key",
        &status);
  if (status != 0) return std::nullopt;
  std::ofstream(dir / "dnsdist.conf")
      << "setSecurityPollSuffix('')\nsetLocal('198.51.100.53:5300')\nsetACL({'0.0.0.0/0'})\n"
      << "newServer({address='198.51.100.53:53', checkName='txt.test.', checkType='TXT'})\n"
      << "addDOHLocal('198.51.100.53:443', '" << folder << "/doh.pem', '" << folder << "/doh.key', '/dns-query')\n";
  return DoHResolverCommands{
      {"ip", "netns", "exec", far, "/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
       "--bind-interfaces", "--listen-address=198.51.100.53", "--user=root", "--pid-file=",
       "--txt-record=txt.test,via-doh", "--log-queries", "--log-facility=" + folder + "/dnsmasq.log"},
      {"ip", "netns", "exec", far, "dnsdist", "--supervised", "--disable-syslog", "-C", folder + "/dnsdist.conf"}};
}

// Stops whatever still runs in `namespaces` (a detached helper included) and
// the children in `pids`, deletes the namespaces and removes `root`.
inline void closeNamespaces(std::initializer_list<std::string> namespaces, const std::vector<pid_t>& pids,
                            const std::filesystem::path& root) {
  for (const auto& ns : namespaces) {
    std::istringstream running(shell("ip netns pids " + ns));
    for (std::string pid; running >> pid;) ::kill(std::stoi(pid), SIGKILL);
  }
  for (pid_t pid : pids) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  for (const auto& ns : namespaces) shell("ip netns del " + ns);
  std::filesystem::remove_all(root);
}

// Joins the `client` namespace to the `far` one by a veth pair (client
// 203.0.113.2 on vc0, far side 203.0.113.1 on vs0), the client's default
// route through the far side; loopback up on both.
inline void linkNamespaces(const std::string& client, const std::string& far) {
  const std::string inClient = "ip netns exec " + client + " ";
  const std::string atFar = "ip netns exec " + far + " ";
  shell(inClient + "ip link set lo up");
  shell("ip link add vc0 netns " + client + " type veth peer name vs0 netns " + far);
  shell(inClient + "ip addr add 203.0.113.2/24 dev vc0");
  shell(inClient + "ip link set vc0 up");
  shell(inClient + "ip route add default via 203.0.113.1");
  shell(atFar + "ip link set lo up");
  shell(atFar + "ip addr add 203.0.113.1/24 dev vs0");
  shell(atFar + "ip link set vs0 up");
}

// How the far side's web server answers besides its files.
struct FarWebServer {
  std::string defaultType = "application/octet-stream";
  std::string accessLog = "off";  // or a file
  std::string locations;          // more location lines of its server block
};

// nginx for the far side: serves root/www at 198.51.100.1:80 (the caller
// gives the far side that address) and a 204 at /generate_204, logging to
// root/nginx.log. Writes root/nginx.conf and returns the command that runs it
// inside namespace `far`.
inline std::vector<std::string> farWebServer(const std::string& far, const std::filesystem::path& root,
                                             const FarWebServer& web = {}) {
  const std::string dir = root.string();
  std::ofstream(root / "nginx.conf")
      << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\n"
      << "error_log " << dir << "/nginx.log;\nevents { worker_connections 64; }\n"
      << "http {\n access_log " << web.accessLog << ";\n default_type " << web.defaultType << ";\n"
      << " client_body_temp_path " << dir << "/www;\n"
      << " server {\n  listen 198.51.100.1:80;\n  root " << dir << "/www;\n"
      << "  location = /generate_204 { return 204; }\n"
      << web.locations << " }\n}\n";
  return {"ip", "netns", "exec", far, "/usr/sbin/nginx", "-p", dir, "-c", (root / "nginx.conf").string()};
}

class TunnelLab : public ::testing::Test {
 protected:
  // Sets the lab up, or skips the test when the machine can't hold it.
  void openLab(const std::string& prefix, std::initializer_list<const char*> tools) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun";
    for (const char* tool : tools) {
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is needed";
    }
    int status = 0;
    const std::string name = prefix + "-" + std::to_string(::getpid());
    shell("ip netns add " + name, &status);
    if (status != 0) GTEST_SKIP() << "cannot create network namespaces";
    name_ = name;
    far_ = name_ + "-far";
    shell("ip netns add " + far_);
    root_ = fs::temp_directory_path() / name_;
    for (const char* dir : {"shared", "config", "runtime", "ctl"}) fs::create_directories(root_ / dir);
    fs::permissions(root_, fs::perms(0755));
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    // The helper takes over this resolv.conf, never the machine's.
    std::ofstream(root_ / "resolv.conf") << "nameserver 192.0.2.53\n";
    linkNamespaces(name_, far_);
  }

  void TearDown() override {
    if (name_.empty()) return;
    verb("disconnect");
    closeNamespaces({name_, far_}, pids_, root_);
  }

  // Two ss-server peers on the far side, 203.0.113.1:8388 and :8389
  // (aes-256-gcm, "lab-secret"; each logs the flows it carries to
  // ss-PORT.log), and a web server at 198.51.100.80:8080 whose page is
  // "marker\n" (its log, naming each visitor, in web.log).
  void startPeersAndWeb() {
    std::filesystem::create_directories(root_ / "web");
    std::ofstream(root_ / "web" / "index.html") << "marker\n";
    at("ip addr add 198.51.100.80/32 dev lo");
    for (int port : {8388, 8389}) {
      spawn({"ip", "netns", "exec", far_, "ss-server", "-v", "-s", "203.0.113.1", "-p", std::to_string(port), "-k",
             "lab-secret", "-m", "aes-256-gcm"},
            root_ / ("ss-" + std::to_string(port) + ".log"));
    }
    spawn({"ip", "netns", "exec", far_, "python3", "-m", "http.server", "8080", "--bind", "198.51.100.80",
           "--directory", (root_ / "web").string()},
          root_ / "web.log");
    for (const char* listener : {"203.0.113.1:8388", "203.0.113.1:8389", "198.51.100.80:8080"}) {
      ASSERT_TRUE(farListensOn(listener)) << listener;
    }
  }

  // The lab with the peers and the web server of startPeersAndWeb, its stores
  // shared with this process.
  void openLabWithPeersAndWeb(const std::string& prefix) {
    openLab(prefix, {"/usr/bin/ss-server", "/usr/bin/curl", "/usr/bin/python3"});
    if (IsSkipped() || HasFatalFailure()) return;
    startPeersAndWeb();
    if (HasFatalFailure()) return;
    shareStores();
  }

  // One ss-server peer at 203.0.113.1:8388 ("lab-secret", TCP only unless
  // `udp`), logging to ss.log; the caller waits for its listener with
  // whatever else it starts.
  pid_t startPeer(const char* cipher = "chacha20-ietf-poly1305", bool udp = false) {
    std::vector<std::string> argv = {"ip", "netns", "exec", far_, "ss-server", "-s", "203.0.113.1", "-p", "8388",
                                     "-k", "lab-secret", "-m", cipher};
    if (udp) argv.push_back("-u");
    return spawn(argv, root_ / "ss.log");
  }

  // The peer of startPeer with chacha20-ietf-poly1305, relaying UDP too.
  pid_t startUdpPeer() { return startPeer("chacha20-ietf-poly1305", true); }

  // The far side's nginx (farWebServer) at 198.51.100.1:80, serving one
  // file www/`file` of `size` bytes (as truncate reads it: "3M"); the caller
  // waits for its listener with whatever else it starts.
  void startFarWebServer(const std::string& file, const std::string& size, const FarWebServer& web = {}) {
    std::filesystem::create_directories(root_ / "www");
    at("ip addr add 198.51.100.1/32 dev lo");
    shell("truncate -s " + size + " " + (root_ / "www" / file).string());
    spawn(farWebServer(far_, root_, web), root_ / "nginx.out");
  }

  // The web server's page (of startPeersAndWeb) fetched from the client
  // namespace.
  std::string fetch() { return in("curl -sS --max-time 8 http://198.51.100.80:8080/"); }

  // Whether the far side listens on `listener` (its local address as
  // `ss -ltn` shows it) within `timeout`.
  bool farListensOn(const std::string& listener, std::chrono::seconds timeout = std::chrono::seconds(15)) {
    return waitFor([&] { return at("ss -ltn").find(listener) != std::string::npos; }, timeout);
  }

  std::string in(const std::string& command) { return shell("ip netns exec " + name_ + " " + command); }
  std::string at(const std::string& command) { return shell("ip netns exec " + far_ + " " + command); }

  pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    pid_t pid = spawnLogged(argv, output);
    pids_.push_back(pid);
    return pid;
  }

  // The programs' environment over the lab's stores, control socket, helper
  // state and resolv.conf, one NAME=value each.
  std::vector<std::string> labEnvironment() const {
    return {"XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "HOME=" + root_.string(),
            "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
            "VINDLE_PROXY_INSTALL_DIRECTORY=" + (root_ / "shared").string(),
            "VINDLE_PROXY_CONTROL_SOCKET=" + controlSocket().string(),
            "VINDLE_PROXY_HELPER_STATE_DIR=" + (root_ / "state").string(),
            "VINDLE_PROXY_HELPER_RESOLV_CONF=" + (root_ / "resolv.conf").string()};
  }

  // The same as words for `env`, each followed by a space.
  std::string labEnvironmentWords() const {
    std::string words;
    for (const auto& e : labEnvironment()) words += e + " ";
    return words;
  }

  // The start of a `sh -c` script, run in a mount namespace of its own, that
  // makes the real default paths this run's: /run and the shared directory
  // empty file systems, /etc/resolv.conf the lab's.
  std::string realDefaultsMounts() const {
    // All of /var/lib: a mount over a machine's /var/lib/vindleproxy alone
    // would go away here if the folder were removed there meanwhile.
    return "set -e; mount -t tmpfs tmpfs /run; mount -t tmpfs tmpfs /var/lib; "
           "mount --bind " + (root_ / "resolv.conf").string() + " /etc/resolv.conf; ";
  }

  // The terminal program inside the client namespace over the lab's store;
  // `extraEnvironment_` ("NAME=value ...") is added to its environment.
  std::string verb(const std::string& arguments, int* status = nullptr) {
    const std::string environment = "env " + labEnvironmentWords() + extraEnvironment_ + " ";
    return shell("ip netns exec " + name_ + " " + environment + VINDLE_CLI_BINARY + " " + arguments, status);
  }

  // Writes `yaml` to the lab's lab.yaml and imports it as the active profile.
  void importProfile(const std::string& yaml) {
    std::ofstream(root_ / "lab.yaml") << yaml;
    int status = 0;
    const std::string imported = verb("profile import " + (root_ / "lab.yaml").string() + " --activate", &status);
    ASSERT_EQ(status, 0) << imported;
  }

  // Imports the lab's share link and the configuration file `conf` as the
  // active configuration `name`.
  void importLinkAndConfig(const std::filesystem::path& conf, const std::string& name) {
    int status = 0;
    const std::string imported = verb("link import '" + labShareLink() + "'", &status);
    ASSERT_EQ(status, 0) << imported;
    const std::string configured = verb("config import " + conf.string() + " --name " + name + " --activate", &status);
    ASSERT_EQ(status, 0) << configured;
  }

  // Connects with the stores as they are (no health check) and waits for the
  // tunnel to be up.
  void connectLab() {
    int status = 0;
    const std::string connected = verb("connect --no-health-check", &status);
    ASSERT_EQ(status, 0) << connected << vpnLog();
    ASSERT_TRUE(waitFor([&] { return verb("status").find("Connected") != std::string::npos; },
                        std::chrono::seconds(15)))
        << vpnLog();
  }

  // This process reads and writes the same stores as the program and the
  // helper it starts.
  void shareStores() {
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("VINDLE_PROXY_INSTALL_DIRECTORY", (root_ / "shared").c_str(), 1);
  }

  std::filesystem::path controlSocket() const { return root_ / "ctl" / "control.sock"; }
  std::string vpnLog() { return readFile(root_ / "shared" / "vpn.log"); }

  std::string name_, far_;
  std::filesystem::path root_;
  std::string extraEnvironment_;
  std::vector<pid_t> pids_;
};

}  // namespace vindle::testing
