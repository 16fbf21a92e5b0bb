/*
 * Pins the exact text of hex and base64 in both directions and the input the decoders refuse.
 * Decoding is strict, apart from letter case in hex and line breaks in base64.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

#include "base/random.h"

namespace brisdal {
namespace {

TEST(Hex, RoundTripAndErrors) {
  const Bytes data{0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(HexEncode(data), "007fabff");
  EXPECT_EQ(HexDecode("007FabFF").value(), data);
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_FALSE(HexDecode("zz").has_value());
}

TEST(Base64, EncodesWithPadding) {
  // Input lengths of 1, 2 and 3 bytes give two, one and no padding characters. The last case
  // reaches the slash of the standard alphabet.
  struct Case {
    std::string in, want;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(AsBytes(c.in)), c.want);
    auto back = Base64Decode(c.want);
    ASSERT_TRUE(back.has_value()) << c.want;
    EXPECT_EQ(AsText(*back), c.in);
  }
}

TEST(Base64, DecodeSkipsLineBreaks) {
  EXPECT_EQ(AsText(Base64Decode("Zm9v\r\nYg==\n").value()), "foob");
}

TEST(Base64, DecodeErrors) {
  // Offsets count the raw input, skipped line breaks included: in the last case the break is byte
  // 3 and the exclamation mark byte 5.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Zg", "illegal base64 data at input byte 0"},        // missing padding
      {"Zm9v-A==", "illegal base64 data at input byte 4"},  // URL alphabet
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zm=v", "illegal base64 data at input byte 3"},
      {"Zh==", "illegal base64 data at input byte 1"},      // non-zero trailing bits
      {"Zg==Zg==", "illegal base64 data at input byte 2"},  // padding inside
      {"Zm9\nv!", "illegal base64 data at input byte 5"},
  };
  for (const auto& c : cases) {
    auto r = Base64Decode(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().Text(), c.want) << c.in;
  }
}

TEST(Random, FillsDistinctBytes) {
  auto a = RandomBytes(32).value();
  auto b = RandomBytes(32).value();
  EXPECT_EQ(a.size(), 32u);
  // Two uniform 32-byte draws coincide with a chance of 1 in 2^256, so this comparison does not
  // make the test flaky.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace brisdal
