#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace vindle::tunnel::testing {

// Runs a shell command and returns its standard output.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  int result = ::pclose(pipe);
  if (status) *status = result;
  return output;
}

// A network namespace of the test's own ("vindle-test-<pid>-<n>"), entered by the
// calling thread for the scope's lifetime and deleted at the end, also when the
// test fails. Only root can do this; `skipReason()` says why it cannot.
class NetnsScope {
 public:
  NetnsScope() {
    static int counter = 0;
    name_ = "vindle-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    if (::geteuid() != 0) {
      reason_ = "needs root";
      return;
    }
    struct stat info {};
    if (::stat("/dev/net/tun", &info) != 0) {
      reason_ = "no /dev/net/tun";
      return;
    }
    int status = 0;
    runCommand("ip netns add " + name_, &status);
    if (status != 0) {
      reason_ = "ip netns add failed";
      return;
    }
    created_ = true;
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
      reason_ = "setns failed";
      if (target >= 0) ::close(target);
      return;
    }
    ::close(target);
    entered_ = true;
    runCommand("ip link set lo up");
  }
  ~NetnsScope() {
    if (entered_) ::setns(original_, CLONE_NEWNET);
    if (original_ >= 0) ::close(original_);
    if (created_) runCommand("ip netns del " + name_);
  }
  NetnsScope(const NetnsScope&) = delete;
  NetnsScope& operator=(const NetnsScope&) = delete;

  bool ready() const { return entered_; }
  const std::string& skipReason() const { return reason_; }
  const std::string& name() const { return name_; }
  // Runs `command` inside the namespace (a fresh process, so no thread state matters).
  std::string exec(const std::string& command) const { return runCommand("ip netns exec " + name_ + " " + command); }

 private:
  std::string name_;
  std::string reason_;
  bool created_ = false;
  bool entered_ = false;
  int original_ = -1;
};

}  // namespace vindle::tunnel::testing
