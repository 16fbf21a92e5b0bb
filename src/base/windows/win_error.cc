#include "base/windows/win_error.h"

#include <windows.h>

#include <cctype>

#include "base/errorf.h"
#include "base/windows/wide.h"

namespace brisdal {

std::string WinErrorText(uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return Sprintf("winerror %d", code);
  std::string text = Narrow(std::wstring_view(buffer, n));
  ::LocalFree(buffer);
  while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == '.')) {
    text.pop_back();
  }
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

std::string WinError::Text() const { return WinErrorText(code_); }

Error MakeWinError(uint32_t code) { return MakeError<WinError>(code); }

Error LastWinError() { return MakeWinError(::GetLastError()); }

uint32_t WinErrorCode(const Error& err) {
  const WinError* found = As<WinError>(err);
  return found ? found->Code() : 0;
}

}  // namespace brisdal
