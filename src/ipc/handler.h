// HandleConn: serves one control-channel client until its stream ends.
//
// The client first receives a status snapshot, then a reply to each request line, in
// order, interleaved at line boundaries with the pushes the service queues for it. The
// connection has two threads: the caller's, which reads requests and writes replies,
// and a writer that drains the client's outbound queue. Both write whole lines under the
// connection's write lock, so lines never interleave. A reply waits as long as the client
// does not read; a push never waits (client_registry.h).
//
// A request line longer than 16 MiB, or one that the budget of unfinished lines shared
// by all clients cannot hold (line_budget.h), gets an error reply and ends the
// connection.
// Cancelling ctx shuts the connection down, which ends a blocked read or write.
//
// Thread-safety: one call per connection; the manager, broker, registry and line budget
// are shared and outlive the call, which returns only after its writer has ended.
#pragma once

#include <memory>

#include "base/context.h"
#include "ipc/client_registry.h"
#include "ipc/connection_manager.h"
#include "ipc/control_conn.h"
#include "ipc/line_budget.h"
#include "ticketbroker/broker.h"

namespace brisdal::ipc {

// Versions every status snapshot reports.
inline constexpr std::string_view kClientVersion = "1.1.3";
inline constexpr std::string_view kCoreVersion = "1.0.0";

void HandleConn(const Context& ctx, std::unique_ptr<ControlConn> conn, ConnectionManager& mgr,
                ticketbroker::Broker& broker, ClientRegistry& registry, LineBudget& lines);

}  // namespace brisdal::ipc
