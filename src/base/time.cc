/*
 * Converts between instants and calendar fields. Date turns fields into a day count and then into
 * Unix seconds less the offset, and FromUnix normalizes the nanoseconds and moves the count to the
 * year 1 epoch; Civil walks the same path backwards. Both directions rest on one pair of
 * day-number functions and on floor division, which keeps times before 1970 correct.
 */
#include "base/time.h"

#include <ctime>
#include <limits>

namespace brisdal {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// Seconds from 0001-01-01T00:00:00Z to 1970-01-01T00:00:00Z.
constexpr int64_t kUnixToInternal = 719'162 * kSecondsPerDay;

// Rounds towards negative infinity where C++ division truncates: FloorDiv(-1, 86400) is -1, so the
// second before the epoch falls on the day before, at second 86399.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm,
// exact for every int64 year we can meet).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, CivilTime& c) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing, so the last day of an era, 146096, gives 145999 / 365
  // = 399 and not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
}

}  // namespace

// month must be 1..12, as it indexes the table unchecked.
int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

Time Time::Now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return FromUnix(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

Time Time::FromUnix(int64_t sec, int64_t nsec) {
  sec += FloorDiv(nsec, kNanosPerSecond);
  // Leaves nsec in 0..999999999: -1 becomes 999999999 with one second borrowed above.
  nsec -= FloorDiv(nsec, kNanosPerSecond) * kNanosPerSecond;
  return Time(sec + kUnixToInternal, static_cast<int>(nsec), 0);
}

Time Time::Date(int64_t year, int month, int day, int hour, int minute, int second,
                int64_t nanosecond, int offset_seconds) {
  // Month 0 gives month0 -1, hence December of the year before.
  const int64_t month0 = month - 1;
  year += FloorDiv(month0, 12);
  const int m = static_cast<int>(month0 - FloorDiv(month0, 12) * 12) + 1;
  const int64_t days = DaysFromCivil(year, m, 1) + (day - 1);
  const int64_t local = days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  Time t = FromUnix(local - offset_seconds, nanosecond);
  t.offset_ = offset_seconds;
  return t;
}

int64_t Time::Unix() const { return sec_ - kUnixToInternal; }

CivilTime Time::Civil() const {
  const int64_t local = Unix() + offset_;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t secs = local - days * kSecondsPerDay;
  CivilTime c;
  CivilFromDays(days, c);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nsec_;
  return c;
}

Time Time::In(int offset_seconds) const { return Time(sec_, nsec_, offset_seconds); }

Time Time::Local() const {
  // The offset is read back from the calendar fields localtime_r gives, which is
  // portable where struct tm has no tm_gmtoff.
  const std::time_t unix = static_cast<std::time_t>(Unix());
  std::tm tm{};
  if (localtime_r(&unix, &tm) == nullptr) return UTC();
  // Reads the local fields as if they were UTC; their distance from the true Unix time is the
  // offset.
  const int64_t local = DaysFromCivil(int64_t{tm.tm_year} + 1900, tm.tm_mon + 1, tm.tm_mday) * kSecondsPerDay +
                        tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return In(static_cast<int>(local - Unix()));
}

Time Time::Add(std::chrono::nanoseconds d) const {
  // Only the sub-second remainder goes through the nanosecond carry, so the sum cannot overflow;
  // whole seconds are added afterwards.
  Time t = FromUnix(Unix(), int64_t{nsec_} + d.count() % kNanosPerSecond);
  t.sec_ += d.count() / kNanosPerSecond;
  t.offset_ = offset_;
  return t;
}

std::chrono::nanoseconds operator-(Time a, Time b) {
  using Nanos = std::chrono::nanoseconds;
  // The product needs 128 bits, since it can exceed int64 before it is clamped.
  const __int128 diff = static_cast<__int128>(a.sec_ - b.sec_) * kNanosPerSecond + (a.nsec_ - b.nsec_);
  if (diff > std::numeric_limits<Nanos::rep>::max()) return Nanos::max();
  if (diff < std::numeric_limits<Nanos::rep>::min()) return Nanos::min();
  return Nanos(static_cast<Nanos::rep>(diff));
}

}  // namespace brisdal
