#include "enginehost/cron_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "testing/thread_names.h"

namespace vindle::enginehost {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

// A host that keeps every run open until the test completes it.
class HeldRuns final : public scripting::ScriptRunner {
 public:
  void run(const scripting::ScriptItemConfig& item, scripting::ScriptKind kind,
           const scripting::ScriptMessageData& message,
           std::function<void(scripting::ScriptOutcome)> completion) override {
    std::lock_guard lock(mutex_);
    items_.push_back(item);
    kinds_.push_back(kind);
    messages_.push_back(message);
    open_.push_back(std::move(completion));
    changed_.notify_all();
  }
  std::size_t runs() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  bool waitForRuns(std::size_t n, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return items_.size() >= n; });
  }
  void completeAll(scripting::ScriptOutcome outcome = {}) {
    std::vector<std::function<void(scripting::ScriptOutcome)>> open;
    {
      std::lock_guard lock(mutex_);
      open.swap(open_);
    }
    for (auto& c : open) c(outcome);
  }
  scripting::ScriptItemConfig item(std::size_t i) {
    std::lock_guard lock(mutex_);
    return items_.at(i);
  }
  scripting::ScriptMessageData message(std::size_t i) {
    std::lock_guard lock(mutex_);
    return messages_.at(i);
  }
  scripting::ScriptKind kind(std::size_t i) {
    std::lock_guard lock(mutex_);
    return kinds_.at(i);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<scripting::ScriptItemConfig> items_;
  std::vector<scripting::ScriptKind> kinds_;
  std::vector<scripting::ScriptMessageData> messages_;
  std::vector<std::function<void(scripting::ScriptOutcome)>> open_;
};

class Lines {
 public:
  CronScheduler::Log sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(std::string_view prefix) {
    auto lines = all();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A wall clock the test sets; it starts in 2030 so the real timer never
// reaches a deadline and only checkDue() serves them.
class SetClock {
 public:
  SetClock() : now_(std::chrono::system_clock::from_time_t(1893456000) + 500ms) {}  // 2030-01-01T00:00:00.5Z
  CronScheduler::Now source() {
    return [this] {
      std::lock_guard lock(mutex_);
      return now_;
    };
  }
  void set(Time t) {
    std::lock_guard lock(mutex_);
    now_ = t;
  }
  Time base() const { return std::chrono::system_clock::from_time_t(1893456000); }

 private:
  std::mutex mutex_;
  Time now_;
};

CronScriptConfig script(std::string name, std::string schedule, std::string path = "/s/a.js") {
  return {std::move(name), std::move(schedule), std::move(path), "arg", 7};
}

using vindle::testing::threadsNamed;

TEST(CronScheduler, ThreadStartsWithTheFirstScript) {
  Lines lines;
  SetClock clock;
  auto host = std::make_shared<HeldRuns>();
  {
    CronScheduler scheduler(host, lines.sink(), clock.source());
    // Nothing to schedule, cancel, count or serve: no thread.
    scheduler.schedule({});
    scheduler.cancelAll();
    scheduler.checkDue();
    EXPECT_EQ(scheduler.scheduledCount(), 0u);
    EXPECT_EQ(threadsNamed("cron.scheduler"), 0);
    scheduler.schedule({script("hourly", "0 * * * *")});
    EXPECT_EQ(threadsNamed("cron.scheduler"), 1);
    EXPECT_EQ(scheduler.scheduledCount(), 1u);
    // Once started, an empty list still clears what was scheduled.
    scheduler.schedule({});
    EXPECT_EQ(scheduler.scheduledCount(), 0u);
  }
  // One that never started ends without a thread to join.
  CronScheduler unused(host, lines.sink(), clock.source());
}

TEST(CronScheduler, SchedulingLogsAndCounts) {
  struct Case {
    const char* name;
    std::vector<CronScriptConfig> scripts;
    std::size_t armed;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty list logs nothing", {}, 0, {}},
      {"one valid, one invalid",
       {script("good", "*/5 * * * *"), script("bad", "MON * * * *")},
       1,
       {"[CRON] script has invalid cron expression: MON * * * * (bad)", "[CRON] 1 script(s) scheduled"}},
      {"same name, schedule and path share a timer",
       {script("twice", "0 * * * *"), script("twice", "0 * * * *")},
       1,
       {"[CRON] 1 script(s) scheduled"}},
      {"a schedule that never fires",
       {script("feb", "0 0 0 30 2 *")},
       0,
       {"[CRON] script has invalid cron expression: 0 0 0 30 2 * (feb)", "[CRON] 0 script(s) scheduled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines;
    SetClock clock;
    CronScheduler scheduler(std::make_shared<HeldRuns>(), lines.sink(), clock.source());
    scheduler.schedule({script("earlier", "* * * * * *")});
    scheduler.schedule(c.scripts);
    EXPECT_EQ(scheduler.scheduledCount(), c.armed);
    auto all = lines.all();
    all.erase(all.begin());  // the earlier list's line
    EXPECT_EQ(all, c.lines);
  }
}

// A scheduler on a clock the test sets, with one script due every second.
class TickingScheduler : public ::testing::Test {
 protected:
  TickingScheduler() { scheduler.schedule({script("tick", "* * * * * *")}); }
  Lines lines;
  SetClock clock;
  std::shared_ptr<HeldRuns> host = std::make_shared<HeldRuns>();
  CronScheduler scheduler{host, lines.sink(), clock.source()};
};

TEST_F(TickingScheduler, RunSkipsWhileBusyAndNeverServesASlotTwice) {
  // A wake before the slot (a clock stepped back) serves nothing.
  clock.set(clock.base() + 999ms);
  scheduler.checkDue();
  EXPECT_EQ(host->runs(), 0u);
  clock.set(clock.base() + 1s);
  scheduler.checkDue();
  scheduler.checkDue();
  EXPECT_EQ(host->runs(), 1u) << "the slot served once";
  clock.set(clock.base() + 2s);
  scheduler.checkDue();
  clock.set(clock.base() + 3s);
  scheduler.checkDue();
  EXPECT_EQ(host->runs(), 1u);
  EXPECT_EQ(lines.count("[CRON] script is not ready, skip cron: tick"), 2u);
  host->completeAll();
  scheduler.scheduledCount();  // the completion has come back
  clock.set(clock.base() + 4s);
  scheduler.checkDue();
  EXPECT_EQ(host->runs(), 2u);
  EXPECT_EQ(lines.count("[CRON] script run by scheduler: tick"), 2u);

  scripting::ScriptItemConfig item = host->item(0);
  EXPECT_EQ(item.name, "tick");
  EXPECT_EQ(item.type, scripting::ScriptKind::cron);
  EXPECT_EQ(item.scriptPath, "/s/a.js");
  EXPECT_EQ(item.argument, "arg");
  EXPECT_EQ(item.timeout, 7);
  EXPECT_EQ(item.maxSize, 131072);
  EXPECT_EQ(item.engine, "jsc");
  EXPECT_FALSE(item.requiresBody);
  EXPECT_EQ(host->kind(0), scripting::ScriptKind::cron);
  scripting::ScriptMessageData message = host->message(0);
  EXPECT_EQ(message.method, "GET");
  EXPECT_EQ(message.url, "");
  EXPECT_EQ(message.id.size(), 36u);
  EXPECT_NE(message.id, host->message(1).id);
}

TEST_F(TickingScheduler, ANewGenerationForgetsOldRuns) {
  clock.set(clock.base() + 1s);
  scheduler.checkDue();
  ASSERT_EQ(host->runs(), 1u);
  // Reloaded while the run is under way: the script may start again.
  scheduler.schedule({script("tick", "* * * * * *")});
  clock.set(clock.base() + 2s);
  scheduler.checkDue();
  EXPECT_EQ(host->runs(), 2u);
  // The old run's completion leaves the new run's slot taken.
  scripting::ScriptOutcome timedOut;
  timedOut.timedOut = true;
  host->completeAll(timedOut);
  EXPECT_EQ(lines.count("[CRON] script has timed out: tick"), 2u);
  scheduler.scheduledCount();
  // After a stop nothing starts, however far the clock goes.
  scheduler.cancelAll();
  EXPECT_EQ(scheduler.scheduledCount(), 0u);
  clock.set(clock.base() + 60s);
  scheduler.checkDue();
  EXPECT_EQ(host->runs(), 2u);
}

TEST(CronScheduler, RealTimerFiresEverySecond) {
  Lines lines;
  auto host = std::make_shared<HeldRuns>();
  CronScheduler scheduler(host, lines.sink());
  scheduler.schedule({script("real", "* * * * * *")});
  ASSERT_TRUE(host->waitForRuns(1));
  host->completeAll();
  ASSERT_TRUE(host->waitForRuns(2));
  scheduler.cancelAll();
}

}  // namespace
}  // namespace vindle::enginehost
