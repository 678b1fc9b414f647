#pragma once

// Account files of the test's own. A test that adds a group or a user other
// than a throwaway one (the machine's "vindleproxy" group, say) calls
// enterPrivateAccountFiles() first: the calling process moves into a mount
// namespace of its own where /etc is an overlay of the machine's
// (tests/lib/etc_overlay.sh), so groupadd, useradd and their removal change
// only the overlay, and nothing is left on the machine however the test ends.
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

// Empty on success, else why not (not root, no overlay support).
inline std::string enterPrivateAccountFiles(const std::string& overlayScript) {
  if (::geteuid() != 0) return "needs root";
  static bool entered = false;
  if (entered) return {};
  static std::string dir;
  char pattern[] = "/tmp/vindle-accounts-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return "cannot make a folder for the overlay";
  dir = pattern;
  if (::unshare(CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNS) failed";
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make the mounts private";
  // The overlay's own files go with the process, however the test ends
  // short of a crash.
  std::atexit([] {
    ::umount2("/etc", MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
  auto run = [](const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  // The account tools' lock files on the machine show through the overlay:
  // another test's useradd there would make groupadd here give up. A
  // whiteout for each keeps them out of sight (the overlay's own take their
  // place).
  std::string whiteouts = "mkdir -p " + dir + "/upper";
  for (const char* lock : {"passwd.lock", "shadow.lock", "group.lock", "gshadow.lock", "subuid.lock", "subgid.lock"})
    whiteouts += " && mknod " + dir + "/upper/" + lock + " c 0 0";
  if (!run(whiteouts)) return "cannot hide the machine's account locks";
  if (!run("sh '" + overlayScript + "' " + dir + "/upper " + dir + "/work")) return "the /etc overlay failed";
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
