#include "vpn/helper/helper_installation.h"

#include "vpn/desktop/desktop_integration.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "control_client.h"
#include "support/json.h"
#include "vpn/helper/helper_unit.h"

namespace vindle::vpn {

using namespace std::chrono_literals;

int runCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // posix_spawn, not fork: the callers run beside other threads, and a
  // forked copy of a threaded process may not run library code before exec.
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;  // cannot be run
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::filesystem::path> findHelperBinary(const std::filesystem::path& program) {
  std::filesystem::path dir = program.parent_path();
  for (const auto& candidate : {dir / "vindleproxy-tunnel", dir / ".." / "libexec" / "vindleproxy" / "vindleproxy-tunnel",
                                dir / ".." / "lib" / "vindleproxy" / "vindleproxy-tunnel"}) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(candidate, error);
    if (!error && ::access(canonical.c_str(), X_OK) == 0) return canonical;
  }
  return std::nullopt;
}

bool isRootOwnedLocation(const std::filesystem::path& file, std::string* why) {
  auto refuse = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  std::error_code error;
  auto path = std::filesystem::canonical(file, error);
  if (error) return refuse(file.string() + ": " + error.message());
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return refuse(path.string() + " is not a file");
  if (info.st_uid != 0) return refuse(path.string() + " is not owned by root");
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return refuse(path.string() + " can be changed by others");
  for (auto dir = path.parent_path();; dir = dir.parent_path()) {
    if (::lstat(dir.c_str(), &info) != 0) return refuse(dir.string() + ": " + std::strerror(errno));
    if (info.st_uid != 0) return refuse(dir.string() + " is not owned by root");
    bool writable = info.st_mode & (S_IWGRP | S_IWOTH);
    if (writable && !(info.st_mode & S_ISVTX)) return refuse(dir.string() + " can be changed by others");
    if (dir == dir.root_path()) break;
  }
  return true;
}

std::vector<std::string> helperRunArguments(const HelperInstallationOptions& options) {
  std::vector<std::string> arguments = {options.helperPath.string()};
  // The helper drops to its service identity when the system has one.
  if (::getpwnam("vindleproxy") != nullptr) {
    arguments.insert(arguments.end(), {"--user", "vindleproxy"});
  }
  arguments.insert(arguments.end(), {"--control-socket", options.controlSocket.string(), "--shared-dir",
                                     options.sharedDirectory.string()});
  if (options.childStateDirectory) {
    arguments.insert(arguments.end(), {"--state-dir", options.childStateDirectory->string()});
  }
  if (options.childResolvConf) {
    arguments.insert(arguments.end(), {"--dns", "resolv-conf", "--resolv-conf", options.childResolvConf->string()});
  }
  return arguments;
}

namespace {

// One word of a unit file line as systemd reads it back: quoted, quotes and
// backslashes escaped, specifiers (%) doubled, and in command lines also
// variable references ($).
std::string unitQuoted(std::string_view word, bool command) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (command && c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string helperUnitText(const HelperInstallationOptions& options) {
  // The packaged unit, with this installation's paths: its hardening is
  // written here exactly as it is packaged.
  std::string helper = unitQuoted(options.helperPath.string(), true);
  std::string text;
  std::istringstream lines{std::string(kPackagedHelperUnit)};
  for (std::string line; std::getline(lines, line);) {
    auto placeHelper = [&] {
      auto at = line.find(kPackagedHelperPath);
      if (at != std::string::npos) line.replace(at, kPackagedHelperPath.size(), helper);
    };
    if (line.starts_with("ExecStart=")) {
      placeHelper();
      line += " --control-socket " + unitQuoted(options.controlSocket.string(), true) + " --shared-dir " +
              unitQuoted(options.sharedDirectory.string(), true);
    } else if (line.starts_with("ExecStartPre=") || line.starts_with("ExecStopPost=")) {
      placeHelper();
    } else if (line.starts_with("ReadWritePaths=") && line.find(kPackagedSharedDirectory) != std::string::npos) {
      line = "ReadWritePaths=" + unitQuoted(options.sharedDirectory.string(), false) + " " +
             unitQuoted(options.controlSocket.parent_path().string(), false);
    }
    text += line + "\n";
  }
  return text;
}

std::string helperPolkitRule() { return std::string(kPackagedPolkitRule); }

namespace {

std::optional<gid_t> helperGroup() {
  group* entry = ::getgrnam("vindleproxy");
  if (!entry) return std::nullopt;
  return entry->gr_gid;
}

bool userInGroupList(const std::string& user) {
  group* entry = ::getgrnam("vindleproxy");
  if (!entry) return false;
  for (char** member = entry->gr_mem; member && *member; ++member) {
    if (user == *member) return true;
  }
  passwd* account = ::getpwnam(user.c_str());
  return account && account->pw_gid == entry->gr_gid;
}

std::string currentUserName() {
  passwd* account = ::getpwuid(::getuid());
  return account ? account->pw_name : std::string();
}

}  // namespace

namespace {

// What an installation changed, undone in reverse when a later step fails:
// a failed install leaves no group, user, unit or rule behind.
class InstallUndo {
 public:
  explicit InstallUndo(const CommandRunner& run) : run_(run) {}
  InstallUndo(const InstallUndo&) = delete;
  InstallUndo& operator=(const InstallUndo&) = delete;
  ~InstallUndo() {
    if (committed_) return;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
  }
  void add(std::function<void()> step) { steps_.push_back(std::move(step)); }
  // Puts `file` back as it was (or removes it) when the install fails.
  void keepFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
      add([file] {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
      });
      return;
    }
    std::ifstream in(file, std::ios::binary);
    std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    add([file, before] { std::ofstream(file, std::ios::binary | std::ios::trunc) << before; });
  }
  const CommandRunner& run() const { return run_; }
  void commit() { committed_ = true; }

 private:
  const CommandRunner& run_;
  std::vector<std::function<void()>> steps_;
  bool committed_ = false;
};

}  // namespace

InstallReport installHelper(const HelperInstallationOptions& options, std::optional<std::string> user,
                            const CommandRunner& run) {
  InstallReport report;
  std::string why;
  if (!isRootOwnedLocation(options.helperPath, &why)) {
    report.message = "the tunnel helper is not in a root-owned location: " + why;
    return report;
  }
  InstallUndo undo(run);
  if (!helperGroup()) {
    if (run({"groupadd", "--system", "vindleproxy"}) == 0) {
      undo.add([&run] { run({"groupdel", "vindleproxy"}); });
    } else if (!helperGroup()) {
      // groupadd also fails when another install made the group meanwhile;
      // that group serves, and is not ours to remove on failure.
      report.message = "cannot create the group vindleproxy";
      return report;
    }
  }
  if (::getpwnam("vindleproxy") == nullptr) {
    if (run({"useradd", "--system", "--gid", "vindleproxy", "--home-dir", options.sharedDirectory.string(),
             "--no-create-home", "--shell", "/usr/sbin/nologin", "vindleproxy"}) != 0) {
      report.message = "cannot create the service user vindleproxy";
      return report;
    }
    undo.add([&run] { run({"userdel", "vindleproxy"}); });
  }
  if (user && !user->empty() && *user != "root" && !userInGroupList(*user)) {
    if (run({"usermod", "--append", "--groups", "vindleproxy", *user}) != 0) {
      report.message = "cannot add " + *user + " to the group vindleproxy";
      return report;
    }
    undo.add([&run, name = *user] { run({"gpasswd", "--delete", name, "vindleproxy"}); });
    report.userJoinedGroup = true;
  }
  std::error_code error;
  if (!std::filesystem::exists(options.sharedDirectory, error)) {
    undo.add([directory = options.sharedDirectory] {
      std::error_code ignored;
      std::filesystem::remove(directory, ignored);  // only while still empty
    });
  }
  std::filesystem::create_directories(options.sharedDirectory, error);
  auto gid = helperGroup();
  if (error || !gid || ::lchown(options.sharedDirectory.c_str(), 0, *gid) != 0 ||
      ::chmod(options.sharedDirectory.c_str(), 02770) != 0) {
    report.message = "cannot prepare " + options.sharedDirectory.string();
    report.userJoinedGroup = false;
    return report;
  }
  std::filesystem::create_directories(options.unitDirectory, error);
  auto unit = options.unitDirectory / kHelperUnitName;
  undo.add([&run] { run({"systemctl", "daemon-reload"}); });  // after the unit is put back
  undo.keepFile(unit);
  {
    std::ofstream out(unit, std::ios::trunc);
    out << helperUnitText(options);
    if (!out) {
      report.message = "cannot write " + unit.string();
      report.userJoinedGroup = false;
      return report;
    }
  }
  ::chmod(unit.c_str(), 0644);
  if (!options.polkitRulesDirectory.empty() && std::filesystem::is_directory(options.polkitRulesDirectory)) {
    auto rule = options.polkitRulesDirectory / "50-vindleproxy-tunnel.rules";
    undo.keepFile(rule);
    std::ofstream(rule, std::ios::trunc) << helperPolkitRule();
    ::chmod(rule.c_str(), 0644);
  }
  if (run({"systemctl", "daemon-reload"}) != 0 ||
      run({"systemctl", "enable", "--now", std::string(kHelperUnitName)}) != 0) {
    run({"systemctl", "disable", "--now", std::string(kHelperUnitName)});
    report.message = "systemctl could not start " + std::string(kHelperUnitName);
    report.userJoinedGroup = false;
    return report;
  }
  undo.commit();
  report.ok = true;
  // The desktop program's entry and file types, when it sits beside this
  // program; the helper works without them, so a failure is only reported.
  // An installed program (cmake --install, the package) has its entry in
  // <prefix>/share already.
  const auto app = options.programPath.parent_path() / "vindleproxy-app";
  const auto installedEntry =
      options.programPath.parent_path().parent_path() / "share" / "applications" / "vindleproxy.desktop";
  if (!options.desktopDataDirectory.empty() && std::filesystem::exists(app, error) &&
      !std::filesystem::exists(installedEntry, error)) {
    std::string failed;
    if (!installDesktopIntegration(app, options.desktopDataDirectory, run, &failed)) report.message = failed;
  }
  return report;
}

InstallReport uninstallHelper(const HelperInstallationOptions& options, const CommandRunner& run) {
  InstallReport report;
  if (!options.desktopDataDirectory.empty()) uninstallDesktopIntegration(options.desktopDataDirectory, run);
  run({"systemctl", "disable", "--now", std::string(kHelperUnitName)});
  std::error_code error;
  std::filesystem::remove(options.unitDirectory / kHelperUnitName, error);
  std::error_code ignored;
  if (!options.polkitRulesDirectory.empty()) {
    std::filesystem::remove(options.polkitRulesDirectory / "50-vindleproxy-tunnel.rules", ignored);
  }
  run({"systemctl", "daemon-reload"});
  report.ok = !error;
  if (error) report.message = error.message();
  return report;
}

pid_t spawnDetached(const std::filesystem::path& program, std::vector<std::string> arguments, std::string* why) {
  std::vector<char*> args;
  for (auto& a : arguments) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attributes);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int failed = ::posix_spawn(&pid, program.c_str(), &files, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (failed != 0) {
    if (why) *why = program.string() + ": " + std::strerror(failed);
    return -1;
  }
  return pid;
}

pid_t spawnDetachedHelper(const HelperInstallationOptions& options, std::string* why) {
  auto arguments = helperRunArguments(options);
  return spawnDetached(arguments[0], arguments, why);
}

struct ChildReaper::State {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<pid_t> waiting;
  std::size_t idle = 0;
  std::size_t threads = 0;
};

ChildReaper::ChildReaper() : state_(std::make_shared<State>()) {}

void ChildReaper::reap(pid_t pid) {
  if (pid <= 0) return;
  std::lock_guard lock(state_->mutex);
  state_->waiting.push_back(pid);
  if (state_->waiting.size() <= state_->idle) {
    state_->wake.notify_one();
    return;
  }
  ++state_->threads;
  std::thread([state = state_] {
    std::unique_lock lock(state->mutex);
    for (;;) {
      ++state->idle;
      state->wake.wait(lock, [&] { return !state->waiting.empty(); });
      --state->idle;
      pid_t child = state->waiting.front();
      state->waiting.pop_front();
      lock.unlock();
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      lock.lock();
    }
  }).detach();
}

std::size_t ChildReaper::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

bool stopIdleHelper(const std::filesystem::path& socket) {
  std::error_code error;
  auto client = tunnel::ControlClient::connect(socket, error);
  if (!client) return false;
  auto status = client->request("status", "", 2000ms, error);
  if (!status || status->type != tunnel::ControlMessageType::reply || status->kind != "ok") return false;
  auto body = parseJSON(status->body);
  if (!body || !body->is_object() || !body->contains("state") || (*body)["state"] != "disconnected") return false;
  auto stopped = client->request("stop", "", 2000ms, error);
  return stopped && stopped->type == tunnel::ControlMessageType::reply && stopped->kind == "ok";
}

// Whether this process passes the helper's peer check: root, or a member of
// the group the helper gave its socket to.
bool passesHelperPeerCheck(const std::filesystem::path& socket) {
  tunnel::PeerCredentials self{::getpid(), ::geteuid(), ::getegid(), {}};
  if (int count = ::getgroups(0, nullptr); count > 0) {
    self.groups.resize(static_cast<size_t>(count));
    count = ::getgroups(count, self.groups.data());
    self.groups.resize(static_cast<size_t>(std::max(count, 0)));
  }
  struct stat info {};
  if (self.uid != 0 && ::stat(socket.c_str(), &info) != 0) return false;
  return tunnel::isAuthorizedPeer(self, info.st_gid);
}

bool helperAnswers(const std::filesystem::path& socket, bool* accessDenied) {
  std::error_code error;
  auto client = tunnel::ControlClient::connect(socket, error);
  if (accessDenied) *accessDenied = error == std::errc::permission_denied;
  if (!client) return false;
  auto reply = client->request("status", "", 2000ms, error);
  // The helper closes on a peer it refuses; it also closes as it leaves after
  // a stop, which is no refusal for a member of its group.
  if (accessDenied && !reply && error != std::errc::timed_out) *accessDenied = !passesHelperPeerCheck(socket);
  return reply.has_value();
}

std::filesystem::path helperStateDirectory(const HelperInstallationOptions& options) {
  return options.childStateDirectory.value_or(std::filesystem::path("/run/vindleproxy"));
}

LeftoverOutcome cleanUpAfterDeadHelper(const HelperInstallationOptions& options, const CommandRunner& run) {
  LeftoverOutcome outcome;
  std::error_code error;
  // The state file, or root's own record of the resolv.conf takeover beside
  // the state directory (which outlives a state file the service user removed).
  auto state = helperStateDirectory(options);
  auto rootRecord = state.parent_path() / (state.filename().string() + "-dns") / "resolv.conf.record.json";
  if (!std::filesystem::exists(state / "tunnel-state.json", error) && !std::filesystem::exists(rootRecord, error))
    return outcome;
  if (helperAnswers(options.controlSocket)) return outcome;
  if (!options.actAsRoot || options.helperPath.empty()) {
    outcome.kind = LeftoverOutcome::Kind::needsRoot;
    return outcome;
  }
  // The cleanup logs where the helper it replaces logged: the same shared directory.
  std::vector<std::string> argv = {options.helperPath.string(), "--cleanup", "--state-dir",
                                   helperStateDirectory(options).string(), "--shared-dir",
                                   options.sharedDirectory.string()};
  if (options.childResolvConf) argv.insert(argv.end(), {"--resolv-conf", options.childResolvConf->string()});
  int status = run(argv);
  outcome.kind = status == 0 ? LeftoverOutcome::Kind::cleaned : LeftoverOutcome::Kind::failed;
  if (status != 0) outcome.detail = "vindleproxy-tunnel --cleanup ended with status " + std::to_string(status);
  return outcome;
}

bool HelperInstallation::locationAccepted() {
  return !options_.helperPath.empty() && isRootOwnedLocation(options_.helperPath);
}

ActivationOutcome HelperInstallation::waitForHelper(bool userJoinedGroup, pid_t spawned) {
  auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
  bool denied = false;
  std::string ended;
  // A helper answers within tens of milliseconds of its start, and the
  // connect waits for it: looked for every 5 ms (a refused connection to a
  // local socket costs microseconds), so that it is seen as soon as it listens.
  constexpr auto pause = 5ms;
  while (std::chrono::steady_clock::now() < deadline) {
    if (helperAnswers(options_.controlSocket, &denied)) {
      reaper_.reap(spawned);
      return {ActivationOutcome::Kind::completed, {}};
    }
    if (denied) break;
    int status = 0;
    if (spawned > 0 && ::waitpid(spawned, &status, WNOHANG) == spawned) {
      spawned = -1;
      // A helper that is still leaving after its stop holds the tunnel for a
      // moment: the new one ends with "busy" and is started again.
      if (WIFEXITED(status) && WEXITSTATUS(status) == tunnel::kHelperBusyExitStatus) {
        std::this_thread::sleep_for(100ms);
        std::string why;
        spawned = spawnDetachedHelper(options_, &why);
        if (spawned < 0) return {ActivationOutcome::Kind::failed, why};
        continue;
      }
      ended = WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
      break;
    }
    std::this_thread::sleep_for(pause);
  }
  reaper_.reap(spawned);
  if (denied || userJoinedGroup) return {ActivationOutcome::Kind::willCompleteAfterReboot, {}};
  if (!ended.empty()) {
    return {ActivationOutcome::Kind::failed, "The tunnel helper ended as it started (" + ended +
                                                 "); its log in the shared folder says why."};
  }
  return {ActivationOutcome::Kind::failed, "The tunnel helper did not start."};
}

ActivationOutcome HelperInstallation::activate() {
  bool denied = false;
  if (helperAnswers(options_.controlSocket, &denied)) return {ActivationOutcome::Kind::completed, {}};
  std::string user = currentUserName();
  if (denied && userInGroupList(user)) return {ActivationOutcome::Kind::willCompleteAfterReboot, {}};

  bool systemd = ::access(options_.systemdRuntimeDirectory.c_str(), F_OK) == 0;
  if (!systemd) {
    if (!options_.actAsRoot) {
      return {ActivationOutcome::Kind::failed,
              "This system does not run systemd; start Vindle Proxy as root to run its tunnel helper."};
    }
    std::string why;
    pid_t pid = spawnDetachedHelper(options_, &why);
    if (pid < 0) return {ActivationOutcome::Kind::failed, why};
    spawned_ = true;
    return waitForHelper(false, pid);
  }
  // The helper leaves after each stop; an installed unit is started again
  // (members of the group may, through the installed rule).
  std::error_code error;
  if (std::filesystem::exists(options_.unitDirectory / kHelperUnitName, error) &&
      run_({"systemctl", "start", std::string(kHelperUnitName)}) == 0) {
    return waitForHelper(false);
  }
  if (options_.actAsRoot) {
    InstallReport report = installHelper(options_, std::nullopt, run_);
    if (!report.ok) return {ActivationOutcome::Kind::failed, report.message};
    return waitForHelper(false);
  }
  int status = run_({"pkexec", options_.programPath.string(), "helper", "install", "--user", user});
  // pkexec: 126 the authorization dialog was dismissed, 127 not authorized.
  if (status == 126 || status == 127) return {ActivationOutcome::Kind::needsUserApproval, {}};
  if (status != 0) {
    return {ActivationOutcome::Kind::failed, status < 0 ? "pkexec is not available."
                                                        : "The installation ended with status " +
                                                              std::to_string(status) + "."};
  }
  return waitForHelper(userInGroupList(user));
}

ActivationOutcome HelperInstallation::deactivate() {
  if (options_.actAsRoot) {
    InstallReport report = uninstallHelper(options_, run_);
    if (!report.ok) return {ActivationOutcome::Kind::failed, report.message};
    return {ActivationOutcome::Kind::completed, {}};
  }
  int status = run_({"pkexec", options_.programPath.string(), "helper", "uninstall"});
  if (status != 0) return {ActivationOutcome::Kind::failed, "The tunnel helper could not be removed."};
  return {ActivationOutcome::Kind::completed, {}};
}

}  // namespace vindle::vpn
