/*
 * Checks IPPrefix as an address together with a length: parsing and its messages, masking,
 * membership and the unset value. The address keeps its host bits, and these are ignored when
 * membership is decided.
 */
#include "base/ip_prefix.h"

#include <gtest/gtest.h>

#include <string>

namespace brisdal {
namespace {

TEST(IPPrefix, KeepsTheHostPart) {
  Result<IPPrefix> p = IPPrefix::Parse("10.77.0.2/24");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->String(), "10.77.0.2/24");
  EXPECT_EQ(p->Addr(), IPAddr::V4(10, 77, 0, 2));
  EXPECT_EQ(p->Bits(), 24);
  // A length of 24 leaves 8 host bits, so masking turns the last octet from 2 into 0.
  EXPECT_EQ(p->Masked().String(), "10.77.0.0/24");
  EXPECT_EQ(IPPrefix(IPAddr::V4(10, 77, 0, 2), 24), *p);
}

TEST(IPPrefix, ParseErrors) {
  // 33 is a well-formed number above the IPv4 limit of 32 and gets the range message, whereas -1,
  // 08 and an empty length are refused as text. A bad address has its own message nested inside.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"10.0.0.1", R"(ParsePrefix("10.0.0.1"): no '/')"},
      {"10.0.0.1/33", R"(ParsePrefix("10.0.0.1/33"): prefix length out of range)"},
      {"10.0.0.1/-1", R"(ParsePrefix("10.0.0.1/-1"): bad bits after slash: "-1")"},
      {"10.0.0.1/08", R"(ParsePrefix("10.0.0.1/08"): bad bits after slash: "08")"},
      {"10.0.0.1/", R"(ParsePrefix("10.0.0.1/"): bad bits after slash: "")"},
      {"10.0.0/8", R"(ParsePrefix("10.0.0/8"): ParseAddr("10.0.0"): IPv4 address too short)"},
  };
  for (const auto& c : cases) {
    Result<IPPrefix> p = IPPrefix::Parse(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().Text(), c.error);
  }
  EXPECT_EQ(IPPrefix::Parse("2001:db8::/129").error().Text(),
            R"(ParsePrefix("2001:db8::/129"): prefix length out of range)");
  EXPECT_TRUE(IPPrefix::Parse("2001:db8::/128"));
}

TEST(IPPrefix, Contains) {
  const IPPrefix lower = *IPPrefix::Parse("0.0.0.0/1");
  const IPPrefix upper = *IPPrefix::Parse("128.0.0.0/1");
  EXPECT_TRUE(lower.Contains(IPAddr::V4(127, 255, 255, 255)));
  EXPECT_FALSE(lower.Contains(IPAddr::V4(128, 0, 0, 0)));
  EXPECT_TRUE(upper.Contains(IPAddr::V4(192, 0, 2, 1)));
  EXPECT_TRUE(IPPrefix::Parse("0.0.0.0/0")->Contains(IPAddr::V4(1, 1, 1, 1)));
  EXPECT_TRUE(IPPrefix::Parse("10.77.0.2/32")->Contains(IPAddr::V4(10, 77, 0, 2)));
  EXPECT_FALSE(IPPrefix::Parse("10.77.0.2/32")->Contains(IPAddr::V4(10, 77, 0, 3)));
  EXPECT_TRUE(IPPrefix::Parse("10.77.0.9/29")->Contains(IPAddr::V4(10, 77, 0, 15)));
  EXPECT_FALSE(IPPrefix::Parse("10.77.0.9/29")->Contains(IPAddr::V4(10, 77, 0, 16)));
  // The family must match before any bits are compared, so even a length of 0 does not admit an
  // IPv6 address.
  EXPECT_FALSE(IPPrefix::Parse("0.0.0.0/0")->Contains(*IPAddr::Parse("::1")));
  EXPECT_FALSE(IPPrefix().Contains(IPAddr::V4(1, 1, 1, 1)));
}

TEST(IPPrefix, Unset) {
  EXPECT_FALSE(IPPrefix().IsValid());
  EXPECT_EQ(IPPrefix().String(), "invalid Prefix");
  EXPECT_EQ(IPPrefix().Bits(), -1);
  // The constructor reports no error: a length above 32 or an unset address yields an invalid
  // prefix, which the caller has to test for.
  EXPECT_FALSE(IPPrefix(IPAddr::V4(1, 2, 3, 4), 33).IsValid());
  EXPECT_FALSE(IPPrefix(IPAddr(), 0).IsValid());
}

}  // namespace
}  // namespace brisdal
