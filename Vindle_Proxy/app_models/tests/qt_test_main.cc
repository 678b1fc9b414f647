// One GoogleTest main that owns the QApplication of the application's tests;
// they run headless unless a platform is chosen.

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A private runtime folder when the session has none (build machines).
  std::string runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    char pattern[] = "/tmp/vindle-test-runtime.XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) {
      runtime = made;
      qputenv("XDG_RUNTIME_DIR", made);
    }
  }
  int result = 0;
  {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  if (!runtime.empty()) QDir(QString::fromStdString(runtime)).removeRecursively();
#ifdef VINDLE_LEAK_CHECK
  // Leaks are checked here, once everything of ours is gone, rather than at
  // exit: Qt's D-Bus thread ends while its global goes, and its thread data
  // is freed by that thread's exit handlers, which may not have run yet when
  // the exit-time check looks (it then reports Qt's thread data as lost).
  __lsan_do_leak_check();
#endif
  return result;
}
