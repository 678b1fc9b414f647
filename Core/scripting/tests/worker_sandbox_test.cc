#include "scripting/worker_sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <linux/io_uring.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "testing/loopback.h"

namespace vindle::scripting {
namespace {

// In a forked child: the options of a worker started by this user, with
// nobody's identity when that is root.
SandboxOptions unprivileged() {
  SandboxOptions options;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) ::_exit(100);
    options.uid = nobody->pw_uid;
    options.gid = nobody->pw_gid;
  }
  return options;
}

// In a child: enter the sandbox, then try what a script must never reach.
// The exit status is a bit set of what went wrong.
TEST(WorkerSandbox, RefusesFilesProcessesAndSockets) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SandboxOptions options = unprivileged();
    bool landlocked = false;
    if (!enterSandbox(options, landlocked).empty()) ::_exit(101);
    int wrong = 0;
    if (::geteuid() == 0) wrong |= 1;
    if (landlocked && ::open("/proc/self/status", O_RDONLY | O_CLOEXEC) >= 0) wrong |= 2;
    if (::socket(AF_INET, SOCK_STREAM, 0) >= 0 || errno != EPERM) wrong |= 4;
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (child >= 0) wrong |= 8;
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::execv("/bin/true", argv);
    wrong |= 16;  // execv returned: refused, as it should be
    bool threaded = false;
    std::thread([&] { threaded = true; }).join();
    if (!threaded) wrong |= 32;
    ::_exit(wrong ^ 16);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 root, 2 file opened, 4 socket, 8 fork, 16 exec, 32 no threads";
}

// A probe built from the worker's sandbox code: after the lock-in no call
// yields a socket, and sockets made before it reach nothing.
TEST(WorkerSandbox, NoSocketByAnyCall) {
  // Listeners outside the sandbox that a probe would reach.
  std::uint16_t tcpPort = 0;
  UniqueFd tcp = vindle::testing::listenLoopback(tcpPort, 4);
  ASSERT_TRUE(tcp);
  const sockaddr_in any = vindle::testing::loopbackAddress(tcpPort);
  int local = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(local, 0);
  sockaddr_un abstract{};
  abstract.sun_family = AF_UNIX;
  std::string name = "vindle-sandbox-probe-" + std::to_string(::getpid());
  std::memcpy(abstract.sun_path + 1, name.data(), name.size());
  const auto abstractLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(local, reinterpret_cast<sockaddr*>(&abstract), abstractLength), 0);
  ASSERT_EQ(::listen(local, 4), 0);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u);
    // Made before the lock-in, as an engine thread might have.
    int early = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int earlyBind = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int earlyUnix = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (early < 0 || earlyBind < 0 || earlyUnix < 0) ::_exit(102);
    SandboxOptions options = unprivileged();
    bool landlocked = false;
    if (!enterSandbox(options, landlocked).empty()) ::_exit(101);
    int wrong = 0;
    for (int domain : {AF_INET, AF_INET6, AF_UNIX, AF_NETLINK, AF_PACKET}) {
      for (int type : {SOCK_STREAM, SOCK_DGRAM, SOCK_RAW}) {
        if (::socket(domain, type, 0) >= 0) wrong |= 1;
      }
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) wrong |= 2;
    io_uring_params params{};
    if (::syscall(SYS_io_uring_setup, 4, &params) >= 0) wrong |= 4;
    // A ring made some other way would still need these.
    if (::syscall(SYS_io_uring_enter, 0, 0, 0, 0, nullptr, 0) != -1 || errno != EPERM) wrong |= 4;
    if (::syscall(SYS_io_uring_register, 0, 0, nullptr, 0) != -1 || errno != EPERM) wrong |= 4;
    if (abi >= 4) {
      if (::connect(early, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) wrong |= 8;
      sockaddr_in port{};
      port.sin_family = AF_INET;
      port.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(earlyBind, reinterpret_cast<const sockaddr*>(&port), sizeof port) == 0) wrong |= 16;
    }
    if (abi >= 6) {
      if (::connect(earlyUnix, reinterpret_cast<const sockaddr*>(&abstract), abstractLength) == 0) wrong |= 32;
    }
    if (!landlocked && abi > 0) wrong |= 64;
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(local);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1 socket, 2 socketpair, 4 io_uring, 8 TCP connect, 16 TCP bind, 32 abstract socket, 64 no Landlock";
}

// Signals stay inside the worker: its own threads still reach each other,
// a process beyond it of the same identity is out of reach.
TEST(WorkerSandbox, SignalsStayInside) {
  if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u) < 6) GTEST_SKIP() << "no Landlock scopes";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SandboxOptions options = unprivileged();
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) ::_exit(101);
    pid_t target = ::fork();
    if (target == 0) {
      if (options.uid && (::setresgid(*options.gid, *options.gid, *options.gid) != 0 ||
                          ::setresuid(*options.uid, *options.uid, *options.uid) != 0))
        ::_exit(1);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      // Gone with the probe: no signal could reach it from inside the
      // sandbox, the end of the pipe does.
      ::close(hold[1]);
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(hold[0]);
    char byte = 0;
    if (target < 0 || ::read(ready[0], &byte, 1) != 1) ::_exit(102);
    bool landlocked = false;
    if (!enterSandbox(options, landlocked).empty()) ::_exit(103);
    int wrong = 0;
    if (::kill(target, 0) == 0) wrong |= 1;
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    std::thread([&] {
      if (::syscall(SYS_tgkill, ::getpid(), self, 0) != 0) wrong |= 2;
    }).join();
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 reached a process outside, 2 a thread of its own refused";
}

}  // namespace
}  // namespace vindle::scripting
