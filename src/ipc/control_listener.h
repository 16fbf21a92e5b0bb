// The control channel's listener with its access control, and the client side's dial.
//
// ListenSecure reads the authorized user once (authorized_user.h; a broad one is refused
// with "ipc: authorized SID is too broad (%s)") and listens on path, "/run/brisdal/
// client.sock" when empty. On Linux that is a Unix stream socket, its directory created
// 0755 and the socket 0666: who may talk is decided by the peer's credentials
// (SO_PEERCRED and SO_PEERGROUPS), checked before a byte is read. Admitted are uid 0,
// members of the sudo, wheel and admin groups, and the authorized user (or members of
// the authorized group); anyone else is disconnected at once and logged as WARN "IPC"
// "peer_refused".
//
// A stale socket left by an earlier run is replaced; a socket another live process
// listens on is not. Listening failures: "ipc: ListenPipe: %w".
//
// Thread-safety: see control_conn.h.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "ipc/control_conn.h"

namespace brisdal::ipc {

inline constexpr char kDefaultPipe[] = "/run/brisdal/client.sock";

Result<std::unique_ptr<ControlListener>> ListenSecure(const std::string& path);

// Connects to a control channel listening at path (the default when empty).
Result<std::unique_ptr<ControlConn>> DialControl(const std::string& path);

}  // namespace brisdal::ipc
