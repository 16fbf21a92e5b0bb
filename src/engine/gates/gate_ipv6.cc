// The IPv6 gate: every active egress adapter's IPv6 binding turned over and back, each
// change read back from the host.
#include "base/errorf.h"
#include "engine/gates/gates.h"
#include "hostnet/egress.h"

namespace brisdal::engine {
namespace {

// The adapters to turn over: the egress adapters, else the default route's adapter.
Result<std::vector<hostnet::IPv6State>> ipv6Targets(hostnet::HostNetwork& host) {
  Result<std::vector<hostnet::IPv6State>> egress =
      hostnet::CaptureAllEgressIPv6(host, hostnet::kTunnelAlias);
  if (!egress) return Fail(Errorf("ipv6 list: %w", egress.error()));
  if (!egress->empty()) return egress;
  Result<hostnet::IPv4RouteInfo> def = host.GetIPv4DefaultRoute();
  if (!def) return Fail(Errorf("no egress IF for IPv6 gate: %w", def.error()));
  if (!def->Present || def->InterfaceIndex == 0) {
    return Fail(Error::New("no egress IF for IPv6 gate"));
  }
  Result<hostnet::IPv6State> state = host.CaptureIPv6State(def->InterfaceIndex);
  if (!state) return Fail(Errorf("ipv6 capture: %w", state.error()));
  return std::vector<hostnet::IPv6State>{*state};
}

// Whether IPv6 leaves through the adapter now.
Result<bool> ipv6Bound(const GateHost& g, uint32_t index) {
  if (g.IPv6Bound) return g.IPv6Bound(index);
  Result<hostnet::IPv6State> state = g.Host.CaptureIPv6State(index);
  if (!state) return Fail(state.error());
  return state->Enabled;
}

Result<IPv6Restorer> saveIPv6(const GateHost& g, uint32_t index, bool bound) {
  if (g.SaveIPv6) return g.SaveIPv6(index);
  return IPv6Restorer([&host = g.Host, index, bound] {
    return host.SetIPv6EnabledNamed(index, "", bound);
  });
}

Error roundTrip(const GateHost& g, uint32_t index) {
  Result<bool> was = ipv6Bound(g, index);
  if (!was) return Errorf("ipv6 capture: %w", was.error());
  Result<IPv6Restorer> restore = saveIPv6(g, index, *was);
  if (!restore) return Errorf("ipv6 capture: %w", restore.error());
  if (Error err = g.Host.SetIPv6EnabledNamed(index, "", !*was)) {
    (void)(*restore)();
    return Errorf("ipv6 set if %d: %w", index, err);
  }
  Result<bool> turned = ipv6Bound(g, index);
  if (!turned || *turned == *was) {
    (void)(*restore)();
    if (!turned) return turned.error();
    return Errorf("IPV6_REAL: if %d state did not change after set", index);
  }
  if (Error err = (*restore)()) return err;
  Result<bool> now = ipv6Bound(g, index);
  if (!now) return now.error();
  if (*now != *was) return Errorf("IPV6_REAL: restore mismatch if=%d was=%v now=%v", index, *was, *now);
  return Error();
}

}  // namespace

// Each adapter's state is read through the platform's read-back (GateHost::IPv6Bound)
// before, after the change and after the restore, and put back as the platform saved it
// (GateHost::SaveIPv6).
//
// Errors: "ipv6 list: %w"; "no egress IF for IPv6 gate" (with the lookup's error when the
// default route cannot be read); "ipv6 capture: %w"; "ipv6 set if %d: %w"; "IPV6_REAL: if
// %d state did not change after set"; "IPV6_REAL: restore mismatch if=%d was=%v now=%v";
// a failed read-back or restore unchanged.
Result<std::string> RunGateIPv6RoundTrip(const GateHost& g) {
  Result<std::vector<hostnet::IPv6State>> targets = ipv6Targets(g.Host);
  if (!targets) return Fail(targets.error());
  for (const hostnet::IPv6State& target : *targets) {
    if (Error err = roundTrip(g, target.InterfaceIndex)) return Fail(err);
  }
  return Sprintf("GATE_IPV6_OK interfaces= %d", targets->size());
}

}  // namespace brisdal::engine
