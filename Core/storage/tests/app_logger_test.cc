#include "storage/app_logger.h"

#include <atomic>
#include <thread>
#include <vector>

#include "storage/file_logger.h"
#include "storage_fixture.h"

namespace vindle::storage {
namespace {

using AppLoggerTest = testing::StorageTest;

TEST_F(AppLoggerTest, InfoErrorAndFaultReachTheFileLogButDebugDoesNot) {
  AppLogger::debug("debug-line", AppLogger::lifecycle);
  AppLogger::info("info-line", AppLogger::vpn);
  AppLogger::error("error-line", AppLogger::network);
  AppLogger::fault("fault-line", AppLogger::storage);
  FileLogger::shared().flush();
  auto log = FileLogger::shared().logFileURL();
  ASSERT_TRUE(log);
  std::string text = read(*log);
  EXPECT_EQ(text.find("debug-line"), std::string::npos);
  EXPECT_NE(text.find("[INFO] info-line\n"), std::string::npos);
  EXPECT_NE(text.find("[ERROR] error-line\n"), std::string::npos);
  EXPECT_NE(text.find("[FAULT] fault-line\n"), std::string::npos);
}

TEST(AtomicBoolTest, ExactlyOneRacerWins) {
  for (int round = 0; round < 50; ++round) {
    AtomicBool flag(false);
    std::atomic<int> winners{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 4; ++i) {
      racers.emplace_back([&] {
        if (flag.compareExchange(false, true)) ++winners;
      });
    }
    for (auto& t : racers) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_TRUE(flag.value());
    EXPECT_TRUE(flag.exchange(false));
  }
}

}  // namespace
}  // namespace vindle::storage
