#include "engine/applier/plan_check.h"

#include "base/errorf.h"

namespace brisdal::engine {
namespace {

bool isBypassHost(const Plan& plan, IPAddr addr) {
  for (const HostRoute& h : plan.BypassHosts) {
    if (h.Destination.Addr() == addr) return true;
  }
  return false;
}

// The interface addr is on the link of, or 0 when the host would reach it through a
// gateway or through the tunnel.
Result<uint32_t> linkOf(hostnet::HostNetwork& host, const Plan& plan, IPAddr addr) {
  Result<hostnet::IPv4RouteInfo> route = host.ResolveIPv4BestRoute(addr);
  if (!route) return Fail(Errorf("routes: route lookup %s: %w", addr, route.error()));
  const bool on_link = route->Present && (!route->NextHop.IsValid() || route->NextHop.V4Bits() == 0);
  if (!on_link || (plan.TunIfIndex != 0 && route->InterfaceIndex == plan.TunIfIndex)) return 0u;
  return route->InterfaceIndex;
}

}  // namespace

Error CheckPlanAgainstHost(const Plan& plan, hostnet::HostNetwork& host) {
  for (const IPAddr& server : plan.TunDNS) {
    if (isBypassHost(plan, server)) return Errorf("routes: dns server %s is a bypass host", server);
    Result<uint32_t> link = linkOf(host, plan, server);
    if (!link) return link.error();
    if (*link != 0) return Errorf("routes: dns server %s is on the link of ifIndex %d", server, *link);
  }
  const IPAddr tun_ip = plan.TunPrefix.Addr();
  Result<uint32_t> link = linkOf(host, plan, tun_ip);
  if (!link) return link.error();
  if (*link != 0) return Errorf("routes: tunnel address %s is on the link of ifIndex %d", tun_ip, *link);
  const IPPrefix network = plan.TunPrefix.Masked();
  for (const HostRoute& h : plan.BypassHosts) {
    if (network.Contains(h.Destination.Addr())) {
      return Errorf("routes: tunnel prefix %s holds bypass host %s", plan.TunPrefix, h.Destination.Addr());
    }
  }
  // A network around the host's own gateway is the LAN's (or holds it).
  const IPAddr gateway = plan.CapturedDefault.NextHop;
  if (plan.CapturedDefault.Present && gateway.IsValid() && network.Contains(gateway)) {
    return Errorf("routes: tunnel prefix %s holds the gateway %s", plan.TunPrefix, gateway);
  }
  return Error();
}

}  // namespace brisdal::engine
