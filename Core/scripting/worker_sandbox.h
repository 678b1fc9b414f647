#pragma once

// Locks the script worker in before it reads its first run: another identity
// when it starts as root, no new privileges, death with its parent, a data
// limit, no file access at all (an empty Landlock ruleset that handles every
// file right), and a seccomp filter that refuses execve, fork, clone of
// processes (threads are allowed), socket and ptrace.

#include <sys/types.h>

#include <optional>
#include <string>

namespace vindle::scripting {

struct SandboxOptions {
  std::optional<uid_t> uid;  // switched to when running as root
  std::optional<gid_t> gid;
  unsigned long dataLimitBytes = 512ul << 20;
};

// Empty on success, else what failed. Landlock missing from the kernel is
// not a failure: the worker then relies on seccomp and the identity.
std::string enterSandbox(const SandboxOptions& options, bool& landlocked);

}  // namespace vindle::scripting
