#pragma once

// The leak check of sanitizer builds, run at the end of a Qt program's main
// instead of at exit: Qt's D-Bus thread ends while its global goes, and its
// thread data is freed by that thread's exit handlers, which may not have run
// yet when the exit-time check looks (it then reports Qt's thread data as
// lost, or its scan meets a thread that is ending and fails). Nothing in
// other builds.

#if defined(__SANITIZE_ADDRESS__)
#define VINDLE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VINDLE_LEAK_CHECK 1
#endif
#endif
#ifdef VINDLE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace vindle::app {

// Runs the check once everything of the program's own is gone; the
// exit-time check is then skipped.
inline void checkLeaksNow() {
#ifdef VINDLE_LEAK_CHECK
  __lsan_do_leak_check();
#endif
}

}  // namespace vindle::app
