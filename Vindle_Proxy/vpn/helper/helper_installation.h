#pragma once

// Installing and starting vindleproxy-tunnel on this machine: the systemd
// unit (through pkexec when not root), the "vindleproxy" group and the shared
// directory; without systemd a root caller starts the helper itself with the
// unit's arguments.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vpn/helper/system_extension_manager.h"

namespace vindle::vpn {

inline constexpr std::string_view kHelperUnitName = "vindleproxy-tunnel.service";

struct HelperInstallationOptions {
  std::filesystem::path helperPath;    // vindleproxy-tunnel
  std::filesystem::path programPath;   // vindleproxy, run through pkexec to install
  std::filesystem::path controlSocket = "/run/vindleproxy/control.sock";
  std::filesystem::path sharedDirectory = "/var/lib/vindleproxy";
  std::filesystem::path unitDirectory = "/etc/systemd/system";
  std::filesystem::path systemdRuntimeDirectory = "/run/systemd/system";
  std::filesystem::path polkitRulesDirectory = "/etc/polkit-1/rules.d";
  // Where the desktop program's entry and file types go (applications/,
  // mime/packages/) when it sits beside `programPath`; empty: nowhere.
  std::filesystem::path desktopDataDirectory = "/usr/local/share";
  std::chrono::milliseconds startTimeout{10000};
  // For a helper started as a child: where it keeps its state and which
  // resolv.conf it takes over (a private network namespace has its own).
  std::optional<std::filesystem::path> childStateDirectory;
  std::optional<std::filesystem::path> childResolvConf;
  // Whether this process acts as root (tests play the other user).
  bool actAsRoot = ::geteuid() == 0;
};

// Runs a program with arguments (no shell) and gives its exit status; -1
// when it could not be started.
using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;
int runCommand(const std::vector<std::string>& argv);

// The helper beside this program (build tree and package layouts).
std::optional<std::filesystem::path> findHelperBinary(const std::filesystem::path& program);

// A regular file owned by root that nobody else can write, in folders that
// only root can change (a world-writable folder counts only with its sticky
// bit). `why` says what failed.
bool isRootOwnedLocation(const std::filesystem::path& file, std::string* why = nullptr);

// The arguments the unit starts the helper with; also used for the child
// (with the child's state directory and resolv.conf when set).
std::vector<std::string> helperRunArguments(const HelperInstallationOptions& options);
std::string helperUnitText(const HelperInstallationOptions& options);
// Lets members of "vindleproxy" start and stop the unit without a password.
std::string helperPolkitRule();

struct InstallReport {
  bool ok = false;
  bool userJoinedGroup = false;  // the user must log in again to use the helper
  std::string message;
};

// Root only: makes the group and the service user, adds `user` to the group, prepares the shared
// directory (root:vindleproxy 02770), writes and enables the unit and the polkit rule.
InstallReport installHelper(const HelperInstallationOptions& options, std::optional<std::string> user,
                            const CommandRunner& run = runCommand);
InstallReport uninstallHelper(const HelperInstallationOptions& options, const CommandRunner& run = runCommand);

// Starts `program` with `arguments` (the first its name) in a session of its
// own, its standard streams on /dev/null and no other descriptor of this
// process, so it outlives a command-line verb; its pid, or -1 with the
// reason. The caller reaps it (a ChildReaper once it no longer watches it).
pid_t spawnDetached(const std::filesystem::path& program, std::vector<std::string> arguments, std::string* why);
// The helper so (root only).
pid_t spawnDetachedHelper(const HelperInstallationOptions& options, std::string* why);

// Waits for children started detached, so none stays a zombie. Each child is
// waited for on a thread that then waits for the next one; the threads never
// end, and live on after the reaper that made them: a thread ending while the
// program exits (a helper asked to stop at quit ends just then) races the
// sanitizers' exit-time leak check, which then crashes.
class ChildReaper {
 public:
  ChildReaper();
  void reap(pid_t pid);
  // Threads made so far (each waiting for a child or for the next one).
  std::size_t threads() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What a helper that was killed (kill -9, a crash, a power cut) left behind:
// its state file with no helper answering. Root runs the helper's cleanup
// (the unit's ExecStopPost does the same under systemd); another user can only
// be told.
struct LeftoverOutcome {
  enum class Kind {
    none,       // nothing left, or a live helper owns the state
    cleaned,    // the routes, rules, device and DNS takeover were removed
    needsRoot,  // found, but this user cannot remove them
    failed,     // the cleanup ran and failed
  };
  Kind kind = Kind::none;
  std::string detail;  // the cleanup's output when it failed
};
std::filesystem::path helperStateDirectory(const HelperInstallationOptions& options);
LeftoverOutcome cleanUpAfterDeadHelper(const HelperInstallationOptions& options, const CommandRunner& run = runCommand);

// Asks the helper on `socket` to end when it carries no tunnel (its state is
// "disconnected"); true when it was asked. A helper with a tunnel up, or none
// answering, is left alone.
bool stopIdleHelper(const std::filesystem::path& socket);

// Whether a helper answers on the socket; `accessDenied` when it exists but
// refuses this user.
bool helperAnswers(const std::filesystem::path& socket, bool* accessDenied = nullptr);

class HelperInstallation final : public ActivationBackend {
 public:
  explicit HelperInstallation(HelperInstallationOptions options, CommandRunner run = runCommand)
      : options_(std::move(options)), run_(std::move(run)) {}

  bool locationAccepted() override;
  ActivationOutcome activate() override;
  ActivationOutcome deactivate() override;
  bool openSettings() override { return false; }
  // Whether this program started the helper itself (no systemd): it then
  // ends it on quitting when no tunnel is up.
  bool spawnedHelper() const { return spawned_.load(); }

 private:
  ActivationOutcome waitForHelper(bool userJoinedGroup, pid_t spawned = -1);

  HelperInstallationOptions options_;
  CommandRunner run_;
  std::atomic<bool> spawned_{false};
  ChildReaper reaper_;
};

}  // namespace vindle::vpn
