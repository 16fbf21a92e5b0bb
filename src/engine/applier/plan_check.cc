#include "engine/applier/plan_check.h"

#include <algorithm>

#include "base/errorf.h"
#include "hostnet/egress.h"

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

// A network the host is on: reached without a gateway, and not the default route (an
// uplink without a gateway, a modem or another tunnel, has one such).
bool isLANRoute(const hostnet::IPv4Route& route) {
  if (route.NextHop.IsValid() && route.NextHop.V4Bits() != 0) return false;
  const IPPrefix network = route.Destination.Masked();
  return network.Addr().Is4() && network.Bits() != 0;
}

bool overlaps(IPPrefix a, IPPrefix b) { return a.Contains(b.Addr()) || b.Contains(a.Addr()); }

// The LANs are the networks of the captured adapters (loopback and the tunnel are not
// among them): a tunnel network over one would pull that part of the LAN into the
// tunnel, whether or not the host's gateway is in it.
Error checkOffTheLANs(const Plan& plan, hostnet::HostNetwork& host) {
  Result<std::vector<uint32_t>> captured = hostnet::ListActiveEgressIfIndexes(host, plan.TunName);
  if (!captured) return Errorf("routes: list adapters: %w", captured.error());
  Result<std::vector<hostnet::IPv4Route>> routes = host.ListIPv4Routes();
  if (!routes) return Errorf("routes: list routes: %w", routes.error());
  const IPPrefix network = plan.TunPrefix.Masked();
  for (const hostnet::IPv4Route& route : *routes) {
    if (!isLANRoute(route)) continue;
    if (std::find(captured->begin(), captured->end(), route.InterfaceIndex) == captured->end()) {
      continue;
    }
    const IPPrefix lan = route.Destination.Masked();
    if (overlaps(network, lan)) {
      return Errorf("routes: tunnel prefix %s overlaps the network %s on ifIndex %d",
                    plan.TunPrefix, lan, route.InterfaceIndex);
    }
  }
  return Error();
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
  return checkOffTheLANs(plan, host);
}

}  // namespace brisdal::engine
