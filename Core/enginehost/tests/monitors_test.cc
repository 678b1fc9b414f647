#include <chrono>
#include <fstream>
#include <filesystem>

#include <gtest/gtest.h>

#include "enginehost/memory_monitor.h"
#include "enginehost/traffic_monitor.h"
#include "support/system_log.h"
#include "testing/fake_clock.h"
#include "testing/manual_executor.h"

namespace vindle::enginehost {
namespace {

using Pressure = MemoryMonitor::Pressure;
using namespace std::chrono_literals;

struct FakeFootprint final : MemoryMonitor::FootprintSource {
  double mb = 10;
  MemoryMonitor::Usage read() override { return {mb, 100}; }
};

struct FakePressure final : MemoryMonitor::PressureSource {
  std::optional<Pressure> next;
  std::optional<Pressure> poll() override { return std::exchange(next, std::nullopt); }
};

class MemoryMonitorTest : public ::testing::Test {
 protected:
  MemoryMonitorTest() : executor_(clock_) { setSystemLogEnabled(false); }
  ~MemoryMonitorTest() override { setSystemLogEnabled(true); }

  void evaluate(double mb, std::string reason = "poll", std::optional<Pressure> p = std::nullopt) {
    footprint_->mb = mb;
    monitor_.evaluate(std::move(reason), p);
    executor_.runPending();
  }

  vindle::testing::FakeClock clock_;
  vindle::testing::ManualExecutor executor_;
  std::shared_ptr<FakeFootprint> footprint_ = std::make_shared<FakeFootprint>();
  std::shared_ptr<FakePressure> pressure_ = std::make_shared<FakePressure>();
  std::vector<std::pair<std::string, std::string>> lines_;
  std::vector<Pressure> shed_;
  int criticalCalls_ = 0;
  MemoryMonitor monitor_{executor_, footprint_, pressure_,
                         [this](std::string_view m, std::string_view l) { lines_.emplace_back(l, m); }};

  void SetUp() override {
    monitor_.onMemoryPressure = [this](Pressure p) { shed_.push_back(p); };
    monitor_.onCriticalMemory = [this] { ++criticalCalls_; };
  }
};

TEST_F(MemoryMonitorTest, ThresholdsAndHysteresis) {
  evaluate(43.0);
  EXPECT_EQ(shed_, std::vector<Pressure>{Pressure::warning});
  evaluate(44.9);  // not more than 2 MB above the last shed
  EXPECT_EQ(shed_.size(), 1u);
  evaluate(45.0);
  EXPECT_EQ(shed_.back(), Pressure::critical);
  EXPECT_EQ(criticalCalls_, 1);
  EXPECT_EQ(lines_.back().first, "ERROR");
  EXPECT_NE(lines_.back().second.find("[MEM] poll 45.00 MB of 50.0 MB budget (90%) \u2014 shedding (critical)"),
            std::string::npos);
  evaluate(38.0);  // below warning: no shedding, nothing re-armed
  evaluate(44.0);
  EXPECT_EQ(shed_.size(), 2u);
  evaluate(35.0);  // re-armed
  evaluate(41.0);
  EXPECT_EQ(shed_.size(), 3u);
  EXPECT_EQ(lines_.back().first, "WARNING");
}

// A footprint that stays above the critical level sheds once and says so
// once, not at every poll (the idle helper used to recycle every 2 s); the
// fall below the warning level is said once too.
TEST_F(MemoryMonitorTest, ASustainedLevelShedsAndLogsOnce) {
  for (int i = 0; i < 10; ++i) evaluate(48.0);
  EXPECT_EQ(shed_, std::vector<Pressure>{Pressure::critical});
  EXPECT_EQ(criticalCalls_, 1);
  size_t shedding = 0;
  for (const auto& [level, text] : lines_) shedding += text.find("shedding") != std::string::npos;
  EXPECT_EQ(shedding, 1u);
  evaluate(51.0);  // grew past the last shed: sheds again, the level unchanged is not said again
  EXPECT_EQ(shed_.size(), 2u);
  shedding = 0;
  for (const auto& [level, text] : lines_) shedding += text.find("shedding") != std::string::npos;
  EXPECT_EQ(shedding, 1u);
  evaluate(30.0);
  evaluate(30.0);
  size_t below = 0;
  for (const auto& [level, text] : lines_) below += text.find("below the warning level again") != std::string::npos;
  EXPECT_EQ(below, 1u);
}

TEST(MemoryLimitsFor, SizedFromRulesAndLoopsWithAFloor) {
  struct Row {
    const char* name;
    std::size_t rules;
    std::size_t engines;
    double budget;
  };
  for (const Row& row : {Row{"idle, one loop", 0, 1, 160.0}, Row{"idle, two loops", 0, 2, 160.0},
                         Row{"no loop counts as one", 0, 0, 160.0}, Row{"300k rules, two loops", 300000, 2, 729.9375},
                         Row{"1M rules, one loop", 1000000, 1, 1096.5625}}) {
    SCOPED_TRACE(row.name);
    auto limits = memoryLimitsFor(row.rules, row.engines);
    EXPECT_DOUBLE_EQ(limits.budgetMB, row.budget);
    EXPECT_DOUBLE_EQ(limits.criticalMB, row.budget * 0.9);
    EXPECT_DOUBLE_EQ(limits.warningMB, row.budget * 0.8);
    EXPECT_LT(limits.rearmMB, limits.warningMB);
  }
  // The idle helper (50 to 64 MB) is far from any level.
  EXPECT_GT(memoryLimitsFor(0, 2).warningMB, 64.0 * 1.5);
}

TEST_F(MemoryMonitorTest, PressureEventsShedBelowThresholds) {
  evaluate(20.0, "pressure-warning", Pressure::warning);
  evaluate(20.0, "pressure-critical", Pressure::critical);
  EXPECT_EQ(shed_, (std::vector<Pressure>{Pressure::warning, Pressure::critical}));
  EXPECT_NE(lines_[0].second.find("pressure-warning"), std::string::npos);
  EXPECT_NE(lines_[1].second.find("pressure-critical"), std::string::npos);
}

TEST_F(MemoryMonitorTest, CensusEveryFifthPollAndPollingTimer) {
  for (int i = 0; i < 4; ++i) evaluate(10.0);
  EXPECT_TRUE(lines_.empty());
  evaluate(10.0);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].second, "[MEM] footprint 10.00 MB / 50.0 MB budget (20%) \u00b7 ");

  lines_.clear();
  monitor_.censusProvider = [] { return std::string("conns=3"); };
  pressure_->next = Pressure::warning;
  monitor_.start(2.0);
  monitor_.start(2.0);  // no second timer
  executor_.runPending();
  EXPECT_EQ(shed_, std::vector<Pressure>{Pressure::warning});
  executor_.advance(8s);  // polls 2..5 plus the pressure evaluation
  ASSERT_FALSE(lines_.empty());
  size_t census = 0;
  for (const auto& [level, text] : lines_) census += text.find("conns=3") != std::string::npos;
  EXPECT_EQ(census, 1u);
  monitor_.stop();
  executor_.runPending();
  auto before = lines_.size();
  executor_.advance(20s);
  EXPECT_EQ(lines_.size(), before);
}

TEST(MemoryMonitorSources, ProcFootprintAndPSI) {
  auto usage = ProcFootprintSource().read();
  EXPECT_GT(usage.rssMB, 1.0);
  EXPECT_GE(usage.virtualMB, usage.rssMB);

  auto path = std::filesystem::temp_directory_path() / ("psi-" + std::to_string(::getpid()));
  auto write = [&](double some, double full) {
    std::ofstream(path) << "some avg10=" << some << " avg60=0.00 avg300=0.00 total=1\n"
                        << "full avg10=" << full << " avg60=0.00 avg300=0.00 total=1\n";
  };
  PSIPressureSource psi(path.string());
  write(0, 0);
  EXPECT_FALSE(psi.poll());
  write(15, 0);
  EXPECT_EQ(psi.poll(), Pressure::warning);
  EXPECT_FALSE(psi.poll());  // still warning: no new event
  write(30, 12);
  EXPECT_EQ(psi.poll(), Pressure::critical);
  std::filesystem::remove(path);
  EXPECT_FALSE(psi.poll());
}

TEST(LeakDetectorTest, AlarmFromTheFiftyFirstInstance) {
  std::vector<std::string> alarms;
  LeakDetector detector([&](const std::string& m) { alarms.push_back(m); });
  for (int i = 0; i < 50; ++i) detector.track("EngineRunner");
  EXPECT_TRUE(alarms.empty());
  detector.track("EngineRunner");
  detector.track("EngineRunner");
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0], "ALARM: Multiple active instances of EngineRunner detected (51). Potential leak!");
  detector.untrack("Other");
  EXPECT_EQ(detector.count("Other"), 0);
}

TEST(TrafficMonitorTest, TotalsSpeedsSamplesAndConnections) {
  vindle::testing::FakeClock clock;
  TrafficMonitor monitor(clock);
  auto fresh = monitor.snapshot();
  EXPECT_EQ(fresh.toJSON(), Json({{"txBytes", 0}, {"rxBytes", 0}, {"txSpeed", 0.0}, {"rxSpeed", 0.0},
                                  {"activeConnections", 0}}));
  monitor.recordEngineTotals(1000, 500);
  monitor.recordEngineTotals(1500, 800);
  monitor.recordEngineTotals(200, 100);  // the engine restarted
  auto first = monitor.currentSample();
  EXPECT_EQ(first.up, 1700);
  EXPECT_EQ(first.down, 900);
  auto second = monitor.currentSample();
  EXPECT_EQ(second.up, 0);

  clock.advance(2s);
  auto s1 = monitor.snapshot();
  EXPECT_EQ(s1.txBytes, 1700u);
  EXPECT_DOUBLE_EQ(s1.txSpeed, 850.0);
  monitor.recordEngineTotals(4200, 100);
  clock.advance(200ms);
  EXPECT_DOUBLE_EQ(monitor.snapshot().txSpeed, 850.0);  // within the 0.5 s window
  clock.advance(1800ms);
  EXPECT_DOUBLE_EQ(monitor.snapshot().txSpeed, 2000.0);

  std::int64_t engineConnections = 7;
  monitor.setConnectionCountSource([&]() -> std::optional<std::int64_t> { return engineConnections; });
  EXPECT_EQ(monitor.snapshot().activeConnections, 7);
  engineConnections = 3;
  EXPECT_EQ(monitor.currentSample().connectionCount, 3);
  EXPECT_EQ(connectionCountFromStats("conns=12 udp=3 mitm=0"), 12);
  EXPECT_EQ(connectionCountFromStats("udp=3 xconns=4"), std::nullopt);
}

}  // namespace
}  // namespace vindle::enginehost
