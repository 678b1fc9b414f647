#pragma once

#include <QApplication>
#include <QTest>

#include <chrono>
#include <functional>

namespace vindle::testing {

// Waits for `condition` while the Qt event loop runs (answers of the helper
// and the stores come back through it).
inline bool settle(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QTest::qWait(50);
  }
  return condition();
}

}  // namespace vindle::testing
