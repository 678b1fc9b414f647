#include "support/locked_callback.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vindle {
namespace {

TEST(LockedCallback, CallsWhatWasSetLast) {
  std::vector<std::string> seen;
  LockedCallback<const std::string&> callback;
  struct Step {
    const char* name;
    bool set;        // set (or clear) before the call
    bool recording;  // set a recorder, else clear
    bool called;     // what the call reports
  } steps[] = {
      {"nothing set", false, false, false},
      {"set", true, true, true},
      {"still set", false, false, true},
      {"cleared", true, false, false},
  };
  for (const auto& step : steps) {
    if (step.set) {
      callback.set(step.recording ? LockedCallback<const std::string&>::Function(
                                        [&](const std::string& s) { seen.push_back(s); })
                                  : nullptr);
    }
    EXPECT_EQ(callback(step.name), step.called) << step.name;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"set", "still set"}));
}

// The lock is not held during the call: the callback may replace itself, and
// another thread may call or set meanwhile.
TEST(LockedCallback, TheCallbackMayReplaceItself) {
  LockedCallback<> callback;
  int first = 0, second = 0;
  callback.set([&] {
    ++first;
    std::thread([&] { callback.set([&] { ++second; }); }).join();
  });
  EXPECT_TRUE(callback());
  EXPECT_TRUE(callback());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace vindle
