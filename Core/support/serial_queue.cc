#include "support/serial_queue.h"

#include <pthread.h>

#include <future>

namespace vindle {

SerialQueue::SerialQueue(std::string label, Duration idleEnd) : label_(std::move(label)), idleEnd_(idleEnd) {}

void SerialQueue::startLocked() {
  if (stopping_) return;
  if (thread_.joinable()) {
    if (!ended_) return;
    // An idle thread that ended let go of mutex_ as its last step.
    thread_.join();
  }
  ended_ = false;
  // The thread's first step takes mutex_, held here until its id is stored.
  thread_ = std::thread([this] { run(); });
  threadId_.store(thread_.get_id(), std::memory_order_release);
  // Thread names are capped at 15 bytes; the tail of the label is the telling part.
  std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) {
    if (isCurrent()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void SerialQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    startLocked();
  }
  wake_.notify_one();
}

TimerId SerialQueue::postAfter(Duration delay, Task task) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    timers_.emplace(std::chrono::steady_clock::now() + delay, std::make_pair(id, std::move(task)));
    startLocked();
  }
  wake_.notify_one();
  return id;
}

void SerialQueue::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == id) {
      timers_.erase(it);
      return;
    }
  }
}

void SerialQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      tasks_.push_back(std::move(timers_.begin()->second.second));
      timers_.erase(timers_.begin());
    }
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (stopping_) {
      return;
    }
    if (timers_.empty()) {
      if (!wake_.wait_for(lock, idleEnd_, [this] { return !tasks_.empty() || !timers_.empty() || stopping_; })) {
        ended_ = true;
        threadId_.store(std::thread::id(), std::memory_order_release);
        return;
      }
    } else {
      // A copy: cancel() may erase the node while this thread waits.
      const auto deadline = timers_.begin()->first;
      wake_.wait_until(lock, deadline);
    }
  }
}

struct Timer::State {
  explicit State(Executor& e) : executor(e) {}
  Executor& executor;
  std::mutex mutex;
  Task task;
  Duration interval{};
  bool repeating = false;
  std::uint64_t generation = 0;
  TimerId pending = 0;
};

Timer::Timer(Executor& executor) : state_(std::make_shared<State>(executor)) {}

void Timer::startOnce(Duration delay, Task task) { start(delay, false, std::move(task)); }

void Timer::startRepeating(Duration interval, Task task) { start(interval, true, std::move(task)); }

void Timer::start(Duration interval, bool repeating, Task task) {
  std::lock_guard lock(state_->mutex);
  if (state_->pending != 0) state_->executor.cancel(state_->pending);
  state_->task = std::move(task);
  state_->repeating = repeating;
  state_->interval = interval;
  arm(state_, ++state_->generation);
}

void Timer::cancel() {
  std::lock_guard lock(state_->mutex);
  ++state_->generation;
  if (state_->pending != 0) {
    state_->executor.cancel(state_->pending);
    state_->pending = 0;
  }
}

bool Timer::isActive() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending != 0;
}

// Called with the state's mutex held.
void Timer::arm(const std::shared_ptr<State>& state, std::uint64_t generation) {
  std::weak_ptr<State> weak = state;
  state->pending = state->executor.postAfter(state->interval, [weak, generation] {
    auto s = weak.lock();
    if (!s) return;
    Task task;
    {
      std::lock_guard lock(s->mutex);
      if (generation != s->generation) return;  // cancelled or restarted meanwhile
      s->pending = 0;
      task = s->task;
      if (s->repeating) arm(s, generation);
    }
    task();
  });
}

}  // namespace vindle
