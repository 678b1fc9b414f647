#pragma once

#include <chrono>
#include <compare>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "support/clock.h"

namespace vindle {

// A point in time as stored records carry it: seconds since the reference date
// 2001-01-01T00:00:00Z as a double, so that values written in the reference-date
// form read back bit for bit.
class Date {
 public:
  static constexpr double kReferenceToUnix = 978307200.0;

  constexpr Date() = default;
  static constexpr Date fromReferenceSeconds(double s) { return Date(s); }
  static constexpr Date fromUnixSeconds(double s) { return Date(s - kReferenceToUnix); }
  static Date fromTimePoint(Clock::WallTime t);
  static Date now(const Clock& clock = systemClock()) { return fromTimePoint(clock.now()); }

  constexpr double referenceSeconds() const { return seconds_; }
  constexpr double unixSeconds() const { return seconds_ + kReferenceToUnix; }
  Clock::WallTime timePoint() const;

  Date addingSeconds(double s) const { return Date(seconds_ + s); }
  double secondsSince(Date other) const { return seconds_ - other.seconds_; }

  auto operator<=>(const Date&) const = default;

 private:
  constexpr explicit Date(double s) : seconds_(s) {}
  double seconds_ = 0;
};

// ISO 8601 in UTC with whole seconds: "2024-05-06T07:08:09Z". Fractions are cut.
std::string formatISO8601(Date date);
// With milliseconds: "2024-05-06T07:08:09.123Z".
std::string formatISO8601WithFraction(Date date);
// The same text appended to `out`; the date part of the last second formatted
// on this thread is reused, so lines logged in a burst format only their
// milliseconds.
void appendISO8601WithFraction(std::string& out, Date date);

// Parses "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+HH:MM"/"-HH:MM"/"+HHMM"
// offset. Fractional seconds are accepted only when `allowFraction` is set;
// the stored forms reject them.
std::optional<Date> parseISO8601(std::string_view text, bool allowFraction = false);

// `t` written with strftime's `format` in this machine's local time or in
// UTC; for short stamps (at most 63 bytes), empty when the text is longer.
enum class TimeZone { local, utc };
std::string formatTime(std::time_t t, const char* format, TimeZone zone);

}  // namespace vindle
