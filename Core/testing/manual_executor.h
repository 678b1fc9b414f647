#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "support/serial_queue.h"
#include "testing/fake_clock.h"

namespace vindle::testing {

// An executor driven by the test: posted tasks run on runPending(), delayed ones
// when advance() moves the fake clock past their deadline.
class ManualExecutor final : public Executor {
 public:
  explicit ManualExecutor(FakeClock& clock) : clock_(clock) {}

  void post(Task task) override {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
  }
  TimerId postAfter(Duration delay, Task task) override {
    std::lock_guard lock(mutex_);
    TimerId id = next_++;
    timers_.emplace(clock_.monotonic() + delay, std::make_pair(id, std::move(task)));
    return id;
  }
  void cancel(TimerId id) override {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.first == id) {
        timers_.erase(it);
        return;
      }
    }
  }

  // Runs ready tasks (and tasks they post) until none is left.
  size_t runPending() {
    size_t ran = 0;
    for (;;) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        auto now = clock_.monotonic();
        while (!timers_.empty() && timers_.begin()->first <= now) {
          ready_.push_back(std::move(timers_.begin()->second.second));
          timers_.erase(timers_.begin());
        }
        if (ready_.empty()) return ran;
        task = std::move(ready_.front());
        ready_.pop_front();
      }
      task();
      ++ran;
    }
  }

  // Advances the clock in steps so timers fire in deadline order.
  size_t advance(Duration d) {
    size_t ran = runPending();
    auto target = clock_.monotonic() + d;
    for (;;) {
      std::chrono::steady_clock::time_point next;
      {
        std::lock_guard lock(mutex_);
        if (timers_.empty() || timers_.begin()->first > target) break;
        next = timers_.begin()->first;
      }
      if (next > clock_.monotonic()) clock_.advance(next - clock_.monotonic());
      ran += runPending();
    }
    if (target > clock_.monotonic()) clock_.advance(target - clock_.monotonic());
    return ran + runPending();
  }

  size_t pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
  }

 private:
  FakeClock& clock_;
  mutable std::mutex mutex_;
  std::deque<Task> ready_;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<TimerId, Task>> timers_;
  TimerId next_ = 1;
};

}  // namespace vindle::testing
