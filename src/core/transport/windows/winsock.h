// Winsock's start-up, once per process: every Windows entry into the transports' socket
// calls that may come first (a socket, a waker, a name lookup) asks for it. Winsock is
// never cleaned up; the process's end does that.
//
// Errors: "WSAStartup: %w", the same for every caller once it failed.
// Thread-safety: any thread.
#pragma once

#include "base/error.h"

namespace brisdal::transport {

Error StartWinsock();

}  // namespace brisdal::transport
