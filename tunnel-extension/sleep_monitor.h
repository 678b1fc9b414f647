#pragma once

#include <functional>
#include <system_error>
#include <thread>

#include "support/stoppable_wait.h"
#include "support/unique_fd.h"

namespace vindle::tunnel {

// Follows logind's PrepareForSleep signal on the system bus. While it runs it
// holds a "delay" sleep inhibitor, released once the sleep handler has run
// and taken again after the wake, so the handler finishes before the machine
// sleeps.
class SleepMonitor {
 public:
  SleepMonitor() = default;
  ~SleepMonitor();
  SleepMonitor(const SleepMonitor&) = delete;
  SleepMonitor& operator=(const SleepMonitor&) = delete;

  // `onSleep(true)` before sleep, `onSleep(false)` after the wake. Fails
  // (without a thread) when there is no system bus or no logind.
  std::error_code start(std::function<void(bool sleeping)> onSleep);
  void stop();

 private:
  void run();

  std::function<void(bool)> onSleep_;
  void* bus_ = nullptr;  // sd_bus*
  StoppableThread worker_;
};

}  // namespace vindle::tunnel
