#include "ipc/windows/overlapped_wait.h"

namespace brisdal::ipc {

OverlappedResult FinishOverlapped(HANDLE handle, OVERLAPPED& ov, BOOL started, HANDLE stop) {
  OverlappedResult result;
  if (!started) {
    result.error = ::GetLastError();
    if (result.error != ERROR_IO_PENDING) return result;
    const HANDLE events[2] = {ov.hEvent, stop};
    const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    result.stopped = woke == WAIT_OBJECT_0 + 1;
    // Stopped, or the wait itself failed: either way the call must end before ov goes.
    if (woke != WAIT_OBJECT_0) ::CancelIoEx(handle, &ov);
  }
  result.error = ::GetOverlappedResult(handle, &ov, &result.bytes, TRUE) ? ERROR_SUCCESS : ::GetLastError();
  return result;
}

}  // namespace brisdal::ipc
