// IPv4 routes of the main routing table through rtnetlink: the kernel's own route
// lookup (with the source address it would pick), the table, and static routes added
// and deleted.
//
// A route's interface is its index, or its LUID when the index is 0 (they are the same
// number on Linux); 0 for both means any interface. A next hop of 0.0.0.0 is an on-link
// route (no gateway).
//
// Errors: "hostnet: route to %s: %w" (no route), "hostnet: list routes: %w",
// "hostnet: add route %s via %s: %w", "hostnet: delete route %s via %s: %w"; a delete
// of a route (or on an interface) that does not exist also wraps kNotFound. Route values
// that are not IPv4 fail with host_network.h's input errors.
//
// Thread-safety: no state.
#pragma once

#include <vector>

#include "base/error.h"
#include "base/ip_addr.h"
#include "hostnet/types.h"

namespace brisdal::hostnet {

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
Error AddIPv4Route(const IPv4Route& route);
Error DeleteIPv4Route(const IPv4Route& route);

// The interface a route names: its index, else its LUID; 0 for any.
uint32_t RouteInterface(const IPv4Route& route);
// Fails unless destination and next hop are IPv4.
Error CheckIPv4Route(const IPv4Route& route);

}  // namespace brisdal::hostnet
