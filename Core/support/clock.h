#pragma once

#include <chrono>

namespace vindle {

// Time source for code whose behaviour depends on the time of day or on elapsed
// time. Production code uses systemClock(); tests inject a FakeClock.
class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using MonoTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  virtual MonoTime monotonic() const = 0;
};

Clock& systemClock();

}  // namespace vindle
