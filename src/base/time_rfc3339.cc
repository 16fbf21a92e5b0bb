/*
 * Reads and writes date-time text by position. The parser checks length and separators first, then
 * the digits, then the ranges, and last the variable tail of fraction and zone, before Time::Date
 * builds the value. The formatter takes the calendar fields in the time's own offset and appends
 * them piece by piece to the caller's string.
 */
#include "base/time_rfc3339.h"

#include <cstdint>
#include <optional>

#include "base/errorf.h"

namespace brisdal {

const Error kErrYearOutOfRange = Error::New("time: year outside of range [0,9999]");

namespace {

constexpr int kMaxFractionDigits = 9;

// The n-digit decimal at text[pos], or nothing when a character is not a digit.
std::optional<int> ReadDigits(std::string_view text, size_t pos, size_t n) {
  // Callers ask for at most nine digits, so the value fits an int.
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// text must hold at least 17 characters; the caller checks the length first.
bool SeparatorsMatch(std::string_view text) {
  return text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' && text[16] == ':';
}

// Reads ".ddd" at the front of rest into nanos; returns the bytes consumed, or -1
// for more than nine digits.
int ReadFraction(std::string_view rest, int& nanos) {
  // 0 means no fraction and leaves nanos alone. A dot without a digit also ends here, and ReadZone
  // then rejects it.
  if (rest.size() < 2 || rest[0] != '.' || rest[1] < '0' || rest[1] > '9') return 0;
  size_t n = 1;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  const size_t digits = n - 1;
  if (digits > kMaxFractionDigits) return -1;
  nanos = *ReadDigits(rest, 1, digits);
  // Scales to nanoseconds: ".042" reads as 42 with three digits, and six multiplications make it
  // 42000000.
  for (size_t i = digits; i < kMaxFractionDigits; ++i) nanos *= 10;
  return static_cast<int>(n);
}

// The offset in seconds of "Z" or "±hh:mm", or nothing.
std::optional<int> ReadZone(std::string_view zone) {
  if (zone == "Z") return 0;
  // The exact size makes the zone the end of the text, so anything trailing is refused.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  const auto hh = ReadDigits(zone, 1, 2);
  const auto mm = ReadDigits(zone, 4, 2);
  if (!hh || !mm || *hh > 23 || *mm > 59) return std::nullopt;
  const int offset = (*hh * 60 + *mm) * 60;
  return zone[0] == '-' ? -offset : offset;
}

// value must not be negative. Digits are collected in reverse and then popped; width is a minimum,
// so longer numbers are not cut.
void AppendPadded(std::string& out, int64_t value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

void AppendFraction(std::string& out, int nanos) {
  // Also keeps the loop below finite, since zero would stay divisible by ten forever.
  if (nanos == 0) return;
  int digits = kMaxFractionDigits;
  // 42000000 loses six zeros, leaving 42 with a width of 3, written as ".042".
  while (nanos % 10 == 0) {
    nanos /= 10;
    --digits;
  }
  out.push_back('.');
  AppendPadded(out, nanos, digits);
}

void AppendZone(std::string& out, int offset_seconds) {
  if (offset_seconds == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(offset_seconds < 0 ? '-' : '+');
  // Splits the magnitude, as the sign is already written: -5400 is 90 minutes, giving "-01:30".
  const int minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  AppendPadded(out, minutes / 60, 2);
  out.push_back(':');
  AppendPadded(out, minutes % 60, 2);
}

}  // namespace

Result<Time> ParseRfc3339(std::string_view text) {
  auto fail = [text](std::string_view reason) { return Fail(Errorf("parsing time %q: %s", text, reason)); };
  constexpr std::string_view kForm = "not an RFC 3339 date-time";
  // 19 is the length up to the seconds; the size test must come first because SeparatorsMatch
  // indexes without checks.
  if (text.size() < 19 || !SeparatorsMatch(text)) return fail(kForm);
  const auto year = ReadDigits(text, 0, 4), month = ReadDigits(text, 5, 2), day = ReadDigits(text, 8, 2);
  const auto hour = ReadDigits(text, 11, 2), minute = ReadDigits(text, 14, 2), second = ReadDigits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return fail(kForm);
  if (*month < 1 || *month > 12) return fail("month out of range");
  // Relies on the month check above, because DaysInMonth uses the month as a table index.
  if (*day < 1 || *day > DaysInMonth(*year, *month)) return fail("day out of range");
  if (*hour > 23) return fail("hour out of range");
  if (*minute > 59) return fail("minute out of range");
  if (*second > 59) return fail("second out of range");

  int nanos = 0;
  const int fraction_size = ReadFraction(text.substr(19), nanos);
  if (fraction_size < 0) return fail("fractional second has more than 9 digits");
  const auto offset = ReadZone(text.substr(19 + fraction_size));
  if (!offset) return fail("missing or invalid zone offset");
  return Time::Date(*year, *month, *day, *hour, *minute, *second, nanos, *offset);
}

Error AppendRfc3339(std::string& out, Time t) {
  const CivilTime c = t.Civil();
  // Tested before anything is appended, which keeps out untouched on failure. The year is the one
  // shown in t's offset, so it can differ from the UTC year.
  if (c.year < 0 || c.year > 9999) return kErrYearOutOfRange;
  AppendPadded(out, c.year, 4);
  out.push_back('-');
  AppendPadded(out, c.month, 2);
  out.push_back('-');
  AppendPadded(out, c.day, 2);
  out.push_back('T');
  AppendPadded(out, c.hour, 2);
  out.push_back(':');
  AppendPadded(out, c.minute, 2);
  out.push_back(':');
  AppendPadded(out, c.second, 2);
  AppendFraction(out, c.nanosecond);
  AppendZone(out, t.OffsetSeconds());
  return Error();
}

Result<std::string> FormatRfc3339(Time t) {
  std::string out;
  if (Error err = AppendRfc3339(out, t)) return Fail(err);
  return out;
}

}  // namespace brisdal
