#pragma once

// The real scheduler of the interface (Qt timers on the main thread), and the
// main-thread executor the VPN controller and its helper connection post to.

#include <QObject>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "app_models/shell/services.h"
#include "support/serial_queue.h"

namespace vindle::app {

class QtScheduler final : public Scheduler {
 public:
  QtScheduler();
  ~QtScheduler() override;
  TimerId after(int milliseconds, std::function<void()> task) override;
  void cancel(TimerId id) override;

 private:
  QObject context_;
  TimerId next_ = 1;
  std::unordered_map<TimerId, class QTimer*> timers_;
};

// Posts to the Qt main thread from any thread; timers can be cancelled from
// any thread while they have not started.
class QtMainExecutor final : public Executor {
 public:
  QtMainExecutor();
  ~QtMainExecutor() override;
  void post(Task task) override;
  TimerId postAfter(Duration delay, Task task) override;
  void cancel(TimerId id) override;

 private:
  bool takeTimer(TimerId id);

  QObject context_;
  std::mutex lock_;
  std::atomic<TimerId> next_{1};
  std::unordered_set<TimerId> pending_;
};

}  // namespace vindle::app
