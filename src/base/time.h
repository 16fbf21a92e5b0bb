// A point in time with nanosecond precision and the zone offset it was given in.
//
// Time keeps the instant and, separately, the offset from UTC that its calendar
// fields are shown in (0 is UTC). Comparison and arithmetic look at the instant only:
// 10:00+03:00 == 07:00Z. The zero time, year 1, January 1st, 00:00:00 UTC, is what a
// default-constructed Time holds and stands for "never".
//
// The RFC 3339 text form is in base/time_rfc3339.h, the local-time stamps of the
// logs in base/time_local.h.
//
// Thread-safety: a Time is a plain value.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace brisdal {

// Calendar fields of a time in its own offset.
struct CivilTime {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
};

class Time {
 public:
  constexpr Time() = default;

  // The current wall-clock time, in UTC.
  static Time Now();
  // The instant sec seconds plus nsec nanoseconds after 1970-01-01T00:00:00Z, in UTC.
  // nsec may lie outside [0, 1e9); it is carried into the seconds.
  static Time FromUnix(int64_t sec, int64_t nsec = 0);
  // The time with the given calendar fields in the given offset (seconds east of
  // UTC). Fields past their range are carried as in mktime: month 13 is January of
  // the next year, day 0 the last day of the month before.
  static Time Date(int64_t year, int month, int day, int hour, int minute, int second,
                   int64_t nanosecond, int offset_seconds = 0);

  // True for the zero time, whatever its offset.
  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }

  // Seconds since 1970-01-01T00:00:00Z (negative before).
  int64_t Unix() const;
  // The nanoseconds within the second, 0..999999999.
  int Nanosecond() const { return nsec_; }
  // Seconds east of UTC that the calendar fields are shown in; 0 for UTC.
  int OffsetSeconds() const { return offset_; }
  // The calendar fields in this time's offset.
  CivilTime Civil() const;

  // The same instant shown in UTC, in another offset, or in the local time zone's
  // offset at that instant.
  Time UTC() const { return In(0); }
  Time In(int offset_seconds) const;
  Time Local() const;

  Time Add(std::chrono::nanoseconds d) const;
  template <class Rep, class Period>
  friend Time operator+(Time t, std::chrono::duration<Rep, Period> d) {
    return t.Add(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
  }
  template <class Rep, class Period>
  friend Time operator-(Time t, std::chrono::duration<Rep, Period> d) {
    return t.Add(-std::chrono::duration_cast<std::chrono::nanoseconds>(d));
  }
  // a - b, saturated at the limits of std::chrono::nanoseconds (about 292 years).
  friend std::chrono::nanoseconds operator-(Time a, Time b);

  // Instant comparison; the offsets do not take part.
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  Time(int64_t sec, int nsec, int offset) : sec_(sec), nsec_(nsec), offset_(offset) {}

  int64_t sec_ = 0;  // seconds since 0001-01-01T00:00:00Z
  int nsec_ = 0;     // 0..999999999
  int offset_ = 0;   // seconds east of UTC
};

// Days in the month of the given year (leap years by the Gregorian rule).
int DaysInMonth(int64_t year, int month);

}  // namespace brisdal
