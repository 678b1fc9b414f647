// Runs the built vindleproxy as a user runs it, for the end-to-end verb
// tests: each run in a mount namespace of its own where /var/lib is the
// test's folder (so the default shared directory /var/lib/vindleproxy is the
// test's, never the machine's), optionally with the test's files laid over
// /etc (a read-only overlay), as an unprivileged user with a clean
// environment. Needs root to make the namespace and switch users.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vindle::verbtest {

constexpr uid_t kUser = 65534;  // nobody
constexpr gid_t kGroup = 65534;

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct VerbRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Whether this process may make a mount namespace (an old kernel or a
// confined container may not).
inline bool canMakeMountNamespace() {
  pid_t probe = ::fork();
  if (probe == 0) ::_exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(probe, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes the test's folder from the mkdtemp `pattern` into `root` (readable by
// all), with the folders `owned` below it belonging to the user the verbs run
// as. Skips where this process cannot run verbs: not root, or no mount
// namespace.
inline void makeVerbRoot(std::filesystem::path& root, std::string pattern, std::initializer_list<const char*> owned) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and a user switch";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  root = pattern;
  fs::permissions(root, fs::perms(0755));
  for (const char* d : owned) {
    fs::create_directories(root / d);
    ASSERT_EQ(::chown((root / d).c_str(), kUser, kGroup), 0);
  }
  if (!canMakeMountNamespace()) GTEST_SKIP() << "cannot make a mount namespace";
}

// Where and how a verb runs.
struct VerbPlace {
  std::string varlib;                     // bound over /var/lib
  std::string etc;                        // when set, laid over /etc
  std::string workdir;                    // when set, the working folder
  std::map<std::string, std::string> env; // the whole environment
};

// What the child needs, made before fork (the child only makes calls that
// are safe after fork in a process with threads).
class VerbLaunch {
 public:
  VerbLaunch(const std::string& binary, const std::vector<std::string>& args, VerbPlace place)
      : place_(std::move(place)) {
    strings_.push_back(binary);
    strings_.insert(strings_.end(), args.begin(), args.end());
    size_t argc = strings_.size();
    for (const auto& [k, v] : place_.env) strings_.push_back(k + "=" + v);
    for (size_t i = 0; i < strings_.size(); ++i) (i < argc ? argv_ : envp_).push_back(strings_[i].data());
    argv_.push_back(nullptr);
    envp_.push_back(nullptr);
    if (!place_.etc.empty()) overlay_ = "lowerdir=" + place_.etc + ":/etc";
  }

  // The child: the private mount namespace, the user's identity, then the
  // program. Exit codes 120 to 125 name the step that failed.
  [[noreturn]] void become(int in, int out, int err) const {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(120);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(121);
    if (::mount(place_.varlib.c_str(), "/var/lib", nullptr, MS_BIND, nullptr) != 0) ::_exit(122);
    if (!overlay_.empty() && ::mount("overlay", "/etc", "overlay", MS_RDONLY, overlay_.c_str()) != 0) ::_exit(125);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0) ::_exit(123);
    if (!place_.workdir.empty() && ::chdir(place_.workdir.c_str()) != 0) ::_exit(124);
    ::execve(argv_[0], argv_.data(), envp_.data());
    ::_exit(127);
  }

 private:
  VerbPlace place_;
  std::string overlay_;
  std::vector<std::string> strings_;
  std::vector<char*> argv_, envp_;
};

// Runs the verb to its end (killed after `limit`) with `input` on its
// standard input; its files stdin, stdout and stderr go in `scratch`.
inline VerbRun runVerb(const VerbLaunch& launch, const std::filesystem::path& scratch, const std::string& input,
                       std::chrono::seconds limit) {
  std::filesystem::path inPath = scratch / "stdin", outPath = scratch / "stdout", errPath = scratch / "stderr";
  std::ofstream(inPath, std::ios::trunc) << input;
  int in = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = ::fork();
  if (pid == 0) launch.become(in, out, err);
  ::close(in);
  ::close(out);
  ::close(err);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return VerbRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outPath), slurp(errPath)};
}

// Starts the verb and leaves it running, its output (both streams) in `log`.
inline pid_t startVerb(const VerbLaunch& launch, const std::filesystem::path& log) {
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = ::fork();
  if (pid == 0) launch.become(in, out, out);
  ::close(in);
  ::close(out);
  return pid;
}

}  // namespace vindle::verbtest
