// Who is on the other end of a control pipe: the user the client process runs as, for
// counting its connections (client_quota.h).
//
// Thread-safety: no state.
#pragma once

#include <windows.h>

#include <string>

namespace brisdal::ipc {

// The SID of the user the pipe's client process runs as; empty when the system cannot
// tell (the process is gone, or protected from us), and such clients are counted as one.
std::string PipeClientUser(HANDLE pipe);

}  // namespace brisdal::ipc
