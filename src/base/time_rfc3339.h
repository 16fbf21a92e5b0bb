// RFC 3339 date-time texts, the form times take in every JSON document the engine
// reads or writes: "2025-03-07T14:05:09.042Z", "2030-01-01T03:00:00+03:00".
//
// Parsing requires a four-digit year, two-digit fields, the letter T, a zone (Z or
// ±hh:mm) and allows a fraction of 1 to 9 digits. Dates that do not exist (February
// 30th, the 29th in a common year), hour 24 and second 60 are rejected. A zero offset
// (+00:00, -00:00) is held as UTC; any other offset stays with the value.
//
// Formatting writes the nine-digit fraction with trailing zeros removed (none when
// the nanoseconds are zero) and Z for UTC, else ±hh:mm. Years outside 0000..9999 have
// no four-digit form and are an error.
//
// Errors: parsing fails with "parsing time %q: <reason>"; formatting with
// kErrYearOutOfRange.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace brisdal {

// "time: year outside of range [0,9999]"
extern const Error kErrYearOutOfRange;

Result<Time> ParseRfc3339(std::string_view text);
Result<std::string> FormatRfc3339(Time t);
// Appends the text to out; out is unchanged on error.
Error AppendRfc3339(std::string& out, Time t);

}  // namespace brisdal
