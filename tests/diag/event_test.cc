/*
 * Pins the two renderings of an Event: the column layout of a log line and the key order and time
 * format of its JSON.
 */
#include "diag/event.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/time_local.h"

namespace brisdal::diag {
namespace {

// Level is padded to 5 characters and component to 12, each followed by a space: "IPC" gets 9 of
// padding plus 1, so 10 spaces precede the event.
TEST(Event, Format) {
  const brisdal::Time t = brisdal::Time::Date(2025, 3, 7, 14, 5, 9, 42'000'000);
  // Expected lines reuse this local stamp, so the test holds in any time zone.
  const std::string stamp = LocalTimestamp(t);
  const struct {
    std::string name;
    Event event;
    std::string want;  // after the timestamp and one space
  } cases[] = {
      {"padded columns", {t, "INFO", "SESSION", "Connect requested", "location=de"},
       "INFO  SESSION      Connect requested location=de"},
      {"empty component and event", {t, "WARN", "", "", "m"}, "WARN  -            - m"},
      {"empty message leaves no trailing space", {t, "ERROR", "IPC", "request", ""},
       "ERROR IPC          request"},
      {"message trimmed; blank counts as empty", {t, "INFO", "IPC", "x", " \t\n"},
       "INFO  IPC          x"},
      {"message trimmed", {t, "INFO", "IPC", "x", "  a b \n"}, "INFO  IPC          x a b"},
      {"long fields are not cut", {t, "NOTICE", "INSTALLERTOOLS", "e", "m"},
       "NOTICE INSTALLERTOOLS e m"},
      {"padding counts characters, not bytes", {t, "INFO", "R\u00c9SEAU", "e", ""},
       "INFO  R\u00c9SEAU       e"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event.Format(), stamp + " " + c.want) << c.name;
}

TEST(Event, JsonKeys) {
  // The last argument is nanoseconds: 42'000'000 becomes .042 in the UTC time expected below.
  const Event e{brisdal::Time::Date(2025, 3, 7, 14, 5, 9, 42'000'000), "INFO", "DIAG", "file_ready",
                "path=/x"};
  EXPECT_EQ(json::Encode(e).value_or(""),
            R"({"time":"2025-03-07T14:05:09.042Z","level":"INFO","component":"DIAG",)"
            R"("event":"file_ready","message":"path=/x"})");
}

}  // namespace
}  // namespace brisdal::diag
