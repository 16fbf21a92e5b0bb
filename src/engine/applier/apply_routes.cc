// The route steps of the apply: bypass host routes and the full-tunnel routes.
#include "base/errorf.h"
#include "diag/log.h"
#include "engine/applier/crash_checkpoint.h"
#include "engine/applier/network_applier.h"

namespace brisdal::engine {

recoverylog::Mutation RouteMutation(std::string id, std::string kind,
                                    const hostnet::IPv4Route& route) {
  return {.ID = std::move(id),
          .Kind = std::move(kind),
          .DestPrefix = route.Destination.String(),
          .NextHop = route.NextHop.String(),
          .IfIndex = route.InterfaceIndex,
          .IfLUID = route.InterfaceLUID,
          .Metric = route.Metric};
}
namespace {

// How adding a route went: made, found there already, or failed both ways.
struct AddRouteOutcome {
  Error first;     // AddRoute's error
  Error fallback;  // the fallback's error; not tried for a route that exists
  // The host has a route of that key already, someone else's: nothing was added.
  bool Exists() const { return Is(first, hostnet::kRouteExists); }
  bool Failed() const { return first && (Exists() || fallback); }
};

// Adds the route, the back end's fallback way when the first fails for another reason
// than that the route exists.
AddRouteOutcome addRouteEitherWay(hostnet::HostNetwork& host, const hostnet::IPv4Route& route) {
  Error first = host.AddRoute(route);
  if (!first || Is(first, hostnet::kRouteExists)) return {first, Error()};
  return {first, host.AddRouteFallback(route)};
}

}  // namespace

// Errors: "routes: no default gateway for bypass" when Capture found no default route;
// a failed pending write unchanged (earlier bypass routes stay applied and journaled);
// "routes: bypass %s: %v / %v" when neither way of adding the route works;
// "routes: persist bypass applied: ..." when the applied write fails. No flag changes.
Error NetworkApplier::ApplyBypass(Plan& plan) {
  MutexLock lock(mu_);
  if (!plan.CapturedDefault.Present || !plan.CapturedDefault.NextHop.IsValid()) {
    return Error::New("routes: no default gateway for bypass");
  }
  for (HostRoute& host : plan.BypassHosts) {
    if (Error err = bypassHostLocked(plan, host)) return err;
  }
  return Error();
}

// Routes one host through the interface the host would use for it now, which is the
// physical network since the tunnel routes do not exist yet; a host that already
// carries a next hop keeps it.
Error NetworkApplier::bypassHostLocked(Plan& plan, HostRoute& host) {
  hostnet::IPv4Route route{host.Destination, plan.CapturedDefault.NextHop,
                           static_cast<uint32_t>(plan.CapturedDefault.InterfaceIndex),
                           plan.CapturedDefault.InterfaceLUID, 1};
  if (host.Destination.IsValid()) {
    Result<hostnet::IPv4RouteInfo> best = host_.ResolveIPv4BestRoute(host.Destination.Addr());
    if (best && best->Present) {
      route.NextHop = best->NextHop;
      route.InterfaceIndex = best->InterfaceIndex;
      route.InterfaceLUID = best->InterfaceLUID;
    }
  }
  if (host.NextHop.IsValid()) {
    route.NextHop = host.NextHop;
  } else {
    host.NextHop = route.NextHop;
  }
  const recoverylog::Mutation m = RouteMutation("bypass-" + host.Destination.Addr().String(),
                                                recoverylog::kKindBypassRoute, route);
  journal_.Phase = recoverylog::kPhaseBypass;
  return journaledStepLocked(plan, m, {"", "bypass applied", kCheckpointBypass}, [&] {
    const AddRouteOutcome added = addRouteEitherWay(host_, route);
    const diag::FieldMap fields = {
        {"prefix", host.Destination.String()},
        {"nexthop", route.NextHop.String()},
        {"ifIndex", std::to_string(route.InterfaceIndex)}};
    // The host routes the node this way already (a route of the user's with the same
    // destination, next hop and interface): the bypass is there, and journaling it would
    // have the undo delete the user's route, since a delete matches on exactly those.
    if (added.Exists()) {
      diag::InfoFields("ROUTE", "bypass_present", fields);
      return kChangeNotMade;
    }
    if (added.Failed()) {
      return Errorf("routes: bypass %s: %v / %v", host.Destination, added.first, added.fallback);
    }
    diag::InfoFields("ROUTE", "bypass_added", fields);
    return Error();
  });
}

// One half-default route on-link through the tunnel adapter.
Error NetworkApplier::addFullTunnelRouteLocked(Plan& plan, const IPPrefix& prefix) {
  const std::string p = prefix.String();
  const hostnet::IPv4Route route{prefix, IPAddr::V4(0), plan.TunIfIndex, plan.TunLUID, 1};
  const recoverylog::Mutation m =
      RouteMutation("default-vpn-" + p, recoverylog::kKindDefaultVPN, route);
  const StepNames names{"default_vpn pending " + p, "default_vpn " + p,
                        kCheckpointDefaultVPNPrefix + p};
  return journaledStepLocked(plan, m, names, [&] {
    if (const AddRouteOutcome added = addRouteEitherWay(host_, route); added.Failed()) {
      diag::Error("ROUTE", "add_failed", p + " " + added.first.Text());
      return Errorf("routes: full-tunnel %s via TUN: %v / %v", p, added.first, added.fallback);
    }
    diag::InfoFields("ROUTE", "added",
                     {{"prefix", p},
                      {"ifIndex", std::to_string(plan.TunIfIndex)},
                      {"luid", std::to_string(plan.TunLUID)},
                      {"nexthop", "0.0.0.0"}});
    return Error();
  });
}

}  // namespace brisdal::engine
