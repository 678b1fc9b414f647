#include "model/cron_expression.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>
#include <vector>

#include "support/text.h"

namespace vindle::model {
namespace {

using Error = CronParseError;

// A decimal integer with an optional sign ("+" only when `allowMinus` is
// false); nothing on any other character or on overflow.
std::optional<std::int64_t> readInteger(std::string_view text, bool allowMinus = true) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (allowMinus && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                       : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
  return std::int64_t(magnitude);
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDay {
  std::int64_t year;
  unsigned month, day;
};
CivilDay civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// The local time of a wall-clock reading, or nothing when the reading does
// not exist that day (its hour does not read back).
std::optional<std::time_t> localTime(const CivilDay& day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(day.year - 1900);
  tm.tm_mon = static_cast<int>(day.month) - 1;
  tm.tm_mday = static_cast<int>(day.day);
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm back{};
  if (localtime_r(&t, &back) == nullptr || back.tm_hour != hour) return std::nullopt;
  return t;
}

}  // namespace

std::string CronParseError::description() const {
  switch (kind) {
    case Kind::notAnInteger:
      return "Unable to cast string to integer: " + text;
    case Kind::badPeriod:
      return "`" + text + "` is not a period";
    case Kind::outOfRange:
      return std::to_string(value) + " isn't allowed value";
    case Kind::fieldCount:
      return "Cron string should contain 5 or 6 parts separated by space";
    case Kind::emptyItem:
      return "Two commas one after another is a wrong expression";
    case Kind::multipleSlashes:
      break;
  }
  return "Should be only one slash in expression";
}

std::variant<CronExpression::Values, CronParseError> CronExpression::parseField(std::string_view text,
                                                                                  std::int64_t min,
                                                                                  std::int64_t max) {
  Values values;
  for (std::string_view item : ascii::split(text, ',')) {
    if (item.empty()) return Error{Error::Kind::emptyItem};
    auto parts = ascii::split(item, '/');
    if (parts.size() >= 3) return Error{Error::Kind::multipleSlashes};
    std::int64_t step = 1;
    const bool stepped = parts.size() == 2;
    if (stepped) {
      auto period = readInteger(parts[1]);
      if (!period || *period < 1) return Error{Error::Kind::badPeriod, std::string(parts[1])};
      step = *period;
    }
    std::string_view range = parts[0];
    std::int64_t start = 0, end = 0;
    if (range == "*") {
      start = min;
      end = max;
    } else if (std::size_t dash = range.find('-'); dash != std::string_view::npos) {
      auto first = readInteger(range.substr(0, dash));
      auto last = readInteger(range.substr(dash + 1));
      if (!first || !last) return Error{Error::Kind::notAnInteger, std::string(range)};
      start = *first;
      end = *last;
    } else {
      auto single = readInteger(range, false);
      if (!single) return Error{Error::Kind::notAnInteger, std::string(range)};
      start = *single;
      end = stepped ? max : *single;
    }
    if (start < min || start > max) return Error{Error::Kind::outOfRange, {}, start};
    if (end < min || end > max) return Error{Error::Kind::outOfRange, {}, end};
    if (end < start) return Error{Error::Kind::outOfRange, {}, start};
    for (std::int64_t v = start; v <= end;) {
      values.insert(v);
      if (v > std::numeric_limits<std::int64_t>::max() - step) break;
      v += step;
    }
  }
  return values;
}

std::variant<CronExpression, CronParseError> CronExpression::parse(std::string_view text) {
  std::vector<std::string_view> pieces = ascii::splitAtAnyOmittingEmpty(text, ascii::kWhitespace);
  if (pieces.size() == 5) pieces.insert(pieces.begin(), "0");
  if (pieces.size() != 6) return Error{Error::Kind::fieldCount};

  CronExpression out;
  out.expression = std::string(text);
  struct Field {
    Values* values;
    std::int64_t min, max;
  };
  const Field fields[] = {{&out.seconds, 0, 59},    {&out.minutes, 0, 59}, {&out.hours, 0, 23},
                          {&out.daysOfMonth, 1, 31}, {&out.months, 1, 12},  {&out.daysOfWeek, 0, 6}};
  for (std::size_t f = 0; f < 6; ++f) {
    auto read = parseField(pieces[f], fields[f].min, fields[f].max);
    if (auto* error = std::get_if<CronParseError>(&read)) return *error;
    *fields[f].values = std::move(std::get<Values>(read));
  }
  out.anyDayOfMonth = pieces[3] == "*";
  out.anyDayOfWeek = pieces[5] == "*";
  return out;
}

std::optional<CronExpression::Time> CronExpression::nextDate(Time after) const {
  const std::time_t afterSeconds = std::chrono::system_clock::to_time_t(after);
  std::tm start{};
  if (localtime_r(&afterSeconds, &start) == nullptr) return std::nullopt;
  std::int64_t day = daysFromCivil(start.tm_year + 1900, static_cast<unsigned>(start.tm_mon + 1),
                                   static_cast<unsigned>(start.tm_mday));
  // Readings more than two hours of wall clock before `after` on its own day
  // cannot lie after it, whatever the zone's shifts: they are not tried.
  const std::int64_t skipBelow = (start.tm_hour * 3600 + start.tm_min * 60 + start.tm_sec) - 7200;
  for (int n = 0; n < 1830; ++n, ++day) {
    const CivilDay civil = civilFromDays(day);
    if (!months.count(civil.month)) continue;
    const std::int64_t weekday = ((day % 7) + 11) % 7;  // 1970-01-01 was a Thursday (4)
    const bool d = daysOfMonth.count(civil.day) != 0;
    const bool w = daysOfWeek.count(weekday) != 0;
    const bool matches = anyDayOfMonth ? (anyDayOfWeek ? true : w) : (anyDayOfWeek ? d : (d || w));
    if (!matches) continue;
    for (std::int64_t h : hours) {
      for (std::int64_t m : minutes) {
        for (std::int64_t s : seconds) {
          if (n == 0 && h * 3600 + m * 60 + s < skipBelow) continue;
          auto t = localTime(civil, static_cast<int>(h), static_cast<int>(m), static_cast<int>(s));
          if (!t) continue;
          Time candidate = std::chrono::system_clock::from_time_t(*t);
          if (candidate > after) return candidate;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace vindle::model
