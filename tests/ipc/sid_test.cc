#include "ipc/sid.h"

#include <gtest/gtest.h>

namespace brisdal::ipc {
namespace {

TEST(SIDTest, ParseCanonicalises) {
  struct Case {
    const char* text;
    const char* want;  // null: invalid
  };
  // The numeric rejects sit just past a limit: 4294967296 is 2^32, too big for a 32-bit
  // sub-authority, 281474976710656 is 2^48, too big for the 48-bit authority, and the long one has
  // 16 sub-authorities where 15 are allowed.
  const Case cases[] = {
      {"S-1-5-18", "S-1-5-18"},
      {"s-1-01-00", "S-1-1-0"},  // a broad SID cannot hide behind zeros or case
      {"S-1-22-1-1000", "S-1-22-1-1000"},
      {"S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1001"},
      {"S-1-5", "S-1-5"},
      {"", nullptr},
      {"S-2-5-18", nullptr},
      {"S-1-5-", nullptr},
      {"S-1-5-18 ", nullptr},
      {"S-1-5-+18", nullptr},
      {"S-1-5-4294967296", nullptr},
      {"S-1-281474976710656-1", nullptr},
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", nullptr},
      {"X-1-5-18", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> sid = ParseSID(c.text);
    if (c.want == nullptr) {
      ASSERT_FALSE(sid);
      // The error quotes the text as it was given.
      EXPECT_EQ(sid.error().Text(), "ipc: invalid SID \"" + std::string(c.text) + "\"");
    } else {
      ASSERT_TRUE(sid);
      EXPECT_EQ(*sid, c.want);
    }
  }
}

TEST(SIDTest, BroadSIDs) {
  for (const char* broad : {"S-1-1-0", "S-1-5-11", "S-1-5-4", "S-1-5-32-545"}) EXPECT_TRUE(IsBroadSID(broad));
  for (const char* narrow : {"S-1-5-18", "S-1-5-32-544", "S-1-22-1-0"}) EXPECT_FALSE(IsBroadSID(narrow));
}

}  // namespace
}  // namespace brisdal::ipc
