// The resolv.conf takeover where the file cannot be replaced: each case runs
// in a child process with a mount namespace of its own (root only), so the
// bind mounts it makes are seen by nobody else and vanish with it.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "dns_takeover.h"
#include "recording_log.h"
#include "support/files.h"
#include "testing/test_directory.h"

namespace vindle::tunnel {
namespace {

namespace fs = std::filesystem;
using testing::RecordingLog;
using vindle::testing::TempDirectory;

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : "<missing>";
}

// Runs `body` in a forked child inside a new private mount namespace; the
// body returns an empty text on success, else what went wrong.
std::string inMountNamespace(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string result;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      result = "cannot make a private mount namespace";
    else
      result = body();
    (void)!::write(pipeFds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string result;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child died: " + result;
  return result;
}

std::string bind(const fs::path& source, const fs::path& target, bool readOnly = false) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return "bind mount failed";
  if (readOnly && ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    return "read-only remount failed";
  return "";
}

#define REQUIRE(condition, text) \
  if (!(condition)) return std::string(text) + " [" #condition "]"

class TakeoverMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (mount namespaces)";
  }
  // The file a namespace binds over resolv.conf, and the resolv.conf under it.
  void plantBoundFile() {
    std::ofstream(source_) << "nameserver 192.0.2.1\n";
    std::ofstream(path_) << "underneath\n";
  }
  TempDirectory dir_{"vindle-takeover"};
  const fs::path source_ = dir_.path() / "netns-resolv.conf", path_ = dir_.path() / "resolv.conf";
  const DnsTakeoverRequest request_{"vindle0", 5, {"198.18.0.2"}, {""}};
};

// A file bind-mounted over resolv.conf (ip netns exec, containers): renaming
// onto it fails with EBUSY, so it is rewritten in place, and restored in
// place at stop; the source of the bind mount is what changes.
TEST_F(TakeoverMountTest, BindMountedFileIsRewrittenAndRestoredInPlace) {
  plantBoundFile();
  std::string failure = inMountNamespace([&]() -> std::string {
    if (auto e = bind(source_, path_); !e.empty()) return e;
    RecordingLog log;
    auto backend = makeResolvConfDnsBackend(path_, dir_.path(), &log);
    auto error = backend->apply(request_);
    REQUIRE(!error, "apply failed: " + error.message());
    REQUIRE(slurp(source_).find("nameserver 198.18.0.2\n") != std::string::npos, "the bound file was not rewritten");
    REQUIRE(slurp(dir_.path() / "resolv.conf.backup") == "nameserver 192.0.2.1\n", "no backup of the original");
    REQUIRE(backend->record().value("inPlace", false), "the record does not say in place");
    REQUIRE(!backend->apply(request_), "a re-apply failed");
    error = backend->restore();
    REQUIRE(!error, "restore failed: " + error.message());
    REQUIRE(slurp(source_) == "nameserver 192.0.2.1\n", "not restored: " + slurp(source_));
    REQUIRE(!fs::exists(dir_.path() / "resolv.conf.backup"), "the backup is left behind");
    return "";
  });
  EXPECT_EQ(failure, "");
  EXPECT_EQ(slurp(path_), "underneath\n");  // outside the child's namespace nothing was mounted
}

// A helper that died with the takeover in place: the next one restores in
// place from its record.
TEST_F(TakeoverMountTest, BindMountedFileIsRestoredFromTheRecordAfterACrash) {
  plantBoundFile();
  std::string failure = inMountNamespace([&]() -> std::string {
    if (auto e = bind(source_, path_); !e.empty()) return e;
    {
      auto backend = makeResolvConfDnsBackend(path_, dir_.path());
      REQUIRE(!backend->apply(request_), "apply failed");
    }
    RecordingLog log;
    auto error = restoreResolvConfFromOwnRecord(path_, dir_.path(), log);
    REQUIRE(!error, "restore failed: " + error.message());
    REQUIRE(slurp(source_) == "nameserver 192.0.2.1\n", "not restored: " + slurp(source_));
    return "";
  });
  EXPECT_EQ(failure, "");
}

// A line appended to the bound file while the tunnel is up (a DHCP hook):
// the original servers come back in place with the line after them.
TEST_F(TakeoverMountTest, LineAppendedToTheBoundFileIsKeptAtTheRestore) {
  plantBoundFile();
  std::string failure = inMountNamespace([&]() -> std::string {
    if (auto e = bind(source_, path_); !e.empty()) return e;
    auto backend = makeResolvConfDnsBackend(path_, dir_.path());
    REQUIRE(!backend->apply(request_), "apply failed");
    std::ofstream(path_, std::ios::app) << "nameserver 192.0.2.99\n";
    auto error = backend->restore();
    REQUIRE(!error, "restore failed: " + error.message());
    REQUIRE(slurp(source_) == "nameserver 192.0.2.1\nnameserver 192.0.2.99\n", "not merged: " + slurp(source_));
    REQUIRE(!fs::exists(dir_.path() / "resolv.conf.backup"), "the backup is left behind");
    return "";
  });
  EXPECT_EQ(failure, "");
}

// A read-only bind mount cannot be taken over: the error names resolv.conf
// and the cause, the file is untouched and no backup is left behind.
TEST_F(TakeoverMountTest, ReadOnlyBindMountFailsWithoutLeavingState) {
  plantBoundFile();
  std::string failure = inMountNamespace([&]() -> std::string {
    if (auto e = bind(source_, path_, true); !e.empty()) return e;
    auto backend = makeResolvConfDnsBackend(path_, dir_.path());
    auto error = backend->apply(request_);
    REQUIRE(error, "apply succeeded on a read-only file");
    REQUIRE(error.message() ==
                "cannot rewrite resolv.conf to point DNS at the tunnel: Read-only file system",
            "unexpected message: " + error.message());
    REQUIRE(error == std::errc::read_only_file_system, "the cause is lost");
    REQUIRE(!fs::exists(dir_.path() / "resolv.conf.backup"), "a backup is left behind");
    REQUIRE(slurp(source_) == "nameserver 192.0.2.1\n", "the file changed");
    REQUIRE(!backend->restore(), "restore after a failed apply");
    return "";
  });
  EXPECT_EQ(failure, "");
}

// resolv.conf as a link (resolved or resolvconf managed): normally the link
// is replaced and put back; where its directory is read-only the file it
// leads to is rewritten in place and the link stays as it was.
TEST_F(TakeoverMountTest, SymbolicLinkInAReadOnlyDirectoryRewritesItsTarget) {
  fs::path etc = dir_.path() / "etc", run = dir_.path() / "run";
  fs::create_directories(etc);
  fs::create_directories(run);
  fs::path stub = run / "stub-resolv.conf", path = etc / "resolv.conf";
  std::ofstream(stub) << "nameserver 127.0.0.53\n";
  fs::create_symlink("../run/stub-resolv.conf", path);
  fs::path state = dir_.path() / "state";
  fs::create_directories(state);
  std::string failure = inMountNamespace([&]() -> std::string {
    if (auto e = bind(etc, etc, true); !e.empty()) return e;
    auto backend = makeResolvConfDnsBackend(path, state);
    auto error = backend->apply(request_);
    REQUIRE(!error, "apply failed: " + error.message());
    REQUIRE(fs::is_symlink(path), "the link was replaced");
    REQUIRE(slurp(stub).find("nameserver 198.18.0.2\n") != std::string::npos, "the target was not rewritten");
    REQUIRE(!backend->restore(), "restore failed");
    REQUIRE(slurp(stub) == "nameserver 127.0.0.53\n", "the target was not restored: " + slurp(stub));
    REQUIRE(fs::read_symlink(path) == "../run/stub-resolv.conf", "the link changed");
    REQUIRE(!fs::exists(state / "resolv.conf.backup"), "the backup is left behind");
    return "";
  });
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace vindle::tunnel
