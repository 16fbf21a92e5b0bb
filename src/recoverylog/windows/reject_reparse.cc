#include <windows.h>

#include "base/errorf.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "recoverylog/safe_path.h"

namespace brisdal::recoverylog {

Error RejectReparse(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Error();
    return Errorf("GetFileAttributes %s: %w", path, MakeWinError(code));
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Errorf("recoverylog: refusing reparse point at %s", path);
  }
  return Error();
}

}  // namespace brisdal::recoverylog
