// The console control handler behind SignalWatch on Windows: Ctrl+C and Ctrl+Break, and
// the console's close, the user's log-off and the system's shutdown, each a stop request
// for the watch that is active.
//
// For Ctrl+C and Ctrl+Break the handler returns at once. After close, log-off and
// shutdown the system ends the process as soon as the handler returns, so the handler
// waits until the watch is released (the console run has shut down and restored the
// network by then), or until the system's own limit ends the process. Without an active
// watch the system's default handling applies.
//
// Thread-safety: the system calls the handler on a thread of its own per event.
#pragma once

#include <windows.h>

namespace brisdal::service {

// As the system calls it (SetConsoleCtrlHandler's routine); tests call it directly.
BOOL WINAPI OnConsoleEvent(DWORD event);

}  // namespace brisdal::service
