// IPv4 routes of the main routing table through rtnetlink: the kernel's own route
// lookup (with the source address it would pick), the table, and static routes added
// and deleted.
//
// A route's interface is its index, or its LUID when the index is 0 (they are the same
// number on Linux); 0 for both means any interface. A next hop of 0.0.0.0 is an on-link
// route (no gateway).
//
// The routes we add carry a routing protocol number of our own (kRouteProtocol), and a
// delete names it, and the metric when it is not 0, so that it can only remove a route
// we added: a user's route, or another VPN's, to the same destination through the same
// gateway but with another protocol or metric is never taken for ours.
//
// Errors: "hostnet: route to %s: %w" (no route), "hostnet: list routes: %w",
// "hostnet: add route %s via %s: %w", "hostnet: delete route %s via %s: %w"; a delete
// of a route (or on an interface) that does not exist also wraps kNotFound (the kernel's
// ESRCH, ENOENT or ENODEV). Route values
// that are not IPv4 fail with host_network.h's input errors.
//
// Thread-safety: no state.
#pragma once

#include <vector>

#include "base/error.h"
#include "base/ip_addr.h"
#include "hostnet/types.h"

namespace brisdal::hostnet {

// The routing protocol number (rtm_protocol, "proto" of the ip command) of our routes;
// not among the numbers iproute2 and the routing daemons use.
inline constexpr uint8_t kRouteProtocol = 77;

// A unicast route of the main table.
struct RouteEntry {
  IPPrefix Destination{};  // masked
  IPAddr Gateway{};        // 0.0.0.0 when on-link
  uint32_t InterfaceIndex = 0;
  uint32_t Metric = 0;
};

// The route the kernel picks for destination, with its preferred source address.
Result<IPv4RouteInfo> LookupIPv4Route(IPAddr destination);
Result<std::vector<RouteEntry>> ListIPv4Routes();
// The interfaces that a default route of the main table (IPv4 or IPv6, every path of a
// multipath route) leaves through.
Result<std::vector<uint32_t>> DefaultRouteInterfaces();
// Adds the route with kRouteProtocol.
Error AddIPv4Route(const IPv4Route& route);
// Deletes our route (kRouteProtocol) with this destination, gateway, interface and,
// when not 0, metric.
Error DeleteIPv4Route(const IPv4Route& route);

// The interface a route names: its index, else its LUID; 0 for any.
uint32_t RouteInterface(const IPv4Route& route);
// Fails unless destination and next hop are IPv4.
Error CheckIPv4Route(const IPv4Route& route);

}  // namespace brisdal::hostnet
