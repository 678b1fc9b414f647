#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "model/cron_expression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const bool utc = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
  }();
  (void)utc;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = vindle::model::CronExpression::parse(text);
  if (auto* error = std::get_if<vindle::model::CronParseError>(&parsed)) {
    if (error->description().empty()) __builtin_trap();
    return 0;
  }
  const auto& e = std::get<vindle::model::CronExpression>(parsed);
  auto within = [](const auto& values, std::int64_t min, std::int64_t max) {
    return !values.empty() && *values.begin() >= min && *values.rbegin() <= max;
  };
  if (!within(e.seconds, 0, 59) || !within(e.minutes, 0, 59) || !within(e.hours, 0, 23) ||
      !within(e.daysOfMonth, 1, 31) || !within(e.months, 1, 12) || !within(e.daysOfWeek, 0, 6))
    __builtin_trap();
  auto after = std::chrono::system_clock::from_time_t(1735689600);  // 2025-01-01
  if (auto next = e.nextDate(after); next && *next <= after) __builtin_trap();
  return 0;
}
