#include "support/date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vindle {
namespace {

TEST(Date, ReferenceAndUnixEpochs) {
  EXPECT_EQ(formatISO8601(Date::fromReferenceSeconds(0)), "2001-01-01T00:00:00Z");
  EXPECT_EQ(formatISO8601(Date::fromUnixSeconds(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatISO8601(Date::fromUnixSeconds(951782400)), "2000-02-29T00:00:00Z");
  EXPECT_EQ(formatISO8601(Date::fromUnixSeconds(-1)), "1969-12-31T23:59:59Z");
}

TEST(Date, WholeSecondsCutFractions) {
  Date d = Date::fromUnixSeconds(1700000000.999);
  EXPECT_EQ(formatISO8601(d), "2023-11-14T22:13:20Z");
  EXPECT_EQ(formatISO8601WithFraction(d), "2023-11-14T22:13:20.999Z");
}

// The appending form keeps the date part of the last second it formatted: in
// any order of calls (same second, the next one, back in time, the same
// fraction of another second) it writes what the plain form writes.
TEST(Date, AppendedStampsMatchTheFormattedOnes) {
  const struct {
    const char* name;
    double unix;
  } kCases[] = {
      {"first", 1700000000.123},
      {"same second, later", 1700000000.999},
      {"next second", 1700000001.0},
      {"same millis, other second", 1700000061.123},
      {"back in time", 1699999999.5},
      {"day and leap-day edge", 951782399.9995},
      {"before 1970", -0.001},
      {"epoch", 0.0},
      {"not a number", std::nan("")},
      {"far future", 253402300799.999},
  };
  for (const auto& c : kCases) {
    Date d = Date::fromUnixSeconds(c.unix);
    std::string appended = "x";
    appendISO8601WithFraction(appended, d);
    EXPECT_EQ(appended, "x" + formatISO8601WithFraction(d)) << c.name;
  }
}

TEST(Date, ParsesOffsetsAndRefusesFractionsByDefault) {
  EXPECT_EQ(parseISO8601("2023-11-14T22:13:20Z"), Date::fromUnixSeconds(1700000000));
  EXPECT_EQ(parseISO8601("2023-11-15T00:13:20+02:00"), Date::fromUnixSeconds(1700000000));
  EXPECT_EQ(parseISO8601("2023-11-14T21:13:20-0100"), Date::fromUnixSeconds(1700000000));
  EXPECT_EQ(parseISO8601("2023-11-14T22:13:20.5Z"), std::nullopt);
  EXPECT_EQ(parseISO8601("2023-11-14T22:13:20.5Z", true), Date::fromUnixSeconds(1700000000.5));
  for (const char* bad : {"", "2023-11-14", "2023-11-14T22:13:20", "2023-02-30T00:00:00Z", "2023-11-14T22:13:20Zjunk",
                          "2023-13-01T00:00:00Z", "2023-11-14 22:13:20Z", "2100-02-29T00:00:00Z"}) {
    EXPECT_EQ(parseISO8601(bad), std::nullopt) << bad;
  }
}

TEST(Date, RoundTripsWholeSeconds) {
  for (double s : {0.0, 1.0, 86399.0, 725760000.0, -978307200.0}) {
    Date d = Date::fromReferenceSeconds(s);
    EXPECT_EQ(parseISO8601(formatISO8601(d)), d);
  }
}

TEST(Date, FormatsStampsInUTC) {
  const std::time_t t = 1715000000;  // 2024-05-06T12:53:20Z
  EXPECT_EQ(formatTime(t, "%Y%m%dT%H%M%SZ", TimeZone::utc), "20240506T125320Z");
  EXPECT_EQ(formatTime(t, "%Y-%m-%d %H:%M:%S +0000", TimeZone::utc), "2024-05-06 12:53:20 +0000");
  EXPECT_EQ(formatTime(t, std::string(70, 'x').c_str(), TimeZone::utc), "");  // longer than a stamp
  EXPECT_EQ(formatTime(t, "%Y", TimeZone::local).size(), 4u);
}

}  // namespace
}  // namespace vindle
