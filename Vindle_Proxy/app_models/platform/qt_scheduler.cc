#include "app_models/platform/qt_scheduler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>

namespace vindle::app {

QtScheduler::QtScheduler() = default;

QtScheduler::~QtScheduler() {
  for (auto& [id, timer] : timers_) delete timer;
}

Scheduler::TimerId QtScheduler::after(int milliseconds, std::function<void()> task) {
  TimerId id = next_++;
  auto* timer = new QTimer(&context_);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, &context_, [this, id, task = std::move(task)] {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    found->second->deleteLater();
    timers_.erase(found);
    task();
  });
  timers_.emplace(id, timer);
  timer->start(std::max(0, milliseconds));
  return id;
}

void QtScheduler::cancel(TimerId id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  found->second->stop();
  found->second->deleteLater();
  timers_.erase(found);
}

QtMainExecutor::QtMainExecutor() { context_.moveToThread(QCoreApplication::instance()->thread()); }

QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(Task task) {
  QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

TimerId QtMainExecutor::postAfter(Duration delay, Task task) {
  TimerId id = next_++;
  {
    std::lock_guard guard(lock_);
    pending_.insert(id);
  }
  auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
  QMetaObject::invokeMethod(
      &context_,
      [this, id, milliseconds, task = std::move(task)]() mutable {
        QTimer::singleShot(static_cast<int>(std::max<long long>(0, milliseconds)), &context_,
                           [this, id, task = std::move(task)] {
                             if (takeTimer(id)) task();
                           });
      },
      Qt::QueuedConnection);
  return id;
}

bool QtMainExecutor::takeTimer(TimerId id) {
  std::lock_guard guard(lock_);
  return pending_.erase(id) == 1;
}

void QtMainExecutor::cancel(TimerId id) { takeTimer(id); }

}  // namespace vindle::app
