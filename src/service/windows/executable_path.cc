#include "service/executable_path.h"

#include <windows.h>

#include <string>

#include "base/errorf.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"

namespace brisdal::service {

Result<std::string> ExecutablePath() {
  // The path may be longer than MAX_PATH: grow the buffer until it fits.
  for (std::wstring path(MAX_PATH, L'\0'); path.size() <= 32768; path.resize(path.size() * 2)) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return Fail(Errorf("executable path: %w", LastWinError()));
    if (n < path.size()) return Narrow(std::wstring_view(path.data(), n));
  }
  return Fail(Errorf("executable path: longer than 32768 characters"));
}

}  // namespace brisdal::service
