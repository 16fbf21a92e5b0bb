// The wait behind every blocking pipe call: an overlapped call (connect, read, write) is
// waited for until it completes or a stop event is set, and a stopped call is cancelled
// and waited for again, so that the system has let go of the OVERLAPPED and the buffer
// before the caller returns and they go out of scope.
//
// Thread-safety: one call per OVERLAPPED at a time; any number of calls on one handle.
#pragma once

#include <windows.h>

namespace brisdal::ipc {

struct OverlappedResult {
  DWORD bytes = 0;
  DWORD error = ERROR_SUCCESS;  // the call's own error, ERROR_OPERATION_ABORTED when stopped
  bool stopped = false;         // stop was set before the call completed
};

// Finishes the overlapped call just started on handle with ov; started is what the call
// returned (its error still in GetLastError).
OverlappedResult FinishOverlapped(HANDLE handle, OVERLAPPED& ov, BOOL started, HANDLE stop);

}  // namespace brisdal::ipc
