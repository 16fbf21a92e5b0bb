/*
 * Pins the Time value: an instant with nanoseconds, plus a UTC offset that shapes the civil fields
 * but takes no part in comparison. The tests run from the zero value through building from fields
 * and reading them back to arithmetic, saturation and month lengths. Expected Unix seconds are
 * written out as numbers, so that an error shared by building and reading back cannot hide.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace brisdal {
namespace {

using namespace std::chrono_literals;

TEST(Time, ZeroTimeIsYearOneUtc) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.OffsetSeconds(), 0);
  const CivilTime c = zero.Civil();
  EXPECT_EQ(c.year, 1);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
  // Unix seconds count from 1970, so the zero value lies far below 0, and FromUnix(0) is an
  // ordinary time.
  EXPECT_EQ(zero.Unix(), -62135596800);
  EXPECT_TRUE(zero.In(3600).IsZero());
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_FALSE((zero + 1ns).IsZero());
}

TEST(Time, CivilFieldsRoundTrip) {
  struct Case {
    int64_t year;
    int month, day, hour, minute, second, nanos, offset;
    // Seconds in UTC, after the offset is taken off: 2030-01-01 03:00 at +3 h gives 1893456000,
    // which is midnight UTC.
    int64_t unix;
  } cases[] = {
      {1970, 1, 1, 0, 0, 0, 0, 0, 0},
      {2025, 3, 7, 14, 5, 9, 42'000'000, 0, 1741356309},
      {2030, 1, 1, 3, 0, 0, 0, 3 * 3600, 1893456000},
      {2000, 2, 29, 23, 59, 59, 999'999'999, -(5 * 3600 + 30 * 60), 951888599},
      {1969, 12, 31, 23, 59, 59, 0, 0, -1},
      {9999, 12, 31, 23, 59, 59, 0, 0, 253402300799},
      {0, 1, 1, 0, 0, 0, 0, 0, -62167219200},
  };
  for (const auto& c : cases) {
    const Time t = Time::Date(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanos, c.offset);
    EXPECT_EQ(t.Unix(), c.unix) << c.year;
    EXPECT_EQ(t.OffsetSeconds(), c.offset);
    const CivilTime got = t.Civil();
    EXPECT_EQ(got.year, c.year);
    EXPECT_EQ(got.month, c.month);
    EXPECT_EQ(got.day, c.day);
    EXPECT_EQ(got.hour, c.hour);
    EXPECT_EQ(got.minute, c.minute);
    EXPECT_EQ(got.second, c.second);
    EXPECT_EQ(got.nanosecond, c.nanos);
  }
}

TEST(Time, DateCarriesOverflowingFields) {
  EXPECT_EQ(Time::Date(2024, 13, 1, 0, 0, 0, 0), Time::Date(2025, 1, 1, 0, 0, 0, 0));
  // Day 0 of March is the last day of February, the 29th in 2024. In the same way month 13 is the
  // next January, and -1 ns borrows through all fields up to the year.
  EXPECT_EQ(Time::Date(2024, 3, 0, 0, 0, 0, 0), Time::Date(2024, 2, 29, 0, 0, 0, 0));
  EXPECT_EQ(Time::Date(2024, 1, 1, 0, 0, 0, -1), Time::Date(2023, 12, 31, 23, 59, 59, 999'999'999));
}

TEST(Time, ComparisonIsByInstant) {
  const Time utc = Time::Date(2030, 1, 1, 0, 0, 0, 0);
  const Time plus3 = Time::Date(2030, 1, 1, 3, 0, 0, 0, 3 * 3600);
  EXPECT_EQ(utc, plus3);
  EXPECT_EQ(plus3.UTC().OffsetSeconds(), 0);
  EXPECT_EQ(plus3.UTC().Civil().hour, 0);
  EXPECT_LT(utc, utc + 1ns);
  EXPECT_GT(utc, utc - 1ns);
  EXPECT_LT(Time(), utc);
}

TEST(Time, ArithmeticKeepsOffsetAndCarries) {
  const Time t = Time::Date(2025, 12, 31, 23, 59, 59, 999'999'999, 3600);
  const Time later = t + 1ns;
  EXPECT_EQ(later.OffsetSeconds(), 3600);
  EXPECT_EQ(later.Civil().year, 2026);
  EXPECT_EQ(later.Nanosecond(), 0);
  EXPECT_EQ(later - t, 1ns);
  EXPECT_EQ(t - later, -1ns);
  EXPECT_EQ((t - 1500ms).Nanosecond(), 499'999'999);
  EXPECT_EQ(t + 24h - t, std::chrono::nanoseconds(24h));
  // Seconds round down, not towards zero: -1 s plus 0.5 s is -0.5 s, and Unix() stays -1. Likewise
  // 0 s minus 1 ns is second -1 with 999999999 ns, so the nanosecond part does not go negative.
  EXPECT_EQ(Time::FromUnix(-1, 500'000'000).Unix(), -1);
  EXPECT_EQ(Time::FromUnix(0, -1).Nanosecond(), 999'999'999);
}

TEST(Time, DifferenceSaturates) {
  const Time now = Time::Now();
  // A 64-bit count of nanoseconds spans about 292 years either way, so two thousand years are
  // clamped to the end that matches the sign.
  EXPECT_EQ(now - Time(), std::chrono::nanoseconds::max());
  EXPECT_EQ(Time() - now, std::chrono::nanoseconds::min());
}

TEST(Time, NowIsUtcAndRecent) {
  const Time now = Time::Now();
  EXPECT_EQ(now.OffsetSeconds(), 0);
  // Needs a machine clock set to 2021 or later.
  EXPECT_GT(now.Civil().year, 2020);
}

TEST(Time, DaysInMonthFollowsGregorianLeapYears) {
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
}

}  // namespace
}  // namespace brisdal
