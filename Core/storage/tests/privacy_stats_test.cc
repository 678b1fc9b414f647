#include "storage/privacy_stats.h"

#include "storage_fixture.h"
#include "testing/fake_clock.h"
#include "testing/file_size_cap.h"

namespace vindle::storage {
namespace {

using testing::SuiteStoreTest;

class PrivacyStatsTest : public SuiteStoreTest {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    SuiteStoreTest::SetUp();
    // 2026-12-15 12:00:00 UTC
    clock.setWall(Clock::WallTime(std::chrono::seconds(1797336000)));
    stats = std::make_unique<PrivacyStats>(*store, clock);
  }
  void TearDown() override {
    stats.reset();
    SuiteStoreTest::TearDown();
    ::unsetenv("TZ");
    ::tzset();
  }
  vindle::testing::FakeClock clock;
  std::unique_ptr<PrivacyStats> stats;
};

TEST_F(PrivacyStatsTest, FlushAddsToTodayAndPrunesOldDays) {
  write(shared() / "privacyStats.v1.json",
        R"({"days":{"2026-12-09":{"blocked":1,"dnsEncrypted":1,"dnsTotal":1},)"
        R"("2026-12-08":{"blocked":5,"dnsEncrypted":5,"dnsTotal":5},)"
        R"("2026-12-16":{"blocked":9,"dnsEncrypted":9,"dnsTotal":9},)"
        R"("15/12/2026":{"blocked":9,"dnsEncrypted":9,"dnsTotal":9}}})");
  // Nothing pending: nothing written, nothing pruned.
  stats->flush();
  EXPECT_EQ(stats->loadStore().size(), 4u);

  stats->recordBlocked();
  stats->recordDNSQuery(true);
  stats->recordDNSQuery(false);
  EXPECT_EQ(stats->snapshot(7).trackersBlocked, 1);  // not flushed yet
  stats->flush();
  stats->recordDNSQuery(true);
  stats->flush();
  auto days = stats->loadStore();
  EXPECT_EQ(days.size(), 2u);
  EXPECT_EQ(days.at("2026-12-15"), (PrivacyStats::DayCounts{1, 2, 3}));
  EXPECT_EQ(days.at("2026-12-09"), (PrivacyStats::DayCounts{1, 1, 1}));

  EXPECT_EQ(stats->snapshot(7), (PrivacyStatsSnapshot{2, 4, 3, 7}));
  EXPECT_EQ(stats->snapshot(0), (PrivacyStatsSnapshot{1, 3, 2, 0}));
}

TEST_F(PrivacyStatsTest, ResetClearsPendingAndStored) {
  stats->recordBlocked();
  stats->flush();
  stats->recordBlocked();
  stats->reset();
  stats->flush();
  EXPECT_EQ(stats->snapshot(7), PrivacyStatsSnapshot::empty);
}

// Counts the store cannot take stay pending and reach it with a later flush.
TEST_F(PrivacyStatsTest, AFlushTheStoreCannotTakeKeepsTheCounts) {
  stats->recordBlocked();
  stats->recordDNSQuery(true);
  {
    vindle::testing::FileSizeCap cap(16);
    EXPECT_FALSE(stats->flush());
  }
  EXPECT_TRUE(stats->loadStore().empty());
  stats->recordBlocked();
  EXPECT_TRUE(stats->flush());
  EXPECT_EQ(stats->loadStore().at("2026-12-15"), (PrivacyStats::DayCounts{2, 1, 1}));
}

TEST_F(PrivacyStatsTest, WhatTheHelperFlushesTheApplicationReads) {
  AppGroupStore other("group.test", std::nullopt, root() / "config" / "other.plist");
  PrivacyStats helper(other, clock);
  helper.recordBlocked();
  helper.flush();
  EXPECT_EQ(stats->snapshot(7).trackersBlocked, 1);
}

TEST(PrivacyStatsSnapshotTest, EncryptedPercent) {
  struct Case {
    std::int64_t encrypted, total, expected;
  };
  for (const auto& c : std::vector<Case>{{0, 0, 0}, {1, 3, 33}, {2, 3, 67}, {1, 8, 13}, {5, 5, 100}}) {
    EXPECT_EQ((PrivacyStatsSnapshot{0, c.total, c.encrypted, 7}.encryptedPercent()), c.expected)
        << c.encrypted << "/" << c.total;
  }
}

}  // namespace
}  // namespace vindle::storage
