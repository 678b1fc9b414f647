#include "proxy_codec/login_throttle.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vc::localproxy::LoginThrottle;
using vc::localproxy::LoginThrottleLimits;
using namespace std::chrono_literals;

// One source's logins in order: when (ms after the start), whether the
// throttle lets it be checked, and (when checked) whether the password was
// right.
struct Step {
  int at_ms;
  bool allowed;
  bool right = false;
};

TEST(LoginThrottle, WrongAnswersWaitLongerAndAreCappedPerMinute) {
  struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"right answers are never held back", {{0, true, true}, {1, true, true}, {2, true, true}}},
      {"a wrong answer holds the next one back a second",
       {{0, true, false}, {500, false}, {999, false}, {1000, true, true}, {1001, true, true}}},
      {"the wait doubles with each wrong answer in a row",
       {{0, true, false}, {1000, true, false}, {2999, false}, {3000, true, false}, {6999, false}, {7000, true}}},
      {"a right answer ends the wait",
       {{0, true, false}, {1000, true, true}, {1001, true, false}, {2001, true}}},
      {"at most ten wrong answers a minute, the right one too waits for the next",
       {{0, true, false}, {1000, true, false}, {2000, true, false}, {3000, true, false}, {4000, true, false},
        {5000, true, false}, {6000, true, false}, {7000, true, false}, {8000, true, false}, {9000, true, false},
        {10000, false}, {59999, false}, {60000, true, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One second doubling, but no longer than a second here, except where
    // the case is about the doubling.
    LoginThrottleLimits limits;
    limits.max_delay = std::string(c.name).find("doubles") != std::string::npos ? 60000ms : 1000ms;
    LoginThrottle throttle(limits);
    const auto start = LoginThrottle::Clock::time_point{} + 1h;
    for (const auto& step : c.steps) {
      auto now = start + std::chrono::milliseconds(step.at_ms);
      EXPECT_EQ(throttle.allows("192.168.7.20", now), step.allowed) << "at " << step.at_ms;
      if (step.allowed) throttle.record("192.168.7.20", step.right, now);
      // Another address is never held back by this one.
      EXPECT_TRUE(throttle.allows("192.168.7.21", now));
    }
  }
}

TEST(LoginThrottle, RemembersABoundedNumberOfAddresses) {
  LoginThrottle throttle({.max_sources = 3});
  const auto now = LoginThrottle::Clock::time_point{} + 1h;
  for (int i = 0; i < 100; ++i) throttle.record("10.0.0." + std::to_string(i), false, now + std::chrono::milliseconds(i));
  // The latest are still held back; the stalest were forgotten.
  EXPECT_FALSE(throttle.allows("10.0.0.99", now + 100ms));
  EXPECT_TRUE(throttle.allows("10.0.0.0", now + 100ms));
}

}  // namespace
