// UTF-8 texts, which the engine uses throughout, to and from the UTF-16 the Windows W
// calls take. Invalid input is converted with U+FFFD in place of what cannot be read.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace brisdal {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace brisdal
