#include "support/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "testing/manual_executor.h"
#include "testing/thread_names.h"

namespace vindle {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInOrderOnOneThread) {
  SerialQueue queue("com.tassowe.vindleproxy.test");
  std::vector<int> order;
  std::thread::id worker;
  for (int i = 0; i < 100; ++i) {
    queue.post([&, i] {
      if (i == 0) worker = std::this_thread::get_id();
      EXPECT_EQ(std::this_thread::get_id(), worker);
      order.push_back(i);
    });
  }
  queue.drain();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, SyncFromOwnThreadRunsInline) {
  SerialQueue queue("q");
  std::promise<bool> done;
  queue.post([&] {
    bool ran = false;
    queue.sync([&] { ran = true; });
    done.set_value(ran);
  });
  EXPECT_TRUE(done.get_future().get());
}

TEST(SerialQueue, DelayedTasksRunInDeadlineOrderAndCancel) {
  SerialQueue queue("q");
  std::vector<int> order;
  std::promise<void> done;
  queue.postAfter(30ms, [&] { order.push_back(3); done.set_value(); });
  TimerId cancelled = queue.postAfter(5ms, [&] { order.push_back(99); });
  queue.postAfter(10ms, [&] { order.push_back(2); });
  queue.post([&] { order.push_back(1); });
  queue.cancel(cancelled);
  done.get_future().wait();
  queue.drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

using vindle::testing::threadsNamed;

// A queue starts its thread with its first task or timer, and only one.
TEST(SerialQueue, ThreadStartsWithFirstWork) {
  for (bool timer : {false, true}) {
    SCOPED_TRACE(timer ? "timer first" : "task first");
    // A name of its own each round: a joined thread may linger in /proc a moment.
    const std::string name = timer ? "lazy.queue.tmr" : "lazy.queue.tsk";
    {
      SerialQueue queue(name);
      EXPECT_EQ(threadsNamed(name), 0);
      EXPECT_FALSE(queue.isCurrent());
      std::promise<bool> ran;
      if (timer) {
        queue.postAfter(1ms, [&] { ran.set_value(queue.isCurrent()); });
      } else {
        queue.post([&] { ran.set_value(queue.isCurrent()); });
      }
      EXPECT_TRUE(ran.get_future().get());
      queue.post([] {});
      queue.drain();
      EXPECT_EQ(threadsNamed(name), 1);
    }
  }
  // A queue nothing used ends without a thread to join.
  SerialQueue unused("lazy.queue.chk");
}

// True once no thread of this process is named `name`, waiting at most 10 s.
bool threadEnds(const std::string& name) {
  for (auto limit = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < limit;) {
    if (threadsNamed(name) == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Set by a task on the thread that ran it (thread ids are reused, marks not).
thread_local bool markedThread = false;

// An idle thread ends; the next work runs on a new one, as the queue's own.
TEST(SerialQueue, IdleThreadEndsAndWorkStartsAnother) {
  const std::string name = "idle.queue.end";
  SerialQueue queue(name, 20ms);
  queue.sync([] { markedThread = true; });
  EXPECT_TRUE(threadEnds(name));
  EXPECT_FALSE(queue.isCurrent());
  std::promise<std::pair<bool, bool>> ran;
  queue.post([&] { ran.set_value({markedThread, queue.isCurrent()}); });
  auto [marked, current] = ran.get_future().get();
  EXPECT_FALSE(marked) << "ran on the thread that had ended";
  EXPECT_TRUE(current);
  // A timer on a queue whose thread came and went still fires.
  std::promise<void> fired;
  queue.postAfter(100ms, [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Timer, RepeatsUntilCancelledOnFakeClock) {
  testing::FakeClock clock;
  testing::ManualExecutor executor(clock);
  int fired = 0;
  Timer timer(executor);
  timer.startRepeating(1s, [&] { ++fired; });
  executor.advance(3500ms);
  EXPECT_EQ(fired, 3);
  timer.cancel();
  executor.advance(5s);
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(executor.pendingTimers(), 0u);
}

TEST(Timer, RestartDebounces) {
  testing::FakeClock clock;
  testing::ManualExecutor executor(clock);
  int fired = 0;
  Timer timer(executor);
  for (int i = 0; i < 5; ++i) {
    timer.startOnce(1500ms, [&] { ++fired; });
    executor.advance(200ms);
  }
  EXPECT_EQ(fired, 0);
  // The last restart happened at 800 ms, so the task is due at 2300 ms.
  executor.advance(1299ms);
  EXPECT_EQ(fired, 0);
  executor.advance(1ms);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.isActive());
}

TEST(Timer, DestroyedTimerNeverFires) {
  SerialQueue queue("q");
  std::atomic<int> fired{0};
  {
    Timer timer(queue);
    timer.startOnce(20ms, [&] { ++fired; });
  }
  std::this_thread::sleep_for(60ms);
  queue.drain();
  EXPECT_EQ(fired.load(), 0);
}

}  // namespace
}  // namespace vindle
