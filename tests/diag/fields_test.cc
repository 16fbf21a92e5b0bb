/*
 * Checks how a field map becomes one line of key=value pairs, including order and redaction.
 */
#include "diag/fields.h"

#include <gtest/gtest.h>

namespace brisdal::diag {
namespace {

// In the last row the ticket value survives because it is sanitized without its key, while the
// bearer token is recognised within its own value.
TEST(Fields, Formatting) {
  const struct {
    std::string name;
    FieldMap fields;
    std::string want;
  } cases[] = {
      {"empty", {}, ""},
      {"keys in ascending order", {{"type", "status"}, {"id", "7"}}, "id=7 type=status"},
      {"byte order: capitals first, non-ASCII last",
       {{"b", "2"}, {"\u00e9", "3"}, {"B", "1"}, {"a", ""}}, "B=1 a= b=2 \u00e9=3"},
      {"values are redacted, keys are not",
       {{"access_ticket", "abcdefghijklmnop"}, {"auth", "Authorization: Bearer tok"}},
       "access_ticket=abcdefghijklmnop auth=Authorization: Bearer [REDACTED]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fields(c.fields), c.want) << c.name;
}

}  // namespace
}  // namespace brisdal::diag
