/*
 * Decodes, encodes and repairs UTF-8 one rune at a time. Utf8Length and ToValidUtf8 step through
 * text by the size DecodeRune reports, which is at least 1 for non-empty input, so their loops
 * always advance.
 */
#include "base/utf8.h"

namespace brisdal {

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kReplacementRune, 0, true};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, false};
  // A bad sequence consumes one byte only, so decoding resumes at the very next byte.
  const DecodedRune bad{kReplacementRune, 1, true};
  size_t n;
  char32_t r;
  char32_t min;
  // C0 and C1 could only start overlong forms, and bytes above F4 would pass 0x10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  if (s.size() < n) return bad;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return bad;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    r = (r << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, such as E0 80 80 whose value 0 is below min, and surrogates.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return bad;
  return {r, n, false};
}

void AppendRune(std::string& out, char32_t r) {
  // Surrogates and values past the Unicode range have no valid encoding.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementRune;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

size_t Utf8Length(std::string_view s) {
  size_t count = 0;
  // Each invalid byte counts as one rune.
  for (size_t i = 0; i < s.size(); i += DecodeRune(s.substr(i)).size) ++count;
  return count;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.invalid) {
      AppendRune(out, kReplacementRune);
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

bool IsPrintableRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r <= 0x9F) return false;                     // C1 controls
  if (r == 0xA0 || r == 0xAD) return false;        // no-break space, soft hyphen
  if (r >= 0x2000 && r <= 0x200F) return false;    // spaces and format marks
  if (r >= 0x2028 && r <= 0x202F) return false;    // separators, bidi controls
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;    // private use
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // Masking the lowest bit catches the last two code points of every plane, such as 0x1FFFE and
  // 0x1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;        // non-characters
  if (r >= 0xF0000) return false;                  // supplementary private use
  return true;
}

}  // namespace brisdal
