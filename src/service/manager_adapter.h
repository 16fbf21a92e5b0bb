// The control channel's view of the connection manager (ipc/connection_manager.h),
// passed straight through to the engine's Manager; a status also carries the ticket
// request the service waits on.
//
// Thread-safety: as the Manager. Ownership: the Manager and the pending ticket are
// borrowed.
#pragma once

#include "engine/manager/manager.h"
#include "ipc/connection_manager.h"
#include "service/pending_ticket.h"

namespace brisdal::service {

class ManagerAdapter final : public ipc::ConnectionManager {
 public:
  ManagerAdapter(engine::Manager& mgr, const PendingTicket& pending)
      : mgr_(mgr), pending_(pending) {}

  ipc::StatusSnapshot StatusSnapshot(std::string_view client_version,
                                     std::string_view core_version) override;
  Error Connect(const Context& ctx, const ipc::ConnectRequest& request) override;
  Error DisconnectInternal(const Context& ctx, std::string detail, std::string trigger) override;
  Error Disconnect(const Context& ctx) override;
  Result<ipc::GateRoute> ApplyGateIsolatedTransaction() override;

 private:
  engine::Manager& mgr_;
  const PendingTicket& pending_;
};

}  // namespace brisdal::service
