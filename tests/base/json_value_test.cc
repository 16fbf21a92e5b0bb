/*
 * Pins down how JSON text turns into a Value tree, and which text is refused. Input goes through
 * Parse, and the checks then read the Value it yields or the text of its error. Strings are
 * repaired instead of refused when their bytes or surrogates are bad, while broken syntax, NUL
 * bytes and excessive depth give an error that starts with "json: ". The last test needs no
 * parsing and checks the key comparison alone.
 */
#include "base/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace brisdal::json {
namespace {

constexpr std::string_view kFffd = "\xef\xbf\xbd";

// The expectations here are not fatal, so a failed parse is reported and the caller still gets a
// string to compare.
std::string ParseString(std::string_view text) {
  Result<Value> v = Parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << v.error().Text();
  // EXPECT_TRUE does not leave the function, so this return keeps the code below from reading a
  // value that is absent.
  if (!v) return "";
  EXPECT_TRUE(v->IsString());
  return v->AsString();
}

TEST(JsonParse, InvalidUtf8AndLoneSurrogatesReadAsReplacement) {
  const std::string f(kFffd);
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\"a\xff" "b\"", "a" + f + "b"},
      {"\"\xc3\"", f},                        // sequence cut by the closing quote
      {"\"\xc0\xaf\"", f + f},                // overlong
      {"\"\xed\xa0\x80\"", f + f + f},        // encoded surrogate
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},     // valid text unchanged
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud800")", f},
      {R"("\udc00x")", f + "x"},
      {R"("\ud800\u0041")", f + "A"},
      {R"("\ud800\ud800\udc00")", f + "\xf0\x90\x80\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then plain text
      {R"("\"\ud800")", "\"" + f},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseString(c.in), c.want) << c.in;
}

TEST(JsonParse, RepairOutsideStringsStillFailsSyntax) {
  // The stray byte may be replaced here too, but U+FFFD is no JSON token, so the array is still
  // refused.
  EXPECT_FALSE(Parse("[1,\xff]").has_value());
}

// Being an integer depends on spelling and range: 1.0 and 1e2 are not integers though their values
// are whole, and 18446744073709551616 is one past the uint64_t maximum. Numbers that are not
// integers keep their source text, while -0 reads back as "0".
TEST(JsonParse, NumbersKeepIntegerness) {
  struct Case {
    std::string in;
    bool integer;
    std::string text;
  } cases[] = {
      {"1", true, "1"},
      {"-0", true, "0"},
      {"-9223372036854775808", true, "-9223372036854775808"},
      {"18446744073709551615", true, "18446744073709551615"},
      {"18446744073709551616", false, "18446744073709551616"},
      {"1.0", false, "1.0"},
      {"1e2", false, "1e2"},
      {"-1.5E-3", false, "-1.5E-3"},
  };
  for (const auto& c : cases) {
    Result<Value> v = Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_TRUE(v->IsNumber());
    EXPECT_EQ(v->IsInteger(), c.integer) << c.in;
    EXPECT_EQ(v->NumberText(), c.text);
  }
  EXPECT_EQ(Parse("18446744073709551615")->AsUint64(), 18446744073709551615u);
  // A value outside the requested type gives an empty result instead of wrapping: 2^64-1 does not
  // fit int64_t, and -1 does not fit uint64_t.
  EXPECT_FALSE(Parse("18446744073709551615")->AsInt64().has_value());
  EXPECT_FALSE(Parse("-1")->AsUint64().has_value());
  EXPECT_EQ(Parse("1e2")->AsDouble(), 100);
  // The sign bit is tested because -0.0 == 0.0 holds, so a plain comparison would miss a lost
  // sign.
  EXPECT_TRUE(std::signbit(Parse("-0")->AsDouble()));
  EXPECT_EQ(Parse("-0")->AsInt64(), 0);
  EXPECT_FALSE(std::signbit(Parse("0")->AsDouble()));
}

TEST(JsonParse, SyntaxErrors) {
  const std::string cases[] = {
      "", " ", "{", "[1,]", "{\"a\":1,}", "tru", "{\"a\":1}x", "{\"a\" 1}", "\"\x01\"", "NaN",
      "[1e400]", "01", "{'a':1}", "\"\\x\"", "{1:2}",
  };
  for (const auto& c : cases) {
    Result<Value> v = Parse(c);
    ASSERT_FALSE(v.has_value()) << c;
    // rfind with position 0 can match only at the start, so a result of 0 means the text has this
    // prefix.
    EXPECT_EQ(v.error().Text().rfind("json: ", 0), 0u) << v.error().Text();
  }
  // Columns count from 1, so column 4 is the place just after the three letters of "tru".
  EXPECT_EQ(Parse("tru").error().Text().rfind("json: parse error at line 1, column 4", 0), 0u)
      << Parse("tru").error().Text();
  // A NUL byte is no end of the text: what follows it is not ignored.
  using namespace std::string_literals;
  // The s suffix keeps the full length; built from a plain literal, each string would end at its
  // first NUL.
  for (const std::string& c : {"{}\0"s, "{}\0{\"a\":1}"s, "[1]\0x"s, "\0{}"s, "\"a\0\""s}) {
    Result<Value> v = Parse(c);
    ASSERT_FALSE(v.has_value()) << c.size();
    EXPECT_EQ(v.error().Text().rfind("json: invalid character NUL at offset ", 0), 0u)
        << v.error().Text();
  }
}

TEST(JsonParse, WhitespaceAroundTheDocument) {
  Result<Value> v = Parse(" \t{\"a\" : [ true , null ]}\r\n");
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE(v->IsObject());
  EXPECT_EQ(v->Members()[0].value.Items().size(), 2u);
}

// All four members stay in the list, but Find ignores case and takes the last match. Find("A")
// therefore gives 3 from the later "a", not the 2 stored under "A".
TEST(JsonParse, RepeatedKeysStayInOrder) {
  Result<Value> v = Parse(R"({"a":1,"A":2,"a":3,"b":{}})");
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->Members().size(), 4u);
  EXPECT_EQ(v->Members()[1].key, "A");
  EXPECT_EQ(v->Find("a")->AsInt64(), 3);
  EXPECT_EQ(v->Find("A")->AsInt64(), 3);
  EXPECT_TRUE(v->Find("b")->IsObject());
  EXPECT_EQ(v->Find("c"), nullptr);
  EXPECT_EQ(Parse("[1]")->Find("a"), nullptr);
}

TEST(JsonParse, NestingLimit) {
  // nested(2) yields "[[]]", so depth counts the arrays open at once.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Parse(nested(10000)).has_value());
  Result<Value> deep = Parse(nested(10001));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Text(), "json: nesting deeper than 10000 levels");
  // A parser that recursed without a limit could exhaust the stack on a million open brackets; an
  // error must come back instead.
  EXPECT_FALSE(Parse(std::string(1'000'000, '[')).has_value());
}

// The whole key must match, so neither a prefix nor a trailing byte is ignored. Beyond ASCII case,
// four code points fold to k, s and i, while an accented letter does not fold to its base letter.
TEST(JsonKeys, MatchWithoutCase) {
  struct Case {
    std::string key, name;
    bool match;
  } cases[] = {
      {"type", "type", true},
      {"Type", "type", true},
      {"TYPE", "type", true},
      {"spki_PIN", "spki_pin", true},
      {"typ", "type", false},
      {"types", "type", false},
      {"", "type", false},
      {"\xe2\x84\xaa" "ey", "key", true},   // KELVIN SIGN
      {"\xc5\xbf" "pki", "spki", true},     // LATIN SMALL LETTER LONG S
      {"\xc4\xb0" "d", "id", true},         // LATIN CAPITAL LETTER I WITH DOT ABOVE
      {"\xc4\xb1" "D", "id", true},         // LATIN SMALL LETTER DOTLESS I
      {"\xc3\xa9", "e", false},
      {"type\xff", "type", false},
      {"_id", "-id", false},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyMatchesFold(c.key, c.name), c.match) << c.key;
}

}  // namespace
}  // namespace brisdal::json
