// The crash handlers a program installs (vindlecore/crash_handlers.h). The
// descriptor they write to is the process's: a signal handler can reach no
// other state.
#include "vindlecore/crash_handlers.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "common/log.h"

namespace {

// Crash output goes to a descriptor opened before any crash can happen.
std::atomic<int> g_crash_fd{-1};

void write_str(int fd, const char* s) {
  size_t n = strlen(s);
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

// Formats a small non-negative number without the C library (signal-safe).
void write_num(int fd, long v) {
  char buf[24];
  int i = sizeof buf;
  buf[--i] = '\0';
  if (v < 0) v = 0;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && i > 0);
  write_str(fd, buf + i);
}

const char* crash_name(int sig) {
  switch (sig) {
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    default: return "UNKNOWN";
  }
}

void reraise(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

extern "C" void vc_crash_signal_handler(int sig) {
  int fd = g_crash_fd.load();
  if (fd >= 0) {
    write_str(fd, "[CRASH-SIGNAL] Caught ");
    write_str(fd, crash_name(sig));
    write_str(fd, " (");
    write_num(fd, sig);
    write_str(fd, ") — process will die\n");
    void* frames[64];
    int n = backtrace(frames, 64);
    write_str(fd, "[CRASH-STACK] frames=");
    write_num(fd, n);
    write_str(fd, "\n");
    backtrace_symbols_fd(frames, n, fd);
  }
  reraise(sig);
}

}  // namespace

extern "C" void vc_crash_handlers_install(void) {
  if (g_crash_fd.load() < 0) {
    int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    g_crash_fd.store(fd);
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now, not inside a handler
  }
  struct sigaction sa{};
  sa.sa_handler = vc_crash_signal_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) sigaction(sig, &sa, nullptr);
  vc_log(2, "[CRASH] Signal handlers installed (SEGV/BUS/ABRT/ILL/FPE)");
}
