// The in-service gate: an isolated bypass route applied through the service's own
// network applier, for a test driving the service over the control channel.
#include <unistd.h>

#include <filesystem>

#include "base/data_dir.h"
#include "base/errorf.h"
#include "diag/log.h"
#include "engine/applier/network_applier.h"
#include "engine/manager/in_service_gate.h"
#include "engine/manager/manager.h"

namespace brisdal::engine {

std::string GateModeFlagPath() {
  return (std::filesystem::path(ClientDataDir()) / "gate-mode.flag").string();
}

bool GateModeEnabled() { return ::access(GateModeFlagPath().c_str(), F_OK) == 0; }

// The manager's lock is held throughout, so no connect starts meanwhile. The applier's
// default-route behaviour is left as it is: the gate only captures and adds a bypass
// route, and a service applier that stopped short of the full-tunnel routes would let
// every later connect report Connected with traffic outside the tunnel.
//
// Errors: "engine: gate mode not enabled"; "engine: busy"; the restore of the earlier gate
// plan's error (the plan is kept for the next disconnect); "engine: WindowsApplier
// required"; the capture's error; "no default route"; the bypass error; "gate isolated
// route not present after apply".
Result<IsolatedGateRoute> Manager::ApplyGateIsolatedTransaction() {
  if (!GateModeEnabled()) return Fail(Error::New("engine: gate mode not enabled"));
  std::lock_guard<std::mutex> lock(mu_);
  if (connecting_ || reconnect_in_flight_ || sess_) return Fail(Error::New("engine: busy"));
  if (plan_) {
    if (Error err = routes_->Restore(*plan_)) return Fail(err);
    plan_.reset();
  }
  auto* applier = dynamic_cast<NetworkApplier*>(routes_.get());
  if (applier == nullptr) return Fail(Error::New("engine: WindowsApplier required"));

  Plan plan;
  if (Error err = applier->Capture(plan)) return Fail(err);
  if (!plan.CapturedDefault.Present) {
    (void)applier->Restore(plan);  // only the capture's journal to clear
    return Fail(Error::New("no default route"));
  }
  const IsolatedGateRoute route{*IPPrefix::Parse(kGateIsolatedRoute), plan.CapturedDefault.NextHop};
  plan.BypassHosts = {HostRoute{.Destination = route.Destination, .NextHop = route.NextHop}};
  if (Error err = applier->ApplyBypass(plan)) {
    (void)applier->Restore(plan);
    return Fail(err);
  }
  Result<bool> present = host_ != nullptr
                             ? host_->HasIPv4Route({route.Destination, route.NextHop, 0, 0, 0})
                             : Result<bool>(false);
  if (!present || !*present) {
    (void)applier->Restore(plan);
    return Fail(Error::New("gate isolated route not present after apply"));
  }
  plan_ = std::move(plan);
  diag::InfoFields("GATE", "isolated_applied",
                   {{"dest", route.Destination.String()}, {"via", route.NextHop.String()}});
  return route;
}

}  // namespace brisdal::engine
