/*
 * Checks the RFC 3339 parser and formatter against each other and against fixed texts. Accepted
 * texts are parsed, their offset is compared and the result is formatted again, so that one table
 * pins both directions. Rejected texts pin the whole error message, and times whose year does not
 * fit four digits pin the formatter's failure.
 */
#include "base/time_rfc3339.h"

#include <gtest/gtest.h>

namespace brisdal {
namespace {

TEST(Rfc3339, ParsesAndFormatsBack) {
  struct Case {
    // The rows that fill out are those where formatting normalises: trailing zeros of the fraction
    // go (.100 becomes .1, .000 vanishes with its point), and a zero offset of either sign becomes
    // Z.
    std::string in, out;  // out empty: same as in
    int offset;
  } cases[] = {
      {"2025-03-07T14:05:09Z", "", 0},
      {"2025-03-07T14:05:09.042Z", "", 0},
      {"2025-03-07T14:05:09.000000001Z", "", 0},
      {"2025-03-07T14:05:09.123456789Z", "", 0},
      {"2025-03-07T14:05:09.100Z", "2025-03-07T14:05:09.1Z", 0},
      {"2025-03-07T14:05:09.000Z", "2025-03-07T14:05:09Z", 0},
      {"2030-01-01T03:00:00+03:00", "", 3 * 3600},
      {"2030-01-01T03:00:00-05:30", "", -(5 * 3600 + 30 * 60)},
      {"2030-01-01T03:00:00+00:00", "2030-01-01T03:00:00Z", 0},
      {"2030-01-01T03:00:00-00:00", "2030-01-01T03:00:00Z", 0},
      {"2030-01-01T03:00:00+23:59", "", 23 * 3600 + 59 * 60},
      {"2024-02-29T23:59:59Z", "", 0},
      {"2000-02-29T00:00:00Z", "", 0},
      {"0001-01-01T00:00:00Z", "", 0},
      {"0000-01-01T00:00:00Z", "", 0},
      {"9999-12-31T23:59:59.999999999Z", "", 0},
  };
  for (const auto& c : cases) {
    auto t = ParseRfc3339(c.in);
    // Fatal on purpose: the checks below dereference t, which holds no value after a failed parse.
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().Text();
    EXPECT_EQ(t->OffsetSeconds(), c.offset) << c.in;
    EXPECT_EQ(FormatRfc3339(*t).value(), c.out.empty() ? c.in : c.out);
  }
}

TEST(Rfc3339, OffsetKeepsTheInstant) {
  EXPECT_EQ(ParseRfc3339("2030-01-01T03:00:00+03:00").value(), ParseRfc3339("2030-01-01T00:00:00Z").value());
  // The zero Time is the first instant of year 1 in UTC, so its text and the default value map to
  // each other.
  EXPECT_TRUE(ParseRfc3339("0001-01-01T00:00:00Z")->IsZero());
  EXPECT_EQ(FormatRfc3339(Time()).value(), "0001-01-01T00:00:00Z");
}

TEST(Rfc3339, RejectsBadTexts) {
  struct Case {
    // Holds only what follows the quoted input in the message. A point with no digit after it
    // counts as a bad zone offset, not as a bad fraction, and so does anything left over after Z.
    std::string in, reason;
  } cases[] = {
      {"", "not an RFC 3339 date-time"},
      {"2025-03-07", "not an RFC 3339 date-time"},
      {"2025-03-07T14:05:09", "missing or invalid zone offset"},
      {"2025-03-07 14:05:09Z", "not an RFC 3339 date-time"},
      {"2025-03-07t14:05:09Z", "not an RFC 3339 date-time"},
      {"25-03-07T14:05:09Z", "not an RFC 3339 date-time"},
      {"2025-3-07T14:05:09Z", "not an RFC 3339 date-time"},
      {"+025-03-07T14:05:09Z", "not an RFC 3339 date-time"},
      {"2025-13-07T14:05:09Z", "month out of range"},
      {"2025-00-07T14:05:09Z", "month out of range"},
      {"2025-02-29T14:05:09Z", "day out of range"},
      {"1900-02-29T14:05:09Z", "day out of range"},
      {"2025-04-31T14:05:09Z", "day out of range"},
      {"2025-04-00T14:05:09Z", "day out of range"},
      {"2025-03-07T24:00:00Z", "hour out of range"},
      {"2025-03-07T14:60:09Z", "minute out of range"},
      {"2016-12-31T23:59:60Z", "second out of range"},
      {"2025-03-07T14:05:09.Z", "missing or invalid zone offset"},
      {"2025-03-07T14:05:09.1234567891Z", "fractional second has more than 9 digits"},
      {"2025-03-07T14:05:09+0300", "missing or invalid zone offset"},
      {"2025-03-07T14:05:09+24:00", "missing or invalid zone offset"},
      {"2025-03-07T14:05:09+03:60", "missing or invalid zone offset"},
      {"2025-03-07T14:05:09z", "missing or invalid zone offset"},
      {"2025-03-07T14:05:09Z ", "missing or invalid zone offset"},
      {"2025-03-07T14:05:09ZZ", "missing or invalid zone offset"},
  };
  for (const auto& c : cases) {
    auto t = ParseRfc3339(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error().Text(), "parsing time \"" + c.in + "\": " + c.reason);
  }
}

TEST(Rfc3339, YearOutsideFourDigitsCannotBeFormatted) {
  struct Case {
    // Year -1 tests the lower end; year 0 still formats, as the round-trip table shows.
    Time t;
  } cases[] = {
      {Time::Date(10000, 1, 1, 0, 0, 0, 0)},
      {Time::Date(-1, 12, 31, 23, 59, 59, 0)},
      // The instant is in year 9999 in UTC but year 10000 in its own offset.
      {Time::Date(10000, 1, 1, 1, 0, 0, 0, 3 * 3600)},
  };
  for (const auto& c : cases) {
    auto text = FormatRfc3339(c.t);
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(Is(text.error(), kErrYearOutOfRange));
  }
  // 01:00 at +03:00 is 22:00 UTC on the day before, so the same instant can be written once its
  // offset is dropped.
  EXPECT_EQ(FormatRfc3339(Time::Date(10000, 1, 1, 1, 0, 0, 0, 3 * 3600).UTC()).value(), "9999-12-31T22:00:00Z");
  std::string out = "x";
  // True means that an error came back. The text already in out must survive it, so a caller
  // building a longer string has nothing to undo.
  EXPECT_TRUE(AppendRfc3339(out, Time::Date(10000, 1, 1, 0, 0, 0, 0)));
  EXPECT_EQ(out, "x");
}

}  // namespace
}  // namespace brisdal
