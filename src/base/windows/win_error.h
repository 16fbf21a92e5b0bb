// WinError: a failed Windows call's error code (GetLastError, a returned DWORD or
// NTSTATUS-free Win32 code), as an error value whose text is the system's description in
// lower case without the trailing period ("the system cannot find the file specified"),
// so that callers can test which failure it was (WinErrorCode) and wrap it with their
// own context. The one way the Windows back ends turn a code into an error.
//
// Thread-safety: immutable once made; the functions are pure.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace brisdal {

class WinError final : public ErrorValue {
 public:
  explicit WinError(uint32_t code) : code_(code) {}
  std::string Text() const override;
  uint32_t Code() const { return code_; }

 private:
  uint32_t code_;
};

Error MakeWinError(uint32_t code);
// MakeWinError(GetLastError()).
Error LastWinError();

// The code of the first WinError in err's chain; 0 when there is none.
uint32_t WinErrorCode(const Error& err);

// The system's text for code, as WinError::Text gives it; "winerror <code>" when the
// system has none.
std::string WinErrorText(uint32_t code);

}  // namespace brisdal
