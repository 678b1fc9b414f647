#include "support/date.h"

#include <cmath>
#include <cstdio>

namespace vindle {

Date Date::fromTimePoint(Clock::WallTime t) {
  using namespace std::chrono;
  double unix = duration_cast<duration<double>>(t.time_since_epoch()).count();
  return fromUnixSeconds(unix);
}

Clock::WallTime Date::timePoint() const {
  using namespace std::chrono;
  return Clock::WallTime(duration_cast<Clock::WallTime::duration>(duration<double>(unixSeconds())));
}

namespace {
// Days since 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's algorithm).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// A date's whole seconds since 1970 and its milliseconds (cut, not rounded).
struct SplitDate {
  long long seconds;
  int millis;
};

SplitDate splitDate(Date date) {
  double unix = date.unixSeconds();
  if (!std::isfinite(unix)) unix = 0;
  double whole = std::floor(unix);
  int millis = static_cast<int>(std::floor((unix - whole) * 1000.0));
  return {static_cast<long long>(whole), millis > 999 ? 999 : millis};
}

// "YYYY-MM-DDTHH:MM:SS" of whole seconds since 1970; returns its length.
int formatSeconds(long long secs, char (&buf)[64]) {
  long long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  long long rem = secs - days * 86400;
  long long y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  int h = static_cast<int>(rem / 3600), mi = static_cast<int>(rem % 3600 / 60), s = static_cast<int>(rem % 60);
  return std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", y, m, d, h, mi, s);
}

void appendMillis(std::string& out, int millis) {
  const char text[] = {'.', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                       static_cast<char>('0' + millis % 10), 'Z'};
  out.append(text, sizeof text);
}

std::string formatWith(Date date, bool fraction) {
  SplitDate split = splitDate(date);
  char buf[64];
  std::string out(buf, static_cast<size_t>(formatSeconds(split.seconds, buf)));
  if (fraction) appendMillis(out, split.millis);
  else out += 'Z';
  return out;
}

bool digits(std::string_view t, size_t pos, size_t n, int& out) {
  if (pos + n > t.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = t[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}
}  // namespace

std::string formatISO8601(Date date) { return formatWith(date, false); }

std::string formatISO8601WithFraction(Date date) { return formatWith(date, true); }

void appendISO8601WithFraction(std::string& out, Date date) {
  // Lines logged within one second share its text: only the milliseconds are
  // formatted again.
  thread_local long long cachedSeconds = 0;
  thread_local int cachedLength = -1;
  thread_local char cached[64];
  SplitDate split = splitDate(date);
  if (cachedLength < 0 || split.seconds != cachedSeconds) {
    cachedLength = formatSeconds(split.seconds, cached);
    cachedSeconds = split.seconds;
  }
  out.append(cached, static_cast<size_t>(cachedLength));
  appendMillis(out, split.millis);
}

std::string formatTime(std::time_t t, const char* format, TimeZone zone) {
  std::tm tm{};
  if (zone == TimeZone::utc)
    ::gmtime_r(&t, &tm);
  else
    ::localtime_r(&t, &tm);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, format, &tm);
  return std::string(text, n);
}

std::optional<Date> parseISO8601(std::string_view t, bool allowFraction) {
  int y, mo, d, h, mi, s;
  if (!digits(t, 0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' ||
      !digits(t, 8, 2, d) || t[10] != 'T' || !digits(t, 11, 2, h) || t[13] != ':' || !digits(t, 14, 2, mi) ||
      t[16] != ':' || !digits(t, 17, 2, s)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > kDays[mo - 1]) return std::nullopt;
  if (mo == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return std::nullopt;
  size_t pos = 19;
  double fraction = 0;
  if (pos < t.size() && t[pos] == '.') {
    if (!allowFraction) return std::nullopt;
    ++pos;
    size_t start = pos;
    double scale = 0.1;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      fraction += (t[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= t.size()) return std::nullopt;
  int offset = 0;
  if (t[pos] == 'Z') {
    ++pos;
  } else if (t[pos] == '+' || t[pos] == '-') {
    int sign = t[pos] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(t, pos + 1, 2, oh)) return std::nullopt;
    size_t p = pos + 3;
    if (p < t.size() && t[p] == ':') ++p;
    if (!digits(t, p, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
    pos = p + 2;
  } else {
    return std::nullopt;
  }
  if (pos != t.size()) return std::nullopt;
  long long days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  double unix = static_cast<double>(days * 86400 + h * 3600 + mi * 60 + s - offset) + fraction;
  return Date::fromUnixSeconds(unix);
}

}  // namespace vindle
