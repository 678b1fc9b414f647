#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vindle {

using Task = std::function<void()>;
using Duration = std::chrono::steady_clock::duration;
using TimerId = std::uint64_t;

// Something that runs tasks one after another. Services take an Executor& so tests
// can drive them with a ManualExecutor and a fake clock.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(Task task) = 0;
  // Runs `task` after `delay`; the id cancels it while it has not started.
  virtual TimerId postAfter(Duration delay, Task task) = 0;
  virtual void cancel(TimerId id) = 0;
};

// A serial queue with its own thread, labelled like
// "com.tassowe.vindleproxy.core.filelogger.io". Tasks run in the order posted;
// delayed tasks run in deadline order. The destructor drains tasks already due
// and drops pending timers. The thread starts with the first task or timer
// posted: a queue nothing uses costs no thread (a process makes many queues
// for services that may never run). It ends after a few idle seconds with
// no timer set, and the next work starts another: a thread of its own is
// not something to count on across idle spells.
class SerialQueue final : public Executor {
 public:
  static constexpr Duration kIdleThreadEnds = std::chrono::seconds(5);
  // `idleEnd`: how long the thread waits idle, with no timer set, before it ends.
  explicit SerialQueue(std::string label, Duration idleEnd = kIdleThreadEnds);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(Task task) override;
  TimerId postAfter(Duration delay, Task task) override;
  void cancel(TimerId id) override;

  // Runs `task` on the queue and waits for it. Called from the queue's own thread
  // it runs inline instead of deadlocking.
  void sync(const Task& task);
  // Waits until every task posted before this call has run.
  void drain() { sync([] {}); }

  bool isCurrent() const { return std::this_thread::get_id() == threadId_.load(std::memory_order_acquire); }
  const std::string& label() const { return label_; }

 private:
  void run();
  // Starts the thread if it has not started; called with mutex_ held.
  void startLocked();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<TimerId, Task>> timers_;
  TimerId nextId_ = 1;
  bool stopping_ = false;
  std::thread thread_;  // guarded by mutex_
  bool ended_ = false;  // thread_ ended idle and waits to be joined
  const Duration idleEnd_;
  std::atomic<std::thread::id> threadId_{};
};

// A repeating or one-shot timer on an executor, cancelled on destruction. After
// cancel() returns the callback is not started again; a callback already running
// on another thread finishes.
class Timer {
 public:
  explicit Timer(Executor& executor);
  ~Timer() { cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void startOnce(Duration delay, Task task);
  void startRepeating(Duration interval, Task task);
  void cancel();
  bool isActive() const;

 private:
  struct State;
  void start(Duration interval, bool repeating, Task task);
  static void arm(const std::shared_ptr<State>& state, std::uint64_t generation);

  std::shared_ptr<State> state_;
};

}  // namespace vindle
