#include "vpn/helper/helper_installation.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "vpn/desktop/desktop_integration.h"
#include "vpn/helper/helper_unit.h"
#include "dns_broker.h"
#include "network_platform.h"
#include "testing/child_process.h"
#include "testing/private_accounts.h"
#include "testing/throwaway_user.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vindle::vpn {
namespace {

using ::testing::HasSubstr;

class HelperInstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several of these tests add the "vindleproxy" group (a real one, so the
    // folder can get it) and take it away again: only ever in account files
    // of this process's own, never the machine's, whichever way a test ends.
    if (::geteuid() == 0) {
      if (std::string why = vindle::testing::enterPrivateAccountFiles(); !why.empty())
        GTEST_SKIP() << "no account files of the test's own: " << why;
    }
    char pattern[] = "/tmp/vindle-install-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ::chmod(dir_.c_str(), 0755);
    std::filesystem::create_directories(dir_ / "bin");
    helper_ = dir_ / "bin" / "vindleproxy-tunnel";
    std::ofstream(helper_) << "#!/bin/sh\n";
    ::chmod(helper_.c_str(), 0755);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  HelperInstallationOptions options() const {
    HelperInstallationOptions o;
    o.helperPath = helper_;
    o.programPath = dir_ / "bin" / "vindleproxy";
    o.controlSocket = dir_ / "run" / "control.sock";
    o.sharedDirectory = dir_ / "shared";
    o.unitDirectory = dir_ / "units";
    o.polkitRulesDirectory = dir_ / "polkit";
    o.systemdRuntimeDirectory = dir_ / "systemd";
    o.desktopDataDirectory = dir_ / "share";
    o.startTimeout = std::chrono::milliseconds(200);
    return o;
  }

  std::filesystem::path dir_;
  std::filesystem::path helper_;
};

TEST_F(HelperInstallationTest, OnlyRootOwnedLocationsAreAccepted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the files";
  std::string why;
  EXPECT_TRUE(isRootOwnedLocation(helper_, &why)) << why;
  ::chmod(helper_.c_str(), 0775);
  EXPECT_FALSE(isRootOwnedLocation(helper_, &why));
  EXPECT_THAT(why, HasSubstr("can be changed by others"));
  ::chmod(helper_.c_str(), 0755);
  ::chmod((dir_ / "bin").c_str(), 0777);  // a writable folder without the sticky bit
  EXPECT_FALSE(isRootOwnedLocation(helper_, &why));
  ::chmod((dir_ / "bin").c_str(), 01777);
  EXPECT_TRUE(isRootOwnedLocation(helper_, &why)) << why;
  ::chmod((dir_ / "bin").c_str(), 0755);
  ::chown(helper_.c_str(), 65534, 65534);
  EXPECT_FALSE(isRootOwnedLocation(helper_, &why));
}

TEST_F(HelperInstallationTest, InstallWritesUnitRuleAndSharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  std::filesystem::create_directories(dir_ / "polkit");
  std::vector<std::vector<std::string>> commands;
  auto run = [&](const std::vector<std::string>& argv) {
    commands.push_back(argv);
    if (argv[0] == "groupadd") return runCommand(argv);  // a real group, so the folder can get it
    return 0;
  };
  bool hadGroup = ::getgrnam("vindleproxy") != nullptr;
  auto report = installHelper(options(), std::string("root"), run);
  ASSERT_TRUE(report.ok) << report.message;
  EXPECT_FALSE(report.userJoinedGroup);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "shared").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 02770u);
  EXPECT_EQ(info.st_gid, ::getgrnam("vindleproxy")->gr_gid);
  std::ifstream unit(dir_ / "units" / "vindleproxy-tunnel.service");
  std::string text((std::istreambuf_iterator<char>(unit)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("ExecStart=\"" + helper_.string() + "\" --user vindleproxy --control-socket \"" +
                              (dir_ / "run" / "control.sock").string() + "\""));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "polkit" / "50-vindleproxy-tunnel.rules"));
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), (std::vector<std::string>{"systemctl", "enable", "--now", "vindleproxy-tunnel.service"}));
  if (!hadGroup) runCommand({"groupdel", "vindleproxy"});
}

// With the desktop program beside the terminal one, its entry (pointing at
// that program) and the file types are installed and the caches refreshed;
// uninstalling takes them away again.
TEST_F(HelperInstallationTest, DesktopEntryAndFileTypesFollowTheHelper) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  std::ofstream(dir_ / "bin" / "vindleproxy-app") << "#!/bin/sh\n";
  std::vector<std::vector<std::string>> commands;
  auto run = [&](const std::vector<std::string>& argv) {
    commands.push_back(argv);
    if (argv[0] == "groupadd") return runCommand(argv);
    return 0;
  };
  bool hadGroup = ::getgrnam("vindleproxy") != nullptr;
  auto report = installHelper(options(), std::string("root"), run);
  ASSERT_TRUE(report.ok) << report.message;
  std::ifstream entry(dir_ / "share" / "applications" / "vindleproxy.desktop");
  std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  const std::string app = (dir_ / "bin" / "vindleproxy-app").string();
  EXPECT_THAT(text, HasSubstr("\nExec=" + app + " %U\n"));
  EXPECT_THAT(text, HasSubstr("\nTryExec=" + app + "\n"));
  EXPECT_THAT(text, HasSubstr("\nExec=" + app + " connect\n"));
  EXPECT_THAT(text, HasSubstr("x-scheme-handler/vindleproxy;"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "share" / "mime" / "packages" / "vindleproxy.xml"));
  EXPECT_NE(std::find(commands.begin(), commands.end(),
                      std::vector<std::string>{"update-mime-database", (dir_ / "share" / "mime").string()}),
            commands.end());
  uninstallHelper(options(), run);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "share" / "applications" / "vindleproxy.desktop"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "share" / "mime" / "packages" / "vindleproxy.xml"));
  if (!hadGroup) runCommand({"groupdel", "vindleproxy"});
}

TEST(DesktopEntry, ExecPointsAtTheProgramQuotedWhenNeeded) {
  std::string text = desktopEntryText("/opt/Vindle Proxy/100%/vindleproxy-app");
  EXPECT_THAT(text, HasSubstr("\nExec=\"/opt/Vindle Proxy/100%%/vindleproxy-app\" %U\n"));
  EXPECT_THAT(text, HasSubstr("\nExec=\"/opt/Vindle Proxy/100%%/vindleproxy-app\" toggle\n"));
  EXPECT_THAT(text, HasSubstr("\nTryExec=/opt/Vindle Proxy/100%/vindleproxy-app\n"));
  EXPECT_THAT(text, HasSubstr("\nActions=Connect;Disconnect;Toggle;\n"));
  EXPECT_THAT(text, HasSubstr("\nIcon=vindleproxy\n"));
}

// The unit written is the packaged one: every hardening line as packaged,
// only the paths (quoted, specifiers escaped) differ.
TEST_F(HelperInstallationTest, UnitIsThePackagedOneWithQuotedPaths) {
  auto o = options();
  o.helperPath = "/opt/Vindle Proxy/100%/vindleproxy-tunnel";
  o.sharedDirectory = "/srv/vindle shared";
  std::string text = helperUnitText(o);
  std::istringstream packaged{std::string(kPackagedHelperUnit)};
  int kept = 0;
  for (std::string line; std::getline(packaged, line);) {
    if (line.starts_with("Exec") || line.starts_with("ReadWritePaths=")) continue;
    EXPECT_THAT(text, HasSubstr(line + "\n"));
    ++kept;
  }
  EXPECT_GT(kept, 20);
  for (std::string hardening : {"ProtectKernelModules=yes", "ProtectControlGroups=yes", "RestrictNamespaces=yes",
                                "LockPersonality=yes", "RestrictRealtime=yes"})
    EXPECT_THAT(text, HasSubstr("\n" + hardening + "\n"));
  EXPECT_THAT(text, HasSubstr("ExecStartPre=\"/opt/Vindle Proxy/100%%/vindleproxy-tunnel\" --cleanup\n"));
  EXPECT_THAT(text, HasSubstr("ExecStopPost=\"/opt/Vindle Proxy/100%%/vindleproxy-tunnel\" --cleanup\n"));
  EXPECT_THAT(text, HasSubstr("ExecStart=\"/opt/Vindle Proxy/100%%/vindleproxy-tunnel\" --user vindleproxy "
                              "--control-socket \""));
  EXPECT_THAT(text, HasSubstr("--shared-dir \"/srv/vindle shared\"\n"));
  EXPECT_THAT(text, HasSubstr("ReadWritePaths=\"/srv/vindle shared\" \"" + (dir_ / "run").string() + "\"\n"));
}

// Under the unit's read-only system (ProtectSystem=strict) the helper's root
// parts write three places: the state directory, root's own record of the
// resolv.conf takeover beside it (which the stop path restores from after a
// crash), and resolv.conf. Each is writable there; root's record directory,
// which systemd cannot make with its own mode, is made by a command outside
// the sandbox before the first sandboxed one (a ReadWritePaths entry that
// does not exist yet is dropped, and the directory would stay read-only).
TEST(PackagedUnit, EveryPlaceTheHelpersRootPartsWriteIsWritableInItsSandbox) {
  std::vector<std::filesystem::path> writable;
  std::vector<std::string> commands;
  std::istringstream unit{std::string(kPackagedHelperUnit)};
  for (std::string line; std::getline(unit, line);) {
    auto words = [&](std::string_view key) {
      std::vector<std::string> out;
      std::istringstream rest(line.substr(key.size()));
      for (std::string word; rest >> word;) out.push_back(word.starts_with('-') ? word.substr(1) : word);
      return out;
    };
    if (line.starts_with("ReadWritePaths="))
      for (const auto& path : words("ReadWritePaths=")) writable.emplace_back(path);
    if (line.starts_with("RuntimeDirectory="))
      for (const auto& name : words("RuntimeDirectory=")) writable.push_back(std::filesystem::path("/run") / name);
    if (line.starts_with("Exec")) commands.push_back(line);
  }
  ASSERT_THAT(std::string(kPackagedHelperUnit), HasSubstr("\nProtectSystem=strict\n"));
  auto isWritable = [&](const std::filesystem::path& place) {
    return std::any_of(writable.begin(), writable.end(), [&](const auto& root) {
      auto [end, at] = std::mismatch(root.begin(), root.end(), place.begin(), place.end());
      return end == root.end();
    });
  };
  const tunnel::NetworkPlatformOptions defaults;
  const auto records = tunnel::brokerBackupDirectory(defaults.stateDirectory);
  for (const auto& place : {defaults.stateDirectory, records, defaults.resolvConfPath}) {
    SCOPED_TRACE(place.string());
    EXPECT_TRUE(isWritable(place));
  }
  const std::string made = "ExecStartPre=+/bin/mkdir -p -m 0700 " + records.string();
  auto first = std::find_if(commands.begin(), commands.end(),
                            [](const std::string& command) { return command.find("=+") == std::string::npos; });
  auto making = std::find(commands.begin(), commands.end(), made);
  ASSERT_NE(making, commands.end()) << "no unsandboxed " << made;
  EXPECT_LT(making - commands.begin(), first - commands.begin()) << *first << " comes before " << made;
}

// A step that fails takes back everything done before it.
TEST_F(HelperInstallationTest, FailedInstallLeavesNothingBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (::getgrnam("vindleproxy") || ::getpwnam("vindleproxy")) GTEST_SKIP() << "the machine has the real group";
  std::filesystem::create_directories(dir_ / "polkit");
  std::vector<std::vector<std::string>> commands;
  auto run = [&](const std::vector<std::string>& argv) {
    commands.push_back(argv);
    if (argv[0] == "systemctl" && argv[1] == "enable") return 1;  // the unit does not start
    if (argv[0] == "groupadd") return runCommand(argv);
    if (argv[0] == "groupdel") return runCommand(argv);
    return 0;
  };
  auto report = installHelper(options(), std::string("someone"), run);
  EXPECT_FALSE(report.ok);
  EXPECT_FALSE(report.userJoinedGroup);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "units" / "vindleproxy-tunnel.service"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "polkit" / "50-vindleproxy-tunnel.rules"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "shared"));
  EXPECT_EQ(::getgrnam("vindleproxy"), nullptr);
  auto ran = [&](std::vector<std::string> argv) {
    return std::find(commands.begin(), commands.end(), argv) != commands.end();
  };
  EXPECT_TRUE(ran({"userdel", "vindleproxy"}));
  EXPECT_TRUE(ran({"gpasswd", "--delete", "someone", "vindleproxy"}));
  EXPECT_TRUE(ran({"groupdel", "vindleproxy"}));
  EXPECT_EQ(commands.back(), (std::vector<std::string>{"groupdel", "vindleproxy"}));
}

TEST_F(HelperInstallationTest, ActivationOutcomes) {
  struct Case {
    const char* name;
    bool systemd;
    int pkexecStatus;
    ActivationOutcome::Kind kind;
  };
  for (const auto& c : std::vector<Case>{
           {"dismissed", true, 126, ActivationOutcome::Kind::needsUserApproval},
           {"not authorized", true, 127, ActivationOutcome::Kind::needsUserApproval},
           {"install failed", true, 1, ActivationOutcome::Kind::failed},
           {"installed, helper silent", true, 0, ActivationOutcome::Kind::failed},
           {"no systemd", false, 0, ActivationOutcome::Kind::failed},
       }) {
    std::filesystem::remove_all(dir_ / "systemd");
    if (c.systemd) std::filesystem::create_directories(dir_ / "systemd");
    auto o = options();
    o.actAsRoot = false;  // pkexec is used only by other users
    HelperInstallation installation(o, [&](const std::vector<std::string>& argv) {
      return argv[0] == "pkexec" ? c.pkexecStatus : 1;
    });
    EXPECT_EQ(installation.activate().kind, c.kind) << c.name;
  }
}

// Without systemd, root starts the helper itself. A helper that ends before
// it answers is reported with its exit status at once, not after the start
// timeout; one that ends "busy" (an earlier helper still leaving after its
// stop holds the tunnel) is started again.
TEST_F(HelperInstallationTest, SpawnedHelperThatEndsAsItStartsIsReported) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* name;
    const char* script;  // run with the run count in $n
    const char* status;
    int runs;
  };
  for (const auto& c : std::vector<Case>{
           {"ends with an error", "exit 3", "(status 3)", 1},
           {"busy, then an error", "[ $n = 1 ] && exit 75; exit 4", "(status 4)", 2},
           {"busy twice, then an error", "[ $n -le 2 ] && exit 75; exit 5", "(status 5)", 3},
       }) {
    std::filesystem::remove(dir_ / "runs");
    std::ofstream(helper_) << "#!/bin/sh\necho run >> " << (dir_ / "runs").string()
                           << "\nn=$(wc -l < " << (dir_ / "runs").string() << ")\n"
                           << c.script << "\n";
    auto o = options();
    o.actAsRoot = true;
    o.startTimeout = std::chrono::seconds(60);  // what is checked must not be the timeout
    HelperInstallation installation(o, [](const std::vector<std::string>&) { return 1; });
    ActivationOutcome outcome = installation.activate();
    EXPECT_EQ(outcome.kind, ActivationOutcome::Kind::failed) << c.name;
    EXPECT_THAT(outcome.message, HasSubstr(c.status)) << c.name;
    std::ifstream runs(dir_ / "runs");
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(runs), {}, '\n'), c.runs) << c.name;
  }
}

// A helper that closes the connection without a reply either refused the
// peer or was leaving after a stop: only a peer outside the socket's group is
// told it was refused (which asks the person to log in again).
TEST(HelperAnswers, AClosedConnectionIsARefusalOnlyOutsideTheHelpersGroup) {
  vindle::testing::ThrowawayUser user;
  if (!user.ready()) GTEST_SKIP() << user.skipReason();
  char pattern[] = "/tmp/vindle-answers-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(pattern);
  ::chmod(dir.c_str(), 0755);
  passwd* entry = ::getpwnam(user.name().c_str());
  ASSERT_NE(entry, nullptr);
  struct Case {
    const char* name;
    bool socketInUsersGroup;
    bool denied;
  };
  for (const auto& c : std::vector<Case>{{"member, helper leaving", true, false}, {"not a member", false, true}}) {
    auto socket = dir / "run" / "control.sock";
    std::filesystem::create_directories(socket.parent_path());
    ::chmod(socket.parent_path().c_str(), 0755);
    std::filesystem::remove(socket);
    int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::chown(socket.c_str(), 0, c.socketInUsersGroup ? entry->pw_gid : 0), 0);
    ::chmod(socket.c_str(), c.socketInUsersGroup ? 0660 : 0666);
    pid_t child = ::fork();
    if (child == 0) {
      if (!user.become()) ::_exit(9);
      bool denied = false;
      bool answered = helperAnswers(socket, &denied);
      ::_exit(answered ? 8 : denied ? 1 : 0);
    }
    pollfd incoming{listener, POLLIN, 0};
    if (::poll(&incoming, 1, 10000) == 1) ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));  // no reply
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(listener);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.denied ? 1 : 0) << c.name;
  }
  std::filesystem::remove_all(dir);
}

// A state file with no helper answering is what a killed helper left.
TEST_F(HelperInstallationTest, LeftoversOfADeadHelper) {
  struct Case {
    const char* name;
    bool stateFile;
    bool root;
    int cleanupStatus;
    LeftoverOutcome::Kind kind;
    bool rootRecord = false;  // root's record of the resolv.conf takeover, beside the state directory
  };
  for (const auto& c : std::vector<Case>{
           {"nothing left", false, true, 0, LeftoverOutcome::Kind::none},
           {"left, another user", true, false, 0, LeftoverOutcome::Kind::needsRoot},
           {"left, root cleans", true, true, 0, LeftoverOutcome::Kind::cleaned},
           {"left, cleanup fails", true, true, 1, LeftoverOutcome::Kind::failed},
           {"only root's DNS record left", false, true, 0, LeftoverOutcome::Kind::cleaned, true},
       }) {
    SCOPED_TRACE(c.name);
    auto o = options();
    o.childStateDirectory = dir_ / "state";
    o.childResolvConf = dir_ / "resolv.conf";
    o.actAsRoot = c.root;
    std::filesystem::remove_all(dir_ / "state");
    std::filesystem::create_directories(dir_ / "state");
    std::filesystem::remove_all(dir_ / "state-dns");
    if (c.stateFile) std::ofstream(dir_ / "state" / "tunnel-state.json") << "{}";
    if (c.rootRecord) {
      std::filesystem::create_directories(dir_ / "state-dns");
      std::ofstream(dir_ / "state-dns" / "resolv.conf.record.json") << "{}";
    }
    std::vector<std::vector<std::string>> commands;
    auto outcome = cleanUpAfterDeadHelper(o, [&](const std::vector<std::string>& argv) {
      commands.push_back(argv);
      return c.cleanupStatus;
    });
    EXPECT_EQ(outcome.kind, c.kind);
    if (c.kind == LeftoverOutcome::Kind::cleaned || c.kind == LeftoverOutcome::Kind::failed) {
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(commands[0], (std::vector<std::string>{helper_.string(), "--cleanup", "--state-dir",
                                                        (dir_ / "state").string(), "--shared-dir",
                                                        o.sharedDirectory.string(), "--resolv-conf",
                                                        (dir_ / "resolv.conf").string()}));
    } else {
      EXPECT_TRUE(commands.empty());
    }
  }
}

TEST_F(HelperInstallationTest, ChildArgumentsMatchTheUnit) {
  auto arguments = helperRunArguments(options());
  ASSERT_GE(arguments.size(), 5u);
  EXPECT_EQ(arguments[0], helper_.string());
  auto socket = std::find(arguments.begin(), arguments.end(), "--control-socket");
  ASSERT_NE(socket, arguments.end());
  EXPECT_EQ(*(socket + 1), (dir_ / "run" / "control.sock").string());
  auto shared = std::find(arguments.begin(), arguments.end(), "--shared-dir");
  ASSERT_NE(shared, arguments.end());
  EXPECT_EQ(*(shared + 1), (dir_ / "shared").string());
}

// A child that ends is waited for (no zombie stays), and the thread that
// waited stays for the next child: two children one after the other take one
// thread, two at once two.
TEST(ChildReaper, EndedChildrenLeaveNoZombieAndItsThreadsStay) {
  using namespace std::chrono_literals;
  auto gone = [](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; };
  auto taskCount = [] {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks));
  };
  ChildReaper reaper;
  const auto before = taskCount();
  for (int round = 0; round < 2; ++round) {
    std::string why;
    pid_t child = spawnDetached("/bin/true", {"true"}, &why);
    ASSERT_GT(child, 0) << why;
    reaper.reap(child);
    EXPECT_TRUE(vindle::testing::waitFor([&] { return gone(child); }, 10s)) << "child " << child << " is a zombie";
  }
  EXPECT_EQ(reaper.threads(), 1u);
  EXPECT_EQ(taskCount(), before + 1);

  std::string why;
  pid_t sleeper = spawnDetached("/bin/sleep", {"sleep", "600"}, &why);
  ASSERT_GT(sleeper, 0) << why;
  reaper.reap(sleeper);
  pid_t quick = spawnDetached("/bin/true", {"true"}, &why);
  ASSERT_GT(quick, 0) << why;
  reaper.reap(quick);
  EXPECT_TRUE(vindle::testing::waitFor([&] { return gone(quick); }, 10s));
  EXPECT_EQ(reaper.threads(), 2u);
  ::kill(sleeper, SIGKILL);
  EXPECT_TRUE(vindle::testing::waitFor([&] { return gone(sleeper); }, 10s));
  EXPECT_EQ(taskCount(), before + 2);
}

}  // namespace
}  // namespace vindle::vpn
