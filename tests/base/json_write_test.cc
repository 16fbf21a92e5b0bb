/*
 * Fixes the exact bytes the JSON writer produces. The Append functions add to a string the caller
 * owns, so several calls can build one text, and those that may meet a number without a JSON form
 * report that through their result. Indent works on finished JSON text instead. The value tree
 * test combines the string and number rules with member order.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace brisdal::json {
namespace {

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
      // Every invalid byte becomes one escaped U+FFFD.
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},           // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},           // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// Plain digits are used from 1e-6 up to, but not including, 1e21 in magnitude; zero is plain too.
// Outside that range an exponent appears, with a sign and no padding: 9.99e-7 and 1e+21.
TEST(JsonWrite, FloatsShortestWithExponentSwitch) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {12.0, "12"},
      {0.5, "0.5"},
      {37.25, "37.25"},
      {0, "0"},
      {-0.0, "-0"},
      {-3, "-3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {0.000001234, "0.000001234"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1.4e-7, "1.4e-7"},
      {-1e-10, "-1e-10"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendFloat(out, c.in));
    EXPECT_EQ(out, c.want);
    // Reading the text back must give the same double, so shortening loses nothing. Since -0.0
    // equals 0, only the text comparison above guards the sign of zero.
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.in) << out;
  }
}

TEST(JsonWrite, NonFiniteFloatsHaveNoForm) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    // The existing "x" shows that a refused number leaves earlier output untouched.
    std::string out = "x";
    EXPECT_FALSE(AppendFloat(out, d));
    EXPECT_EQ(out, "x");
  }
}

TEST(JsonWrite, IntegerLimits) {
  std::string out;
  AppendInt(out, std::numeric_limits<int64_t>::min());
  out.push_back(' ');
  AppendUint(out, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615");
}

// Empty arrays and objects stay on one line, and no newline follows the last bracket. The string
// x,:{["] holds every kind of structural mark, so it would break up if Indent ignored quoting.
TEST(JsonWrite, IndentLikeTwoSpaceMarshalIndent) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"1", "1"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"([1,2])", "[\n  1,\n  2\n]"},
      {R"({"a":1,"b":[],"c":{},"d":[1,{"e":"x,:{[\"]"}],"f":null})",
       "{\n"
       "  \"a\": 1,\n"
       "  \"b\": [],\n"
       "  \"c\": {},\n"
       "  \"d\": [\n"
       "    1,\n"
       "    {\n"
       "      \"e\": \"x,:{[\\\"]\"\n"
       "    }\n"
       "  ],\n"
       "  \"f\": null\n"
       "}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Indent(c.in), c.want);
}

// Repeated keys are written as they stand, and keys are escaped like values. The float built with
// the text "5e-1" comes out as 0.5, so the number is formatted afresh.
TEST(JsonWrite, ValueTreeKeepsMemberOrderAndRepeats) {
  const Value v = Value::Object({
      {"z", Value::Array({Value::Int(-1), Value::Uint(18446744073709551615u), Value::Float(0.5, "5e-1")})},
      {"a", Value::Bool(true)},
      {"a", Value()},
      {"<", Value::String("&")},
  });
  std::string out;
  ASSERT_TRUE(AppendValue(out, v));
  EXPECT_EQ(out, R"({"z":[-1,18446744073709551615,0.5],"a":true,"a":null,"\u003c":"\u0026"})");
  // One NaN deep in the tree makes the whole call fail.
  EXPECT_FALSE(AppendValue(out, Value::Array({Value::Float(std::nan(""), "")})));
}

}  // namespace
}  // namespace brisdal::json
