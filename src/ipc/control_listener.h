// The control channel's listener with its access control, and the client side's dial.
//
// ListenSecure reads the authorized user once (authorized_user.h; a broad one is refused
// with "ipc: authorized SID is too broad (%s)") and listens on path, kDefaultPipe when
// empty.
//
// On Linux that is a Unix stream socket, its directory created 0755 and the socket
// 0666: who may talk is decided by the peer's credentials (SO_PEERCRED and
// SO_PEERGROUPS), checked before a byte is read. Admitted are uid 0, members of the
// sudo, wheel and admin groups, and the authorized user (or members of the authorized
// group); anyone else is disconnected at once and logged as WARN "IPC" "peer_refused",
// aggregated per uid (diag/aggregated_log.h). Running out of descriptors or memory at
// accept (EMFILE, ENFILE, ENOMEM, ENOBUFS) is waited out with a back-off of 10 ms
// doubling to 1 s, logged once as WARN "IPC" "accept_failed", and does not end Accept.
// A stale socket left by an earlier run is replaced; a socket another live process
// listens on is not.
//
// On Windows it is a named pipe in byte mode that refuses remote clients, with 64 KiB
// buffers each way and any number of instances, whose protected DACL grants generic-all
// to LocalSystem, the Administrators and the authorized user, and nothing to anyone
// else: the system refuses every other caller when it opens the pipe. The first
// instance is created with FILE_FLAG_FIRST_PIPE_INSTANCE, so that a pipe of the same
// name made earlier by another process (which could read what clients send) makes
// listening fail rather than share the name.
//
// Listening failures: "ipc: ListenPipe: %w".
//
// Thread-safety: see control_conn.h.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "ipc/control_conn.h"

namespace brisdal::ipc {

// The platform's control channel: "/run/brisdal/client.sock" on Linux,
// "\\.\pipe\BrisdalClient" on Windows.
extern const char kDefaultPipe[];

Result<std::unique_ptr<ControlListener>> ListenSecure(const std::string& path);

// Connects to a control channel listening at path (the default when empty). On Windows
// a pipe whose instances are all busy is waited for up to 2 seconds (then the system's
// "the semaphore timeout period has expired", code 121); the service may identify but
// not impersonate the caller.
Result<std::unique_ptr<ControlConn>> DialControl(const std::string& path);

}  // namespace brisdal::ipc
