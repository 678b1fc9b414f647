#pragma once

// A system account of the test's own ("vt<pid><n>", its own group), made with
// useradd and removed with userdel when the scope ends, whichever way the test
// ends. Only root can do this; `skipReason()` says why it could not.

#include <pwd.h>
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
    if (run("useradd --system --user-group --no-create-home --shell /usr/sbin/nologin " + name_ +
            " >/dev/null 2>&1") != 0) {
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
    if (created_) run("userdel " + name_ + " >/dev/null 2>&1; groupdel " + name_ + " >/dev/null 2>&1");
  }
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;

  bool ready() const { return ready_; }
  const std::string& skipReason() const { return reason_; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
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
