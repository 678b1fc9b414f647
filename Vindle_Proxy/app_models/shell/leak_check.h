#pragma once

// The leak check of sanitizer builds, run at the end of a Qt program's main
// instead of at exit: Qt's D-Bus thread ends while its global goes, and its
// thread data is freed by that thread's exit handlers, which may not have run
// yet when the exit-time check looks (it then reports Qt's thread data as
// lost, or its scan meets a thread that is ending and fails). The check
// stops every thread and reads its stack; a thread that ends meanwhile
// makes the check itself fail ("Tracer caught signal 11"), so it waits
// until the process's threads have stayed the same for a moment (threads
// of libraries that end a little after their owner is gone). Nothing in
// other builds.

#if defined(__SANITIZE_ADDRESS__)
#define VINDLE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VINDLE_LEAK_CHECK 1
#endif
#endif
#ifdef VINDLE_LEAK_CHECK
#include <dirent.h>
#include <sanitizer/lsan_interface.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#endif

namespace vindle::app {

#ifdef VINDLE_LEAK_CHECK
// The process's thread ids, sorted.
inline std::vector<long> threadIds() {
  std::vector<long> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.push_back(strtol(e->d_name, nullptr, 10));
    closedir(d);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}
#endif

// Runs the check once everything of the program's own is gone and its
// threads have stayed the same for 150 ms (2 s at most); the exit-time
// check is then skipped.
inline void checkLeaksNow() {
#ifdef VINDLE_LEAK_CHECK
  std::vector<long> seen = threadIds();
  for (int pass = 0, steady = 0; pass < 40 && steady < 3; ++pass) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<long> now = threadIds();
    steady = now == seen ? steady + 1 : 0;
    seen = std::move(now);
  }
  __lsan_do_leak_check();
#endif
}

}  // namespace vindle::app
