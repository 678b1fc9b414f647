// Peer programs (ss-server, nginx, openssl s_server ...) started by a test
// and stopped when it is done. The child gets SIGKILL as soon as the thread
// that started it goes away, so a crashed or killed test leaves no peer
// behind holding ports or files. Start peers from the test's own thread.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vc::testing {

class ChildProcess {
 public:
  struct Options {
    std::string output;             // file for stdout and stderr; empty keeps the test's
    bool truncate_output = false;   // else appends
    bool stdin_from_null = false;   // else shares the test's stdin
  };

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  // args[0] is a path or a name looked up in PATH. False when the program
  // could not be run at all.
  bool start(const std::vector<std::string>& args, const Options& options) {
    stop();
    if (args.empty()) return false;
    std::string path = find_program(args[0]);
    if (path.empty()) return false;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* output = options.output.empty() ? nullptr : options.output.c_str();
    int output_flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.truncate_output ? O_TRUNC : O_APPEND);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
      ::close(report[0]);
      ::close(report[1]);
      return false;
    }
    if (pid == 0) {
      // Only async-signal-safe calls from here to exec.
      ::close(report[0]);
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      bool ok = true;
      if (options.stdin_from_null) ok = redirect(::open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
      if (ok && output != nullptr) {
        int fd = ::open(output, output_flags, 0644);
        ok = fd >= 0 && ::dup2(fd, 2) == 2 && redirect(fd, 1);
      }
      if (ok) ::execve(path.c_str(), argv.data(), environ);
      int error = errno;
      ssize_t ignored = ::write(report[1], &error, sizeof error);
      (void)ignored;
      ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n > 0) {  // the exec failed: the child has already exited
      ::waitpid(pid, nullptr, 0);
      return false;
    }
    pid_ = pid;
    return true;
  }
  // Output appended to the given file (a log the test may read).
  bool start(const std::vector<std::string>& args, const std::string& output) {
    return start(args, Options{output});
  }

  // True while the child has not exited; an exited child is reaped.
  bool running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

  // SIGTERM, then SIGKILL if the child is still there after the grace time.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(3)) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  static bool redirect(int fd, int to) {
    if (fd < 0) return false;
    return ::dup2(fd, to) == to;  // dup2 clears close-on-exec on the copy
  }

  // The lookup happens before fork: the child may not allocate.
  static std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = dirs.substr(start, end - start);
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return {};
  }

  pid_t pid_ = -1;
};

// Runs scenario in a forked child (one that may unshare namespaces or change
// its identity without touching the test process) and waits for it. The child
// dies with the test. True when the scenario returned true; a crash is told
// on stderr.
inline bool run_in_child(const std::function<bool()>& scenario) {
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    ::_exit(scenario() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (WIFSIGNALED(status)) std::fprintf(stderr, "child scenario ended by signal %d\n", WTERMSIG(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a scenario can run: a forked child is root, takes a network
// namespace of its own and, when `path` is given, may reach it with `mode`
// (access(2)).
inline bool can_unshare_network(const char* path = nullptr, int mode = F_OK) {
  return run_in_child([path, mode] {
    return ::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0 && (path == nullptr || ::access(path, mode) == 0);
  });
}

}  // namespace vc::testing
