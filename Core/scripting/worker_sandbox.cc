#include "scripting/worker_sandbox.h"

#include <grp.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vindle::scripting {
namespace {

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Every file right the running kernel's Landlock knows.
std::uint64_t handledFileRights(int abi) {
  // By value: the system's header may predate the later rights.
  std::uint64_t rights = (1ull << 13) - 1;  // ABI 1: execute .. make_sym
  if (abi >= 2) rights |= 1ull << 13;       // refer
  if (abi >= 3) rights |= 1ull << 14;       // truncate
  if (abi >= 5) rights |= 1ull << 15;       // ioctl_dev
  return rights;
}

// The ruleset attribute as the newest kernels read it; older ones are given
// only the fields they know (the size says how many).
struct LandlockRuleset {
  std::uint64_t handledFiles = 0;
  std::uint64_t handledNetwork = 0;  // ABI 4: bind and connect of TCP ports
  std::uint64_t scoped = 0;          // ABI 6: abstract UNIX sockets, signals
};
constexpr std::uint64_t kNetworkBindTCP = 1ull << 0;
constexpr std::uint64_t kNetworkConnectTCP = 1ull << 1;
constexpr std::uint64_t kScopeAbstractUnix = 1ull << 0;
constexpr std::uint64_t kScopeSignal = 1ull << 1;
constexpr unsigned kRestrictAllThreads = 1u << 3;
// The kernel's fix that lets threads of one process signal each other
// inside a signal scope.
constexpr unsigned kCreateRulesetErrata = 1u << 1;
constexpr long kErratumSignalsBetweenThreads = 1l << 1;

// Applies a ruleset that handles every right and grants none: no file, no
// TCP port, no abstract socket or signal beyond the worker. False with errno
// set when the kernel refused.
bool restrictSelf(long abi) {
  auto apply = [&](bool signals, unsigned flags) -> long {
    LandlockRuleset attr;
    attr.handledFiles = handledFileRights(static_cast<int>(abi));
    std::size_t size = sizeof attr.handledFiles;
    if (abi >= 4) {
      attr.handledNetwork = kNetworkBindTCP | kNetworkConnectTCP;
      size = offsetof(LandlockRuleset, scoped);
    }
    if (abi >= 6) {
      attr.scoped = kScopeAbstractUnix | (signals ? kScopeSignal : 0);
      size = sizeof attr;
    }
    long ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, size, 0);
    if (ruleset < 0) return -1;
    long rc = ::syscall(SYS_landlock_restrict_self, ruleset, flags);
    int saved = errno;
    ::close(static_cast<int>(ruleset));
    errno = saved;
    return rc;
  };
  // All threads where the kernel can (the engine has helper threads by
  // now); the calling thread, which runs every script, otherwise.
  if (apply(true, kRestrictAllThreads) == 0) return true;
  if (errno != EINVAL) return false;
  // Only this thread enters the domain: a signal scope would then stop the
  // engine's own threads from signalling each other unless the kernel
  // exempts threads of one process.
  long errata = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetErrata);
  bool signals = errata > 0 && (errata & kErratumSignalsBetweenThreads) != 0;
  return apply(signals, 0) == 0;
}

std::string seccompFilter() {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) return "seccomp_init failed";
  // Every thread, the engine's helpers included.
  seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
  const auto refuse = SCMP_ACT_ERRNO(EPERM);
  int rc = 0;
  // Processes, other processes' memory, and every way to a new socket:
  // io_uring makes sockets and connects them without the socket calls.
  // What remains of the kernel's larger surfaces (namespaces, keys, BPF,
  // performance counters, page-fault handlers) the worker never uses.
  for (int call :
       {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(ptrace),
        SCMP_SYS(process_vm_writev), SCMP_SYS(process_vm_readv), SCMP_SYS(socket), SCMP_SYS(socketpair),
        SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register), SCMP_SYS(pidfd_getfd),
        SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(mount), SCMP_SYS(bpf), SCMP_SYS(perf_event_open),
        SCMP_SYS(userfaultfd), SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key)}) {
    rc |= seccomp_rule_add(ctx, refuse, call, 0);
  }
  // clone: threads only. clone3 hides its flags in memory: ENOSYS makes the
  // C library fall back to clone, where they can be checked.
  // (SCMP_A0 spelled out: the macro is a C compound literal.)
  const scmp_arg_cmp withoutThreadFlag{0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0};
  rc |= seccomp_rule_add(ctx, refuse, SCMP_SYS(clone), 1, withoutThreadFlag);
  rc |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  if (rc == 0) rc = seccomp_load(ctx);
  seccomp_release(ctx);
  return rc == 0 ? std::string() : std::string("seccomp filter: ") + std::strerror(-rc);
}

// VmData of this process, from /proc (readable until the sandbox is in).
unsigned long currentDataBytes() {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return 0;
  char line[256];
  unsigned long kib = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmData: %lu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib * 1024;
}

}  // namespace

std::string enterSandbox(const SandboxOptions& options, bool& landlocked) {
  landlocked = false;
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return failed("PR_SET_PDEATHSIG");
  if (::getppid() == 1) return "the parent is gone";
  if (::geteuid() == 0) {
    if (!options.uid || !options.gid || *options.uid == 0) return "refusing to run scripts as root";
    if (::setgroups(0, nullptr) != 0) return failed("setgroups");
    if (::setresgid(*options.gid, *options.gid, *options.gid) != 0) return failed("setresgid");
    if (::setresuid(*options.uid, *options.uid, *options.uid) != 0) return failed("setresuid");
    // The identity switch clears the death signal.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return failed("PR_SET_PDEATHSIG");
  }
  // The limit counts from what is mapped already: sanitizer builds reserve
  // their shadow memory up front.
  unsigned long limit = options.dataLimitBytes + currentDataBytes();
  rlimit data{limit, limit};
  if (::setrlimit(RLIMIT_DATA, &data) != 0) return failed("RLIMIT_DATA");
  rlimit core{0, 0};
  ::setrlimit(RLIMIT_CORE, &core);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failed("PR_SET_NO_NEW_PRIVS");

  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi > 0) {
    if (!restrictSelf(abi)) return failed("landlock");
    landlocked = true;
  }
  return seccompFilter();
}

}  // namespace vindle::scripting
