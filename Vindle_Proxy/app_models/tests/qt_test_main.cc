// One GoogleTest main that owns the QApplication of the application's tests;
// they run headless unless a platform is chosen.

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app_models/shell/leak_check.h"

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
  vindle::app::checkLeaksNow();
  return result;
}
