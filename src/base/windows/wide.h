// UTF-8 texts, which the engine uses throughout, to and from the UTF-16 the Windows W
// calls take, and from the code pages console programs write in. Invalid input is
// converted with U+FFFD in place of what cannot be read.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace brisdal {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// bytes in the code page given (CP_UTF8 among them), as UTF-8.
std::string NarrowCodePage(std::string_view bytes, unsigned code_page);

// The code page a console program writes to a redirected handle unless told otherwise:
// the system's OEM code page (437, 850, 866, ... by locale), which every console the
// system gives a child starts with.
unsigned ConsoleOutputCodePage();

}  // namespace brisdal
