// The in-service gate: an isolated bypass route applied through the service's own
// network applier, for a test driving the service over the control channel.
#include <unistd.h>

#include <filesystem>

#include "base/data_dir.h"
#include "base/errorf.h"
#include "diag/log.h"
#include "engine/applier/network_applier.h"
#include "engine/manager/in_service_gate.h"
#include "engine/manager/connect_attempt.h"

namespace brisdal::engine {

std::string GateModeFlagPath() {
  return (std::filesystem::path(ClientDataDir()) / "gate-mode.flag").string();
}

bool GateModeEnabled() { return ::access(GateModeFlagPath().c_str(), F_OK) == 0; }

// The manager's lock is held throughout, so no connect starts meanwhile; the gate holds
// the host's lease like a connection, and the next disconnect or connect restores it. The applier's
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
  MutexLock lock(mu_);
  if (connecting_ || reconnect_in_flight_ || (live_ && live_->Session)) {
    return Fail(Error::New("engine: busy"));
  }
  // An earlier gate's plan is restored through its lease, which this gate keeps.
  if (live_ && live_->Plan) {
    if (Error err = live_->Lease->Restore(*live_->Plan)) return Fail(err);
  }
  std::optional<HostLease> lease = live_ ? std::move(live_->Lease) : turn_.TryTake();
  live_.reset();
  // Nobody else may hold the host: an attempt still undoing, or a teardown.
  if (!lease) return Fail(Error::New("engine: busy"));
  auto* applier = dynamic_cast<NetworkApplier*>(&lease->Applier());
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
  live_ = std::make_unique<Connection>(
      Connection{.Plan = std::move(plan), .Lease = std::move(lease)});
  diag::InfoFields("GATE", "isolated_applied",
                   {{"dest", route.Destination.String()}, {"via", route.NextHop.String()}});
  return route;
}

}  // namespace brisdal::engine
