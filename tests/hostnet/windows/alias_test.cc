#include "hostnet/alias.h"

#include <gtest/gtest.h>

namespace brisdal::hostnet {
namespace {

TEST(WindowsAliasTest, AliasesIgnoreLetterCase) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"Brisdal", "brisdal", true},
      {"Wi-Fi 2", "WI-FI 2", true},
      {"\xC3\x89thernet", "\xC3\xA9THERNET", true},  // beyond ASCII: É and é
      {"Brisdal", "Brisdal ", false},
      {"Brisdal", "Brisdal2", false},
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(SameAlias(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace brisdal::hostnet
