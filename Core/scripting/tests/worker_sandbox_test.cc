#include "scripting/worker_sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace vindle::scripting {
namespace {

// In a child: enter the sandbox, then try what a script must never reach.
// The exit status is a bit set of what went wrong.
TEST(WorkerSandbox, RefusesFilesProcessesAndSockets) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SandboxOptions options;
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody) ::_exit(100);
      options.uid = nobody->pw_uid;
      options.gid = nobody->pw_gid;
    }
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

}  // namespace
}  // namespace vindle::scripting
