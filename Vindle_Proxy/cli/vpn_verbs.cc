// vindleproxy connect | disconnect | toggle | routing MODE | status | helper
// install/uninstall: the tunnel from the command line, through the same
// controller the application uses.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <thread>

#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/verbs.h"
#include "storage/config_repository.h"
#include "storage/file_logger.h"
#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "storage/shared_directory.h"
#include "support/json.h"
#include "support/unique_fd.h"
#include "vpn/desktop/desktop_controller.h"
#include "vpn_texts/vpn_texts.h"

namespace vindle::cli {

namespace {

using namespace std::chrono_literals;
using vpn::VPNController;
using vpn::VPNStatus;

std::filesystem::path programPath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

// A running application takes the verb when it listens on its socket; the
// verb then acts no further itself.
// `beforeSending` runs once the application answers; when it returns false
// nothing is sent (and true is returned: the caller has said why).
bool deliverToRunningInstance(std::string_view action, const std::function<bool()>& beforeSending = {}) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  auto path = std::filesystem::path(runtime) / "vindleproxy" / "app.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  if (beforeSending && !beforeSending()) return true;
  return ::send(fd.get(), action.data(), action.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(action.size());
}

std::vector<std::string> listFromEnvironment(const char* name) {
  std::vector<std::string> items;
  const char* value = std::getenv(name);
  if (!value) return items;
  std::string_view text = value;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    if (!item.empty()) items.emplace_back(item);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return items;
}

// The list refresh a connect starts once the tunnel is up, handed to a
// `rules update` of its own session: it goes on through the tunnel after the
// verb has ended (a download inside this process would be cut off then, or
// hold the verb up for as long as an unreachable list host takes). Every
// call completes at once; one session starts one update.
class DetachedListRefresh final : public vpn::RuleSetResolver {
 public:
  void refreshRegionalRules(std::function<void(std::optional<std::string>)> done) override {
    start();
    done(std::nullopt);
  }
  void refreshRuleSets(std::vector<std::string>, std::function<void()> done) override {
    start();
    done();
  }
  void refreshDomainSets(std::vector<std::string>, std::function<void()> done) override {
    start();
    done();
  }

 private:
  void start() {
    if (started_.exchange(true)) return;
    std::filesystem::path program = programPath();
    if (program.empty()) return;
    vpn::spawnDetached(program, {program.filename().string(), "rules", "update"}, nullptr);
  }
  std::atomic<bool> started_{false};
};

// The controller with its real services on a main queue of its own; the
// verb's thread hands it work and waits.
class Session {
 public:
  explicit Session(const app::CoreServiceAccess& services)
      : services_(services),
        main_("com.tassowe.vindleproxy.main"),
        activationWorker_("com.tassowe.vindleproxy.helper-activation"),
        parts_({services.settings(), services.keychain(), services.servers(), services.configs()}, main_,
               activationWorker_, connectionOptions(), installationOptions()) {
    parts_.connection.drain();  // the helper's state is known before the verb looks
    vpn::VPNControllerOptions options;
    options.loadAtStart = false;
    if (auto probes = listFromEnvironment("VINDLE_PROXY_HEALTH_PROBE_URLS"); !probes.empty()) options.probeURLs = probes;
    if (const char* url = std::getenv("VINDLE_PROXY_CONNECTIVITY_TEST_URL"); url && *url) {
      options.connectivityTestURL = url;
    }
    main_.sync([&] {
      controller_ = std::make_unique<VPNController>(parts_.services(ruleSets_), std::move(options));
      controller_->addObserver([this](VPNController::Change change) {
        if (change == VPNController::Change::healthCheckFinished) healthChecksFinished_++;
        wake();
      });
    });
  }

  ~Session() {
    main_.sync([&] { controller_.reset(); });
    parts_.connection.drain();
    services_.log().flush();  // the verb's lines reach vpn.log before it exits
  }

  static vpn::HelperConnectionOptions connectionOptions() {
    vpn::HelperConnectionOptions options;
    options.socketPath = vpn::controlSocketPath();
    return options;
  }

  static vpn::HelperInstallationOptions installationOptions() {
    vpn::HelperInstallationOptions options;
    options.programPath = programPath();
    if (auto helper = vpn::findHelperBinary(options.programPath)) options.helperPath = *helper;
    options.controlSocket = vpn::controlSocketPath();
    options.sharedDirectory = storage::SystemExtensionContainer::directoryURL();
    // A helper started without systemd (containers, namespaces, as root)
    // may keep its state and take over DNS elsewhere.
    if (const char* dir = std::getenv("VINDLE_PROXY_HELPER_STATE_DIR"); dir && *dir) {
      options.childStateDirectory = dir;
    }
    if (const char* file = std::getenv("VINDLE_PROXY_HELPER_RESOLV_CONF"); file && *file) {
      options.childResolvConf = file;
    }
    return options;
  }

  // Runs `work` on the controller's queue; `work` calls the completion it is
  // given. Whatever `work` refers to must outlive the session. Returns as
  // soon as the completion runs; `tick` runs at least every 20 ms meanwhile.
  void run(std::function<void(std::function<void()>)> work, std::chrono::milliseconds timeout,
           const std::function<void()>& tick = {}) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The completion may come after a time-out, as the session goes: it
    // holds what it wakes.
    main_.post([work = std::move(work), done, wakes = wakes_] {
      work([done, wakes] {
        *done = true;
        wakes->wake();
      });
    });
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::uint64_t seen = wakes();
      if (*done || std::chrono::steady_clock::now() >= deadline) return;
      if (tick) tick();
      sleepUntilWoken(seen, 20ms, deadline);
    }
  }

  // Waits until `ready` holds on the controller's queue: looked at again on
  // every change of the controller, and at least every 50 ms.
  bool waitFor(const std::function<bool(VPNController&)>& ready, std::chrono::milliseconds timeout,
               const std::function<void()>& tick = {}) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::uint64_t seen = wakes();
      bool ok = false;
      main_.sync([&] { ok = ready(*controller_); });
      if (ok) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (tick) tick();
      sleepUntilWoken(seen, 50ms, deadline);
    }
  }

  template <class F>
  auto read(F f) {
    decltype(f(std::declval<VPNController&>())) value{};
    main_.sync([&] { value = f(*controller_); });
    return value;
  }

  int healthChecksFinished() const { return healthChecksFinished_.load(); }
  vpn::HelperTunnelConnection& connection() { return parts_.connection; }

 private:
  // The verb's thread sleeps on this between looks instead of a fixed
  // interval: a change of the controller or a completed piece of work wakes
  // it at once.
  struct Wakes {
    std::mutex mutex;
    std::condition_variable woken;
    std::uint64_t count = 0;  // mutex
    void wake() {
      {
        std::lock_guard lock(mutex);
        ++count;
      }
      woken.notify_all();
    }
  };
  void wake() { wakes_->wake(); }
  std::uint64_t wakes() {
    std::lock_guard lock(wakes_->mutex);
    return wakes_->count;
  }
  void sleepUntilWoken(std::uint64_t seen, std::chrono::milliseconds atMost,
                       std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(wakes_->mutex);
    wakes_->woken.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + atMost),
                             [&] { return wakes_->count != seen; });
  }

  app::CoreServiceAccess services_;
  SerialQueue main_;
  SerialQueue activationWorker_;
  vpn::DesktopControllerParts parts_;
  DetachedListRefresh ruleSets_;
  std::unique_ptr<VPNController> controller_;
  std::atomic<int> healthChecksFinished_{0};
  std::shared_ptr<Wakes> wakes_ = std::make_shared<Wakes>();
};

// The running tunnel's statistics reply; nothing when the helper does not answer.
std::optional<std::string> statsReply(Session& session) {
  auto reply = std::make_shared<std::optional<std::string>>();
  session.run(
      [&session, reply](std::function<void()> done) {
        session.connection().sendProviderMessage(
            "stats", [reply, done](std::optional<vpn::TunnelError>, std::optional<std::string> body) {
              *reply = std::move(body);
              done();
            });
      },
      5s);
  return *reply;
}

// A text member of the running tunnel's statistics: why the engine fails
// every name lookup on purpose ("dnsProblem"), the encrypted resolver it
// cannot carry through the proxy ("dnsRefusedThroughProxy"), or "none" while
// the helper has no network path ("networkPath"); nothing when the statistics do not
// say, or when the helper does not answer.
std::optional<std::string> statsText(const std::optional<Json>& stats, const char* member) {
  if (!stats || !stats->is_object() || !stats->contains(member) || !(*stats)[member].is_string()) return std::nullopt;
  return (*stats)[member].get<std::string>();
}

Json statusJSON(Session& session) {
  Json json = session.read([](VPNController& c) {
    Json state = Json::object();
    state["status"] = vpn::statusDescription(c.connectionStatus());
    state["statusText"] = c.statusText();
    state["routingMode"] = vpn::rawValue(c.globalRoutingMode());
    if (c.connectedServerName()) {
      state["server"] = {{"name", *c.connectedServerName()}, {"host", c.connectedServerHost().value_or("")}};
    } else {
      state["server"] = nullptr;
    }
    if (c.fallbackMessage()) state["warning"] = vpn::trafficWarningText(*c.fallbackMessage());
    if (c.lastError()) state["error"] = vpn::problemText(*c.lastError());
    return state;
  });
  if (json["status"] == vpn::statusDescription(VPNStatus::connected) ||
      json["status"] == vpn::statusDescription(VPNStatus::reasserting)) {
    std::optional<Json> stats;
    if (auto reply = statsReply(session)) stats = parseJSON(*reply);
    if (auto problem = statsText(stats, "dnsProblem")) json["dnsProblem"] = *problem;
    if (auto refused = statsText(stats, "dnsRefusedThroughProxy")) json["dnsRefusedThroughProxy"] = *refused;
    if (auto path = statsText(stats, "networkPath")) json["networkPath"] = *path;
  }
  return json;
}

void printStatus(Invocation& in, Session& session) {
  Json json = statusJSON(session);
  if (in.json()) {
    in.out << writeJSON(json, {.pretty = true}) << "\n";
    return;
  }
  in.out << json["statusText"].get<std::string>();
  if (json["server"].is_object()) {
    in.out << " — " << json["server"]["name"].get<std::string>() << " (" << json["server"]["host"].get<std::string>()
           << ")";
  }
  in.out << "\nrouting mode: " << json["routingMode"].get<std::string>() << "\n";
  if (json.contains("warning")) in.out << "warning: " << json["warning"].get<std::string>() << "\n";
  if (json.contains("networkPath") && json["networkPath"] == "none")
    in.out << "network: no network path — new connections fail until one comes back\n";
  if (json.contains("dnsProblem")) {
    in.out << "DNS: every name lookup fails: " << json["dnsProblem"].get<std::string>()
           << " (nothing is resolved in clear text)\n";
  }
  if (json.contains("dnsRefusedThroughProxy")) {
    in.out << "DNS: names routed through the proxy get addresses only; other record types (TXT, MX, ...) fail: "
           << json["dnsRefusedThroughProxy"].get<std::string>()
           << " cannot be reached through the proxy (nothing is resolved in clear text)\n";
  }
}

// A helper that was killed leaves its routes and the DNS takeover behind;
// the next connect, disconnect or status removes them and says so.
void cleanUpAfterDeadHelper(Invocation& in) {
  auto outcome = vpn::cleanUpAfterDeadHelper(Session::installationOptions());
  switch (outcome.kind) {
    case vpn::LeftoverOutcome::Kind::none:
      return;
    case vpn::LeftoverOutcome::Kind::cleaned:
      in.err << "The tunnel helper had stopped unexpectedly; the routes and DNS settings it left were removed.\n";
      return;
    case vpn::LeftoverOutcome::Kind::needsRoot: {
      auto helper = Session::installationOptions().helperPath;
      in.err << "The tunnel helper stopped unexpectedly and left its routes and DNS settings in place; run “sudo "
             << (helper.empty() ? std::string("vindleproxy-tunnel") : helper.string())
             << " --cleanup” (or start the tunnel helper again) to remove them.\n";
      return;
    }
    case vpn::LeftoverOutcome::Kind::failed:
      in.err << "The tunnel helper stopped unexpectedly; removing what it left failed (" << outcome.detail << ").\n";
      return;
  }
}

// A start may first wait for the helper to come up, then for its answer,
// which the helper gives within its own bound: the verb outwaits both.
std::chrono::milliseconds startWait() {
  return vpn::HelperInstallationOptions{}.startTimeout + vpn::HelperConnectionOptions{}.startTimeout +
         tunnel::kControlReplyMargin;
}

bool isUp(VPNStatus status) {
  return status == VPNStatus::connected || status == VPNStatus::connecting || status == VPNStatus::reasserting;
}

int connectWith(Invocation& in, Session& session, const std::function<void(VPNController&, std::function<void()>)>& go) {
  int checksBefore = session.healthChecksFinished();
  Progress progress(in);
  auto tick = [&progress] { progress.tick(); };
  progress.step("starting the tunnel");
  session.run(
      [&session, go](std::function<void()> done) {
        session.read([&](VPNController& c) {
          go(c, done);
          return 0;
        });
      },
      startWait(), tick);
  auto error = session.read([](VPNController& c) { return c.lastError(); });
  if (error) {
    progress.finish();
    in.err << vpn::problemText(*error) << "\n";
    return kExitFailure;
  }
  progress.step("waiting for the tunnel");
  if (!session.waitFor([](VPNController& c) { return c.connectionStatus() == VPNStatus::connected; }, 15s, tick)) {
    progress.finish();
    in.err << "The tunnel did not come up.\n";
    printStatus(in, session);
    return kExitFailure;
  }
  bool withServer = session.read([](VPNController& c) { return c.connectedServerName().has_value(); });
  if (withServer && !in.flag("no-health-check")) {
    // The check waits 4 s and then probes for at most three rounds.
    progress.step("checking the connection");
    session.waitFor([&](VPNController&) { return session.healthChecksFinished() > checksBefore; }, 60s, tick);
  }
  progress.finish();
  printStatus(in, session);
  return kExitOk;
}

int runConnect(Invocation& in) {
  if (deliverToRunningInstance("connect")) return kExitOk;
  cleanUpAfterDeadHelper(in);
  Session session(in.services);
  bool connected = session.read([](VPNController& c) {
    c.attach();
    return c.connectionStatus() == VPNStatus::connected;
  });
  if (connected) {
    if (!in.json()) in.out << "Already connected.\n";
    printStatus(in, session);
    return kExitOk;
  }
  return connectWith(in, session, [](VPNController& c, std::function<void()> done) { c.connect(done); });
}

int runDisconnect(Invocation& in) {
  if (deliverToRunningInstance("disconnect")) return kExitOk;
  cleanUpAfterDeadHelper(in);
  Session session(in.services);
  session.read([](VPNController& c) {
    c.attach();
    c.disconnect();
    return 0;
  });
  session.connection().drain();
  session.read([](VPNController& c) {
    c.refreshStatus();
    return 0;
  });
  if (!session.waitFor([](VPNController& c) { return !isUp(c.connectionStatus()); }, 15s)) {
    in.err << "The tunnel did not stop.\n";
    return kExitFailure;
  }
  printStatus(in, session);
  return kExitOk;
}

int runToggle(Invocation& in) {
  if (deliverToRunningInstance("toggle")) return kExitOk;
  Session session(in.services);
  bool up = session.read([](VPNController& c) {
    c.attach();
    return isUp(c.connectionStatus());
  });
  if (!up) return connectWith(in, session, [](VPNController& c, std::function<void()> done) { c.toggle(done); });
  session.read([](VPNController& c) {
    c.toggle();
    return 0;
  });
  session.connection().drain();
  session.waitFor([](VPNController& c) { return !isUp(c.connectionStatus()); }, 15s);
  printStatus(in, session);
  return kExitOk;
}

int runRouting(Invocation& in) {
  std::string word = in.positional.at(0);
  std::optional<vpn::GlobalRoutingMode> mode;
  for (auto candidate : {vpn::GlobalRoutingMode::config, vpn::GlobalRoutingMode::proxy, vpn::GlobalRoutingMode::direct}) {
    std::string raw(vpn::rawValue(candidate));
    if (strcasecmp(raw.c_str(), word.c_str()) == 0) mode = candidate;
  }
  if (!mode) {
    in.err << "unknown routing mode \"" << word << "\": use config, proxy or direct\n";
    return kExitUsage;
  }
  // A running application reads the stored mode when it takes the request,
  // so the mode is written first; a mode the settings refuse goes nowhere.
  const std::string raw(vpn::rawValue(*mode));
  bool stored = true;
  auto store = [&] { return stored = in.services.settings().setGlobalRoutingMode(raw); };
  auto refused = [&] {
    saySettingsNotWritten(in.err, "routing", "the routing mode");
    return kExitFailure;
  };
  if (deliverToRunningInstance("routing", store)) return stored ? kExitOk : refused();
  Session session(in.services);
  auto [changed, live] = session.read([&](VPNController& c) {
    c.attach();
    bool differs = c.globalRoutingMode() != *mode;
    if (store()) c.setGlobalRoutingMode(*mode);  // a running tunnel reloads
    return std::pair<bool, bool>(differs, c.isConnected());
  });
  if (!stored) return refused();
  session.read([](VPNController&) { return 0; });  // the reload task has run
  session.connection().drain();
  in.out << "routing mode: " << vpn::rawValue(*mode)
         << (!changed ? " (unchanged)\n"
             : live   ? " (the running tunnel reloaded its configuration)\n"
                      : " (used at the next connect)\n");
  return kExitOk;
}

}  // namespace

std::optional<std::string> runningTunnelStats(const app::CoreServiceAccess& services) {
  Session session(services);
  bool live = session.read([](VPNController& c) {
    c.attach();
    return c.isConnected();
  });
  if (!live) return std::nullopt;
  return statsReply(session);
}

std::string reloadRunningTunnel(const app::CoreServiceAccess& services) {
  Session session(services);
  bool live = session.read([](VPNController& c) {
    c.attach();
    if (!c.isConnected()) return false;
    c.reloadTunnel();  // the controller's reload path, as a routing-mode change takes
    return true;
  });
  session.read([](VPNController&) { return 0; });  // the reload task has run
  session.connection().drain();
  return live ? "the running tunnel reloaded its configuration" : "used at the next connect";
}

namespace {

int runStatus(Invocation& in) {
  cleanUpAfterDeadHelper(in);
  Session session(in.services);
  session.read([](VPNController& c) {
    c.attach();
    return 0;
  });
  printStatus(in, session);
  return kExitOk;
}

int runConnectivityTest(Invocation& in) {
  std::string result;  // outlives the session and its late completions
  Session session(in.services);
  session.run([&](std::function<void()> done) {
    session.read([&](VPNController& c) {
      c.runConnectivityTest([&result, done](const vpn::ConnectivityResult& outcome) {
        result = vpn::connectivityText(outcome, &transportMessage);
        done();
      });
      return 0;
    });
  }, 30s);
  in.out << result << "\n";
  return kExitOk;
}

int runHelperInstall(Invocation& in) {
  if (::geteuid() != 0) {
    in.err << "helper install needs root (it is run through pkexec)\n";
    return kExitFailure;
  }
  auto options = Session::installationOptions();
  if (options.helperPath.empty()) {
    in.err << "vindleproxy-tunnel was not found beside " << options.programPath << "\n";
    return kExitFailure;
  }
  // Under pkexec the user is the one who asked, whatever the arguments say.
  std::optional<std::string> user = in.option("user");
  if (const char* uid = std::getenv("PKEXEC_UID")) {
    passwd* account = ::getpwuid(static_cast<uid_t>(std::strtoul(uid, nullptr, 10)));
    user = account ? std::optional<std::string>(account->pw_name) : std::nullopt;
  }
  auto report = vpn::installHelper(options, user);
  if (!report.ok) {
    in.err << report.message << "\n";
    return kExitFailure;
  }
  in.out << "installed " << vpn::kHelperUnitName << (report.userJoinedGroup ? " (log in again to use it)" : "")
         << "\n";
  return kExitOk;
}

int runHelperUninstall(Invocation& in) {
  if (::geteuid() != 0) {
    in.err << "helper uninstall needs root\n";
    return kExitFailure;
  }
  auto report = vpn::uninstallHelper(Session::installationOptions());
  if (!report.ok) {
    in.err << report.message << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

void addVPNVerbs(CommandLine& commandLine) {
  commandLine.add({"connect", "",
                   "start the tunnel with the default server (or in local mode) and wait for its health check",
                   {{"json", false, "print the status as JSON"}, {"no-health-check", false, "return once connected"}},
                   0, 0, runConnect});
  commandLine.add({"disconnect", "", "stop the tunnel", {{"json", false, "print the status as JSON"}}, 0, 0,
                   runDisconnect});
  commandLine.add({"toggle", "", "disconnect when the tunnel is up, connect otherwise",
                   {{"json", false, "print the status as JSON"}, {"no-health-check", false, "return once connected"}},
                   0, 0, runToggle});
  commandLine.add({"routing", "config|proxy|direct",
                   "set the routing mode; a running tunnel reloads without reconnecting", {}, 1, 1, runRouting});
  commandLine.add({"status", "", "show the tunnel's status, server and routing mode",
                   {{"json", false, "print the status as JSON"}}, 0, 0, runStatus});
  commandLine.add({"connectivity-test", "", "ask an IP-echo service which address the traffic leaves from", {}, 0, 0,
                   runConnectivityTest});
  commandLine.add({"helper install", "",
                   "(root) install and start the tunnel helper's systemd unit, group and shared folder",
                   {{"user", true, "the account to add to the vindleproxy group"}}, 0, 0, runHelperInstall});
  commandLine.add({"helper uninstall", "", "(root) stop and remove the tunnel helper's systemd unit", {}, 0, 0,
                   runHelperUninstall});
}

}  // namespace vindle::cli
