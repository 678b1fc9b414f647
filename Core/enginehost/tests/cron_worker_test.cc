// Cron scripts end to end: the scheduler on the real clock hands runs to the
// script host, which runs them in the sandboxed worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "enginehost/cron_scheduler.h"
#include "scripting/script_host.h"
#include "scripting/script_store.h"
#include "testing/test_directory.h"

namespace vindle::enginehost {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CronWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir_.c_str(), 0755);
    scripting::ScriptHostOptions options;
    options.workerPath = VINDLE_SCRIPTD;
    options.store = &store_;
    options.log = [this](std::string_view line, std::string_view) { add(line); };
    host_ = std::make_shared<scripting::ScriptHost>(std::move(options));
    scheduler_ = std::make_unique<CronScheduler>(host_, [this](std::string_view line) { add(line); });
  }
  void TearDown() override {
    scheduler_.reset();
    host_.reset();
  }
  std::string script(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0644);
    return path.string();
  }
  void add(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::size_t count(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  template <typename Pred>
  bool waitFor(Pred pred, std::chrono::seconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  vindle::testing::TempDirectory temp_{"vindle-cron-worker"};
  const fs::path dir_ = temp_.path();
  scripting::ScriptPersistentStore store_{nullptr};
  std::shared_ptr<scripting::ScriptHost> host_;
  std::unique_ptr<CronScheduler> scheduler_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(CronWorkerTest, EverySecondWritesTheStore) {
  scheduler_->schedule({{"stamp", "* * * * * *",
                         script("stamp.js", "$store.write(String(Date.now()), 'last'); $done();"), "", 5}});
  EXPECT_EQ(count("[CRON] 1 script(s) scheduled"), 1u);
  ASSERT_TRUE(waitFor([&] { return store_.read("last").has_value(); }));
  std::string first = *store_.read("last");
  ASSERT_TRUE(waitFor([&] { return store_.read("last") != first; })) << "the next second runs it again";
  EXPECT_GE(count("[CRON] script run by scheduler: stamp"), 2u);
}

TEST_F(CronWorkerTest, ALongRunSkipsTheFiringsDuringIt) {
  // Each run counts itself in the store; the first notes the count as it
  // ends, so a firing during it shows however late this test looks.
  scheduler_->schedule(
      {{"long", "* * * * * *",
        script("long.js",
               "$store.write(String(Number($store.read('runs') || 0) + 1), 'runs');"
               "setTimeout(function () {"
               "  if (!$store.read('ended')) $store.write($store.read('runs'), 'runsAtEnd');"
               "  $store.write('x', 'ended'); $done(); }, 3500);"),
        "", 10}});
  ASSERT_TRUE(waitFor([&] { return store_.read("ended").has_value(); }));
  EXPECT_EQ(store_.read("runsAtEnd"), std::optional<std::string>("1"));
  EXPECT_GE(count("[CRON] script is not ready, skip cron: long"), 2u);
  ASSERT_TRUE(waitFor([&] { return count("[CRON] script run by scheduler: long") == 2; }))
      << "runs again after it has completed";
}

}  // namespace
}  // namespace vindle::enginehost
