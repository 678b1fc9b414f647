#pragma once

// Locks the script worker in before it reads its first run: another identity
// when it starts as root, no new privileges, death with its parent, a data
// limit, and two fences that each keep it off the network on their own:
// - Landlock with every right it knows handled and none granted: no file at
//   all; no TCP bind or connect (ABI 4); no abstract UNIX socket and no
//   signal to a process outside the worker (ABI 6). Older kernels get what
//   they know.
// - a seccomp filter that refuses execve, fork, clone of processes (threads
//   are allowed), ptrace, every call that makes a socket (socket,
//   socketpair, io_uring), descriptors taken from other processes, and the
//   namespace, key, BPF and perf calls.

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
