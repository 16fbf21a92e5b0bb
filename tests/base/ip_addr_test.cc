/*
 * Checks how IPAddr reads and prints both families, which text it refuses and with what message,
 * and how IPv4-mapped IPv6 addresses relate to plain IPv4. A default-constructed address is a
 * state of its own: not valid and zero bytes long.
 */
#include "base/ip_addr.h"

#include <gtest/gtest.h>

#include <string>

namespace brisdal {
namespace {

TEST(IPAddr, ParsesAndPrintsBothFamilies) {
  const struct {
    std::string text;
    bool is4;
    std::string printed;
  } cases[] = {
      {"10.77.0.2", true, "10.77.0.2"},
      {"0.0.0.0", true, "0.0.0.0"},
      {"255.255.255.255", true, "255.255.255.255"},
      {"2001:db8::1", false, "2001:db8::1"},
      {"::ffff:10.0.0.1", false, "::ffff:10.0.0.1"},
      {"2001:0DB8:0:0:0:0:0:1", false, "2001:db8::1"},
  };
  for (const auto& c : cases) {
    Result<IPAddr> a = IPAddr::Parse(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error().Text();
    EXPECT_EQ(a->Is4(), c.is4) << c.text;
    EXPECT_EQ(a->Is6(), !c.is4) << c.text;
    EXPECT_EQ(a->String(), c.printed);
  }
}

TEST(IPAddr, RefusesWhatIsNotStrictlyAnAddress) {
  // Where a message has an "at" part, it quotes the input from the point where parsing stopped:
  // for 10..0.1 that is .0.1, starting at the second dot.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", R"(ParseAddr(""): unable to parse IP)"},
      {"abc", R"(ParseAddr("abc"): unable to parse IP)"},
      {"10.077.0.2", R"(ParseAddr("10.077.0.2"): IPv4 field has octet with leading zero)"},
      {"10.256.0.2", R"(ParseAddr("10.256.0.2"): IPv4 field has value >255)"},
      {"10.0.0", R"(ParseAddr("10.0.0"): IPv4 address too short)"},
      {"10.0.0.1.2", R"(ParseAddr("10.0.0.1.2"): IPv4 address too long)"},
      {"10..0.1", R"(ParseAddr("10..0.1") (at ".0.1"): IPv4 field must have at least one digit)"},
      {" 10.0.0.1", R"(ParseAddr(" 10.0.0.1") (at " 10.0.0.1"): unexpected character)"},
      {"10.0.0.1%eth0", R"(ParseAddr("10.0.0.1%eth0") (at "%eth0"): unexpected character)"},
      {"%eth0", R"(ParseAddr("%eth0"): missing IPv6 address)"},
      {"2001:db8::g", R"(ParseAddr("2001:db8::g"): unable to parse IP)"},
  };
  for (const auto& c : cases) {
    Result<IPAddr> a = IPAddr::Parse(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error().Text(), c.error);
  }
}

TEST(IPAddr, UnsetAndMapped) {
  EXPECT_FALSE(IPAddr().IsValid());
  EXPECT_EQ(IPAddr().String(), "invalid IP");
  EXPECT_EQ(IPAddr().ByteLen(), 0);

  const IPAddr mapped = *IPAddr::Parse("::ffff:192.0.2.1");
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_EQ(mapped.Unmap(), IPAddr::V4(192, 0, 2, 1));
  EXPECT_FALSE(IPAddr::Parse("::1")->Is4In6());
  // Unmapping a plain IPv4 address returns it unchanged, so callers need not test Is4In6 first.
  EXPECT_EQ(IPAddr::V4(10, 0, 0, 1).Unmap(), IPAddr::V4(10, 0, 0, 1));
  // The integer form has the first octet in the highest byte: 0x0A is 10 and the final 0x01 is 1.
  EXPECT_EQ(IPAddr::V4(0x0A000001), IPAddr::V4(10, 0, 0, 1));
  EXPECT_EQ(IPAddr::V4(10, 0, 0, 1).V4Bits(), 0x0A000001u);
}

}  // namespace
}  // namespace brisdal
