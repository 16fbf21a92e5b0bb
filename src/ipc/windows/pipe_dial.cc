#include "ipc/windows/pipe_dial.h"

#include <windows.h>

#include <algorithm>

#include "base/errorf.h"
#include "base/windows/owned_handle.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "ipc/windows/pipe_conn.h"

namespace brisdal::ipc {

Result<std::unique_ptr<ControlConn>> DialPipe(const std::string& name, std::chrono::milliseconds busy_wait) {
  using Clock = std::chrono::steady_clock;
  const std::wstring wide = Widen(name);
  const Clock::time_point deadline = Clock::now() + busy_wait;
  for (;;) {
    OwnedHandle pipe(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                   nullptr));
    if (pipe.Valid()) {
      if (::GetFileType(pipe.Get()) != FILE_TYPE_PIPE) return Fail(Errorf("connect %s: not a pipe", name));
      return PipeConn::Make(std::move(pipe), PipeConn::End::kClient);
    }
    const DWORD code = ::GetLastError();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (code != ERROR_PIPE_BUSY || left.count() <= 0) return Fail(Errorf("connect %s: %w", name, MakeWinError(code)));
    // 0 would mean the server's default wait, not "no time left".
    if (!::WaitNamedPipeW(wide.c_str(), static_cast<DWORD>(std::max<int64_t>(left.count(), 1)))) {
      return Fail(Errorf("connect %s: %w", name, LastWinError()));
    }
  }
}

}  // namespace brisdal::ipc
