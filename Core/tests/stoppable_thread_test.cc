#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <atomic>

#include "support/stoppable_wait.h"
#include "support/unique_fd.h"

namespace vindle {
namespace {

// The body every case runs: a wait on a descriptor nobody writes, so only
// the stop ends it; `readable` says which end it saw, `ended` how many
// bodies returned.
struct Waits {
  UniqueFd quiet{::eventfd(0, EFD_CLOEXEC)};
  std::atomic<int> ended{0};
  std::atomic<bool> readable{true};

  auto body(const StoppableThread& worker) {
    return [this, &worker] {
      readable = waitReadableUnlessStopped(quiet.get(), worker.wakeFd());
      ++ended;
    };
  }
};

TEST(StoppableThread, StopEndsTheBlockedWaitAndJoins) {
  Waits waits;
  StoppableThread worker;
  ASSERT_FALSE(worker.start(waits.body(worker)));
  EXPECT_TRUE(worker.running());
  EXPECT_TRUE(worker.stop());
  // Joined: the body has returned, and through the stop.
  EXPECT_EQ(waits.ended.load(), 1);
  EXPECT_FALSE(waits.readable.load());
  EXPECT_FALSE(worker.running());
  EXPECT_FALSE(worker.stop());
}

TEST(StoppableThread, StartsAgainAfterAStop) {
  Waits waits;
  StoppableThread worker;
  for (int round = 0; round < 2; ++round) {
    ASSERT_FALSE(worker.start(waits.body(worker))) << round;
    EXPECT_TRUE(worker.stop()) << round;
  }
  EXPECT_EQ(waits.ended.load(), 2);
}

TEST(StoppableThread, ASecondStartWhileRunningIsRefusedAndTheFirstGoesOn) {
  Waits waits;
  StoppableThread worker;
  ASSERT_FALSE(worker.start(waits.body(worker)));
  const int wake = worker.wakeFd();
  std::atomic<bool> secondRan{false};
  EXPECT_EQ(worker.start([&] { secondRan = true; }), std::make_error_code(std::errc::device_or_resource_busy));
  EXPECT_EQ(worker.wakeFd(), wake);
  EXPECT_TRUE(worker.running());
  // The first thread still ends at the stop, through its own descriptor.
  EXPECT_TRUE(worker.stop());
  EXPECT_EQ(waits.ended.load(), 1);
  EXPECT_FALSE(waits.readable.load());
  EXPECT_FALSE(secondRan.load());
}

TEST(StoppableThread, GoingAwayStopsTheThread) {
  Waits waits;
  {
    StoppableThread worker;
    ASSERT_FALSE(worker.start(waits.body(worker)));
  }
  EXPECT_EQ(waits.ended.load(), 1);
  EXPECT_FALSE(waits.readable.load());
}

}  // namespace
}  // namespace vindle
