#include "service/manager_adapter.h"

namespace brisdal::service {

ipc::StatusSnapshot ManagerAdapter::StatusSnapshot(std::string_view client_version,
                                                   std::string_view core_version) {
  ipc::StatusSnapshot snap =
      mgr_.StatusSnapshot(std::string(client_version), std::string(core_version));
  snap.TicketRequest = pending_.Get();
  return snap;
}

Error ManagerAdapter::Connect(const Context& ctx, const ipc::ConnectRequest& request) {
  // Fields are copied one by one, so a field added to the ipc request does not reach the engine
  // until it is listed here too.
  return mgr_.Connect(ctx, true,
                      engine::ConnectRequest{.DesiredLocationID = request.DesiredLocationID,
                                             .AccessTicket = request.AccessTicket,
                                             .SignedCatalogJSON = request.SignedCatalogJSON,
                                             .CatalogKeys = request.CatalogKeys,
                                             .DevicePrivateKey = request.DevicePrivateKey,
                                             .ControlPlaneHost = request.ControlPlaneHost});
}

Error ManagerAdapter::DisconnectInternal(const Context& ctx, std::string detail, std::string trigger) {
  return mgr_.DisconnectInternal(ctx, detail, trigger);
}

Error ManagerAdapter::Disconnect(const Context& ctx) { return mgr_.Disconnect(ctx); }

Result<ipc::GateRoute> ManagerAdapter::ApplyGateIsolatedTransaction() {
  Result<engine::IsolatedGateRoute> route = mgr_.ApplyGateIsolatedTransaction();
  if (!route) return Fail(route.error());
  return ipc::GateRoute{.Dest = route->Destination.String(), .Via = route->NextHop.String()};
}

}  // namespace brisdal::service
