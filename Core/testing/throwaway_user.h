#pragma once

// A system account of the test's own ("vt<pid><n>", its own group), made with
// useradd and removed with userdel when the scope ends, whichever way the test
// ends. Only root can do this; `skipReason()` says why it could not.

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vindle::testing {

class ThrowawayUser {
 public:
  ThrowawayUser() {
    static int counter = 0;
    name_ = "vt" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    if (::geteuid() != 0) {
      reason_ = "needs root";
      return;
    }
    // Tests that run side by side add and remove accounts at the same time;
    // useradd gives up when another one holds the account files' lock.
    int added = -1;
    for (int attempt = 0; attempt < 10 && added != 0; ++attempt) {
      if (attempt > 0) ::usleep(500000);
      added = run("useradd --system --user-group --no-create-home --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1");
    }
    if (added != 0) {
      reason_ = "useradd failed";
      return;
    }
    created_ = true;
    passwd* entry = ::getpwnam(name_.c_str());
    if (!entry) {
      reason_ = "the new user cannot be looked up";
      return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    ready_ = true;
  }
  ~ThrowawayUser() {
    removeAccount();
  }
  // Switches the calling (forked) process to the account for good, and ties
  // its life to its parent's: the parent-death signal does not survive the
  // switch, so it is set again after it.
  bool become() const {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) return false;
    pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    return ::getppid() == parent;
  }
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;

  bool ready() const { return ready_; }
  const std::string& skipReason() const { return reason_; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  void removeAccount() {
    if (!created_) return;
    // Whatever still runs as the account (a helper switched to it, a test's
    // child) would keep userdel from removing it.
    if (ready_) {
      run("pkill -KILL -U " + std::to_string(uid_) + " >/dev/null 2>&1");
      for (int i = 0; i < 50 && run("pgrep -U " + std::to_string(uid_) + " >/dev/null 2>&1") == 0; ++i) ::usleep(100000);
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (attempt > 0) ::usleep(500000);
      run("userdel " + name_ + " >/dev/null 2>&1; groupdel " + name_ + " >/dev/null 2>&1");
      if (!::getpwnam(name_.c_str()) && !::getgrnam(name_.c_str())) break;
    }
  }

  static int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string name_;
  std::string reason_;
  bool created_ = false;
  bool ready_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace vindle::testing
