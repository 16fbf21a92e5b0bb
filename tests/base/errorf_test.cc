/*
 * Compares Sprintf and QuoteGo with exact expected text, following the conventions of Go's
 * formatting. Mismatched verbs and arguments do not fail; they leave a marker in the output.
 */
#include "base/errorf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace brisdal {
namespace {

// Has a String() method, which %v uses for its text: Seconds{5} prints as 5s.
struct Seconds {
  int n;
  std::string String() const { return std::to_string(n) + "s"; }
};

TEST(Sprintf, Verbs) {
  const std::vector<uint8_t> bytes{0xde, 0xad, 0x01};
  const std::vector<std::string> list{"1.1.1.1", "8.8.8.8"};
  // A width is a minimum counted in characters, not bytes: "é" takes two bytes in UTF-8, yet %-4s
  // still adds three spaces, and WARNING is not cut to 5.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%d %d", 42, -7), "42 -7"},
      {Sprintf("%d", uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Sprintf("%s=%v", "key", "value"), "key=value"},
      {Sprintf("%v %v", true, false), "true false"},
      {Sprintf("%v", 1.5), "1.5"},
      {Sprintf("%v %v", 1e21, 1e-7), "1e+21 1e-07"},
      {Sprintf("%x", 0x303), "303"},
      {Sprintf("%x", -255), "-ff"},
      {Sprintf("%x", bytes), "dead01"},
      {Sprintf("%x", std::string("AB")), "4142"},
      {Sprintf("%v", list), "[1.1.1.1 8.8.8.8]"},
      {Sprintf("%v", std::vector<std::string>{}), "[]"},
      {Sprintf("%v", Seconds{5}), "5s"},
      {Sprintf("%v", Error()), "<nil>"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("[%-5s][%-12s]", "INFO", "SERVICE"), "[INFO ][SERVICE     ]"},
      {Sprintf("[%5s][%03d][%-3d]", "ab", 7, 7), "[   ab][007][7  ]"},
      {Sprintf("[%-5s]", "WARNING"), "[WARNING]"},
      {Sprintf("[%-4s]", "é"), "[é   ]"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", "text"), "%!d(text)"},
      {Sprintf("a", 1, "b"), "a%!(EXTRA 1, b)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(QuoteGo, EscapesAsGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"héllo ✓", "\"héllo ✓\""},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\u2028", R"("\u2028")"},
      {"\u00a0", R"("\u00a0")"},
      {"\U0001F600", "\"\U0001F600\""},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteGo(c.in), c.want) << c.in;
  EXPECT_EQ(Sprintf("adapter %q", "Wi-Fi 2"), "adapter \"Wi-Fi 2\"");
}

}  // namespace
}  // namespace brisdal
