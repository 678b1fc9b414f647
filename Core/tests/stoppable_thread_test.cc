#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <atomic>

#include "support/stoppable_wait.h"
#include "support/unique_fd.h"

namespace vindle {
namespace {

// The body every case runs: a wait on a descriptor nobody writes, so only
// the stop ends it; `readable` says which end it saw.
auto waitForTheStop(const UniqueFd& quiet, const StoppableThread& worker, std::atomic<int>& ended,
                    std::atomic<bool>& readable) {
  return [&] {
    readable = waitReadableUnlessStopped(quiet.get(), worker.wakeFd());
    ++ended;
  };
}

TEST(StoppableThread, StopEndsTheBlockedWaitAndJoins) {
  UniqueFd quiet(::eventfd(0, EFD_CLOEXEC));
  StoppableThread worker;
  std::atomic<int> ended{0};
  std::atomic<bool> readable{true};
  ASSERT_FALSE(worker.start(waitForTheStop(quiet, worker, ended, readable)));
  EXPECT_TRUE(worker.running());
  EXPECT_TRUE(worker.stop());
  // Joined: the body has returned, and through the stop.
  EXPECT_EQ(ended.load(), 1);
  EXPECT_FALSE(readable.load());
  EXPECT_FALSE(worker.running());
  EXPECT_FALSE(worker.stop());
}

TEST(StoppableThread, StartsAgainAfterAStop) {
  UniqueFd quiet(::eventfd(0, EFD_CLOEXEC));
  StoppableThread worker;
  std::atomic<int> ended{0};
  std::atomic<bool> readable{true};
  for (int round = 0; round < 2; ++round) {
    ASSERT_FALSE(worker.start(waitForTheStop(quiet, worker, ended, readable))) << round;
    EXPECT_TRUE(worker.stop()) << round;
  }
  EXPECT_EQ(ended.load(), 2);
}

TEST(StoppableThread, ASecondStartWhileRunningIsRefusedAndTheFirstGoesOn) {
  UniqueFd quiet(::eventfd(0, EFD_CLOEXEC));
  StoppableThread worker;
  std::atomic<int> ended{0};
  std::atomic<bool> readable{true};
  ASSERT_FALSE(worker.start(waitForTheStop(quiet, worker, ended, readable)));
  const int wake = worker.wakeFd();
  std::atomic<bool> secondRan{false};
  EXPECT_EQ(worker.start([&] { secondRan = true; }), std::make_error_code(std::errc::device_or_resource_busy));
  EXPECT_EQ(worker.wakeFd(), wake);
  EXPECT_TRUE(worker.running());
  // The first thread still ends at the stop, through its own descriptor.
  EXPECT_TRUE(worker.stop());
  EXPECT_EQ(ended.load(), 1);
  EXPECT_FALSE(readable.load());
  EXPECT_FALSE(secondRan.load());
}

TEST(StoppableThread, GoingAwayStopsTheThread) {
  UniqueFd quiet(::eventfd(0, EFD_CLOEXEC));
  std::atomic<int> ended{0};
  std::atomic<bool> readable{true};
  {
    StoppableThread worker;
    ASSERT_FALSE(worker.start(waitForTheStop(quiet, worker, ended, readable)));
  }
  EXPECT_EQ(ended.load(), 1);
  EXPECT_FALSE(readable.load());
}

}  // namespace
}  // namespace vindle
