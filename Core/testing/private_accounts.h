#pragma once

// Account files of the test's own. A test that adds a group or a user other
// than a throwaway one (the machine's "vindleproxy" group, say) calls
// enterPrivateAccountFiles() first: the calling process moves into a mount
// namespace of its own where /etc is a copy of the machine's on a tmpfs, so
// groupadd, useradd and their removal change only the copy, and nothing is
// left on the machine however the test ends.
//
// A copy and not an overlay: the account tools' lock files that other tests'
// useradd make on the machine meanwhile would show through an overlay and
// make groupadd here give up. Lock files caught in the copy are dropped.
// System ids inside (useradd and groupadd --system) are drawn from a small
// range of the process's own, from 40000 up by its pid, so an account made
// inside does not share its id with one another test makes meanwhile, on
// the machine or in a private namespace of its own (a throwaway account's
// end kills every process of its uid).
//
// Call it before anything else in the process starts threads or joins a
// network namespace, and before the test makes network namespaces: those are
// then the private namespace's and go with the process.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vindle::testing {

// Empty on success, else why not (not root, no mount namespace).
inline std::string enterPrivateAccountFiles() {
  if (::geteuid() != 0) return "needs root";
  static bool entered = false;
  if (entered) return {};
  static std::string dir;
  char pattern[] = "/tmp/vindle-accounts-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return "cannot make a folder for the copy";
  dir = pattern;
  if (::unshare(CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNS) failed";
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make the mounts private";
  // The copy lives on a tmpfs of this namespace: the folder stays empty on
  // the machine and is removed when the process ends.
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) return "cannot mount a tmpfs for the copy";
  std::atexit([] {
    ::umount2("/etc", MNT_DETACH);
    ::umount2(dir.c_str(), MNT_DETACH);
    ::rmdir(dir.c_str());
  });
  auto run = [](const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  // Another test's useradd may add and rename its temporary files meanwhile:
  // those cp misses are of no use here, and what it caught of them goes.
  if (!run("cp -a /etc/. " + dir + "/ 2>/dev/null; rm -f " + dir + "/*.lock " + dir + "/*+; test -s " + dir +
           "/passwd && test -s " + dir + "/group && test -s " + dir + "/login.defs"))
    return "cannot copy /etc";
  if (::mount(dir.c_str(), "/etc", nullptr, MS_BIND | MS_REC, nullptr) != 0) return "cannot bind the copy over /etc";
  const unsigned low = 40000 + static_cast<unsigned>(::getpid() % 2500) * 8, high = low + 7;
  std::string defs;
  for (const char* key : {"SYS_UID_MIN", "SYS_GID_MIN"}) defs += std::string(key) + " " + std::to_string(low) + "\n";
  for (const char* key : {"SYS_UID_MAX", "SYS_GID_MAX"}) defs += std::string(key) + " " + std::to_string(high) + "\n";
  if (!run("sed -i -E '/^[[:space:]]*SYS_[UG]ID_(MIN|MAX)[[:space:]]/d' /etc/login.defs && printf '" + defs +
           "' >> /etc/login.defs"))
    return "cannot set the private id range";
  entered = true;
  return {};
}

}  // namespace vindle::testing
