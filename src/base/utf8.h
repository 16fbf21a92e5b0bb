// UTF-8 decoding and encoding with Go's rules: an invalid or overlong sequence, a
// surrogate or a value past U+10FFFF decodes as one invalid byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisdal {

inline constexpr char32_t kReplacementRune = 0xFFFD;

struct DecodedRune {
  char32_t rune = kReplacementRune;
  size_t size = 0;  // bytes consumed: 1 for an invalid byte, 0 only for empty input
  bool invalid = false;
};

// Decodes the first rune of s.
DecodedRune DecodeRune(std::string_view s);

// Appends the UTF-8 encoding of r (U+FFFD when r is not a valid scalar value).
void AppendRune(std::string& out, char32_t r);

// Number of runes in s, counting each invalid byte as one.
size_t Utf8Length(std::string_view s);

// s with every invalid byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

// Whether Go's strconv.Quote writes r as it is. Approximates unicode.IsPrint:
// control, format, separator (but the ASCII space), private-use and
// non-character code points are not printable.
bool IsPrintableRune(char32_t r);

}  // namespace brisdal
