#pragma once

// Cron schedules of scripts: five fields (minute hour day month weekday,
// seconds 0) or six (with seconds first). Numbers only, "," lists, "-"
// ranges, "/" steps and "*"; no names and no ? L W #. Firing times are
// wall-clock times of the system's time zone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace vindle::model {

struct CronParseError {
  enum class Kind { notAnInteger, badPeriod, outOfRange, fieldCount, emptyItem, multipleSlashes };
  Kind kind = Kind::fieldCount;
  std::string text;        // notAnInteger, badPeriod
  std::int64_t value = 0;  // outOfRange

  std::string description() const;
  friend bool operator==(const CronParseError&, const CronParseError&) = default;
};

struct CronExpression {
  using Values = std::set<std::int64_t>;
  using Time = std::chrono::system_clock::time_point;

  std::string expression;  // as given, not trimmed
  Values seconds, minutes, hours, daysOfMonth, months, daysOfWeek;  // weekday 0 is Sunday
  bool anyDayOfMonth = false;  // the day-of-month field is exactly "*"
  bool anyDayOfWeek = false;

  // The expression, or the first error in field order.
  static std::variant<CronExpression, CronParseError> parse(std::string_view text);
  static std::variant<Values, CronParseError> parseField(std::string_view text, std::int64_t min, std::int64_t max);

  // The first firing strictly after `after` in the system's time zone, within
  // the day of `after` and the 1829 days that follow; wall-clock times that do
  // not exist on a day (a spring-forward gap) are skipped.
  std::optional<Time> nextDate(Time after) const;

  friend bool operator==(const CronExpression&, const CronExpression&) = default;
};

}  // namespace vindle::model
