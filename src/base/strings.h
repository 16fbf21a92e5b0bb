// Small text helpers for ASCII-only comparisons of names (adapter aliases, step names,
// error texts).
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace brisdal {

// s without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
inline std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

// s with the ASCII letters A to Z in lower case.
inline std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// a and b equal when ASCII letter case is ignored.
inline bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLowerASCII(a) == ToLowerASCII(b);
}

}  // namespace brisdal
