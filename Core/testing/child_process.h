#pragma once

// Small helpers of the end-to-end tests that drive programs: run a shell
// command and take its output, read a file whole, wait for a condition,
// start a child whose output goes to a file (killed when the test dies), and
// run a piece of the test in a forked child and take what it reported.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vindle::testing {

// Runs `command` through the shell with stderr joined to stdout.
inline std::string shell(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int result = ::pclose(pipe);
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Polls `condition` every 100 ms until it holds or `limit` passes.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

struct SpawnOptions {
  bool append = false;                   // add to `output` rather than start it afresh
  mode_t mode = 0644;                    // of an `output` the child creates
  std::vector<std::string> environment;  // "NAME=value" entries set in the child
};

// Starts `argv` with stdout and stderr written to `output`.
inline pid_t spawnLogged(const std::vector<std::string>& argv, const std::filesystem::path& output,
                         const SpawnOptions& options = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC), options.mode);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    for (const auto& entry : options.environment) ::putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  return pid;
}

// How a child of runInChild ended and what it wrote to its report descriptor.
struct ChildReport {
  int exitCode = -1;  // -1 when it did not exit (a signal ended it, or it never started)
  std::string said;
};

// Runs `body` in a forked child, given the write end of a pipe to report on;
// the child ends with code 0 when `body` returns, or with the code `body`
// passes to _exit. Returns when the child has ended, with all it wrote.
inline ChildReport runInChild(const std::function<void(int report)>& body) {
  ChildReport outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.said = "no pipe for the child's report";
    return outcome;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) outcome.said.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (child < 0) {
    outcome.said = "fork failed";
  } else if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    outcome.exitCode = WEXITSTATUS(status);
  }
  return outcome;
}

}  // namespace vindle::testing
