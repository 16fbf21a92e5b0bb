// The client side of the control pipe: opens the pipe for overlapped reads and writes,
// waiting up to a limit while all its instances are busy. The service may identify the
// caller but never impersonate it (SECURITY_IDENTIFICATION), so a pipe squatted under the
// name cannot act as the client. A name that opens something other than a pipe (a file)
// is refused before anything is written to it.
//
// Errors: "connect %s: %w" with the system's error: ERROR_FILE_NOT_FOUND (2) when nothing
// listens, ERROR_SEM_TIMEOUT (121) when the wait for a free instance ran out,
// ERROR_PIPE_BUSY (231) when instances were freed but each was taken first; "connect %s:
// not a pipe".
//
// Thread-safety: no state.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "ipc/control_conn.h"

namespace brisdal::ipc {

Result<std::unique_ptr<ControlConn>> DialPipe(const std::string& name, std::chrono::milliseconds busy_wait);

}  // namespace brisdal::ipc
