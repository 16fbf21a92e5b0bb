// What the control channel's connection handler needs from the connection manager, and
// nothing more: the service adapts the engine's manager to it, tests put a fake in its
// place.
//
// Thread-safety: every member may be called from several connection handlers at once.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "ipc/messages.h"

namespace brisdal::ipc {

// The isolated test route a gate transaction applied, as text.
struct GateRoute {
  std::string Dest;  // destination prefix in CIDR notation
  std::string Via;   // next-hop address
};

class ConnectionManager {
 public:
  virtual ~ConnectionManager() = default;

  // A snapshot of the connection (v 1, type "status") with the given versions.
  virtual ipc::StatusSnapshot StatusSnapshot(std::string_view client_version,
                                             std::string_view core_version) = 0;

  // A user-initiated connect with the request's fields; returns when the connect
  // sequence has finished. A second connect while one runs is refused.
  virtual Error Connect(const Context& ctx, const ConnectRequest& request) = 0;

  // Tears the connection down and restores the host network, then reports the status
  // change.
  virtual Error DisconnectInternal(const Context& ctx, std::string detail,
                                   std::string trigger) = 0;
  // The user's disconnect or cancel: DisconnectInternal with "user_disconnect", and the
  // user no longer wants the tunnel (a lockdown is lifted).
  virtual Error Disconnect(const Context& ctx) = 0;

  // Applies the isolated gate transaction.
  virtual Result<GateRoute> ApplyGateIsolatedTransaction() = 0;
};

}  // namespace brisdal::ipc
