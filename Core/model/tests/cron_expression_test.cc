#include "model/cron_expression.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vindle::model {
namespace {

using Values = CronExpression::Values;
using Kind = CronParseError::Kind;

CronExpression parsed(std::string_view text) {
  auto out = CronExpression::parse(text);
  if (auto* e = std::get_if<CronParseError>(&out)) ADD_FAILURE() << text << ": " << e->description();
  return std::get_if<CronExpression>(&out) ? std::get<CronExpression>(out) : CronExpression{};
}

TEST(CronExpression, Fields) {
  struct Case {
    const char* text;
    Values seconds, minutes;
    bool anyDay, anyWeekday;
  };
  const Values all60 = [] {
    Values v;
    for (int i = 0; i < 60; ++i) v.insert(i);
    return v;
  }();
  const Case cases[] = {
      {"*/15 * * * *", {0}, {0, 15, 30, 45}, true, true},
      {"0 0 9 * * 1-5", {0}, {0}, true, false},
      {"0 0 0 13 * 5", {0}, {0}, false, false},
      {"0 0 0 */1 * 1", {0}, {0}, false, false},
      {"5/20 * * * * *", {5, 25, 45}, all60, true, true},
      {"10-20/5 * * * * *", {10, 15, 20}, all60, true, true},
      {"1,1,2 * * * * *", {1, 2}, all60, true, true},
      {"+7 * * * * *", {7}, all60, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CronExpression e = parsed(c.text);
    EXPECT_EQ(e.seconds, c.seconds);
    EXPECT_EQ(e.minutes, c.minutes);
    EXPECT_EQ(e.anyDayOfMonth, c.anyDay);
    EXPECT_EQ(e.anyDayOfWeek, c.anyWeekday);
    EXPECT_EQ(e.expression, c.text);
  }
  EXPECT_EQ(parsed("0 0 9 * * 1-5").daysOfWeek, (Values{1, 2, 3, 4, 5}));
  EXPECT_EQ(parsed("0 0 0 */1 * 1").daysOfMonth.size(), 31u);
}

TEST(CronExpression, BlanksSeparateNothing) {
  CronExpression plain = parsed("*/15 * * * *");
  for (const char* text : {"  */15 * * * *", "*/15 * * * *  ", "*/15  *\t* * *", "\t*/15 * *\n* *"}) {
    SCOPED_TRACE(text);
    CronExpression spaced = parsed(text);
    EXPECT_NE(spaced, plain) << "the text is kept as given";
    spaced.expression = plain.expression;
    EXPECT_EQ(spaced, plain);
  }
}

TEST(CronExpression, Errors) {
  struct Case {
    const char* text;
    CronParseError error;
    const char* description;
  };
  const Case cases[] = {
      {"* * * *", {Kind::fieldCount}, "Cron string should contain 5 or 6 parts separated by space"},
      {"* * * * * * *", {Kind::fieldCount}, nullptr},
      {"", {Kind::fieldCount}, nullptr},
      {"1,,2 * * * *", {Kind::emptyItem}, "Two commas one after another is a wrong expression"},
      {"1, * * * *", {Kind::emptyItem}, nullptr},
      {",1 * * * *", {Kind::emptyItem}, nullptr},
      {"*/5/2 * * * *", {Kind::multipleSlashes}, "Should be only one slash in expression"},
      {"*/0 * * * *", {Kind::badPeriod, "0"}, "`0` is not a period"},
      {"*/x * * * *", {Kind::badPeriod, "x"}, "`x` is not a period"},
      {"*/ * * * *", {Kind::badPeriod, ""}, nullptr},
      {"*/-1 * * * *", {Kind::badPeriod, "-1"}, nullptr},
      {"x/0 * * * *", {Kind::badPeriod, "0"}, nullptr},
      {"60 * * * *", {Kind::outOfRange, {}, 60}, "60 isn't allowed value"},
      {"0 0 0 * * 7", {Kind::outOfRange, {}, 7}, nullptr},
      {"0 0 0 0 * *", {Kind::outOfRange, {}, 0}, nullptr},
      {"5-3 * * * *", {Kind::outOfRange, {}, 5}, nullptr},
      {"1--3 * * * *", {Kind::outOfRange, {}, -3}, nullptr},
      {"MON * * * *", {Kind::notAnInteger, "MON"}, "Unable to cast string to integer: MON"},
      {"? * * * *", {Kind::notAnInteger, "?"}, nullptr},
      {"L * * * *", {Kind::notAnInteger, "L"}, nullptr},
      {"-5 * * * *", {Kind::notAnInteger, "-5"}, nullptr},
      {"1- * * * *", {Kind::notAnInteger, "1-"}, nullptr},
      {"1-x * * * *", {Kind::notAnInteger, "1-x"}, nullptr},
      {"99999999999999999999 * * * *", {Kind::notAnInteger, "99999999999999999999"}, nullptr},
      {"0 0 0 1W * *", {Kind::notAnInteger, "1W"}, nullptr},
      {"0 0 0 * * 5#2", {Kind::notAnInteger, "5#2"}, nullptr},
      // The first failing field wins: minutes before days of month.
      {"0 x 0 99 * *", {Kind::notAnInteger, "x"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = CronExpression::parse(c.text);
    ASSERT_TRUE(std::holds_alternative<CronParseError>(out));
    const auto& error = std::get<CronParseError>(out);
    EXPECT_EQ(error, c.error) << error.description();
    if (c.description) {
      EXPECT_EQ(error.description(), c.description);
    }
  }
}

// Runs the body in a named time zone and puts the process's zone back.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  static CronExpression::Time local(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  }
  std::optional<std::string> saved_;
};

TEST_F(ZoneTest, NextFirings) {
  useZone("Europe/Berlin");
  struct Case {
    const char* name;
    const char* text;
    CronExpression::Time after;
    std::optional<CronExpression::Time> next;
  };
  const Case cases[] = {
      {"never the given moment", "0 0 12 * * *", local(2025, 6, 2, 12, 0, 0), local(2025, 6, 3, 12, 0, 0)},
      {"spring-forward gap skipped", "0 30 2 * * *", local(2025, 3, 30, 0, 0, 0), local(2025, 3, 31, 2, 30, 0)},
      {"weekdays only (Friday to Monday)", "0 0 9 * * 1-5", local(2025, 6, 6, 10, 0, 0),
       local(2025, 6, 9, 9, 0, 0)},
      {"13th or Friday: the Friday first", "0 0 0 13 * 5", local(2025, 6, 10, 1, 0, 0), local(2025, 6, 13, 0, 0, 0)},
      {"13th or Friday: the 13th first", "0 0 0 13 * 5", local(2025, 5, 10, 1, 0, 0), local(2025, 5, 13, 0, 0, 0)},
      {"*/1 day restricts yet allows every day", "0 0 0 */1 * 1", local(2025, 6, 4, 1, 0, 0),
       local(2025, 6, 5, 0, 0, 0)},
      {"five fields fire at second 0", "*/15 * * * *", local(2025, 6, 2, 10, 14, 59), local(2025, 6, 2, 10, 15, 0)},
      {"seconds field", "5/20 * * * * *", local(2025, 6, 2, 10, 0, 6), local(2025, 6, 2, 10, 0, 25)},
      {"year end", "0 0 0 1 1 *", local(2025, 12, 31, 23, 0, 0), local(2026, 1, 1, 0, 0, 0)},
      {"leap day", "0 0 0 29 2 *", local(2025, 3, 1, 0, 0, 0), local(2028, 2, 29, 0, 0, 0)},
      {"30 February never", "0 0 0 30 2 *", local(2025, 1, 1, 0, 0, 0), std::nullopt},
      {"31 April never", "0 0 0 31 4 *", local(2025, 1, 1, 0, 0, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto next = parsed(c.text).nextDate(c.after);
    ASSERT_EQ(next.has_value(), c.next.has_value());
    if (next) {
      std::time_t got = std::chrono::system_clock::to_time_t(*next);
      std::time_t want = std::chrono::system_clock::to_time_t(*c.next);
      EXPECT_EQ(got, want) << std::ctime(&got);
    }
  }
}

TEST_F(ZoneTest, FallBackHourFiresOnce) {
  useZone("Europe/Berlin");
  // 2025-10-26: 03:00 CEST goes back to 02:00 CET.
  auto e = parsed("0 30 2 * * *");
  auto first = e.nextDate(local(2025, 10, 26, 0, 0, 0));
  ASSERT_TRUE(first);
  auto second = e.nextDate(*first);
  ASSERT_TRUE(second);
  EXPECT_GE(*second - *first, std::chrono::hours(23));
}

}  // namespace
}  // namespace vindle::model
