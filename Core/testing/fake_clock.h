#pragma once

#include <mutex>

#include "support/clock.h"

namespace vindle::testing {

// A clock that moves only when a test advances it.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(WallTime start = WallTime(std::chrono::seconds(1700000000)))
      : wall_(start), mono_(MonoTime(std::chrono::hours(1))) {}

  WallTime now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  MonoTime monotonic() const override {
    std::lock_guard lock(mutex_);
    return mono_;
  }
  void advance(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    mono_ += d;
  }
  void setWall(WallTime t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
  }

 private:
  mutable std::mutex mutex_;
  WallTime wall_;
  MonoTime mono_;
};

}  // namespace vindle::testing
