// IPv4 routes through IP Helper: the forwarding table, the best route to an address, and
// static routes created and deleted.
//
// A route is named by its destination prefix, next hop (0.0.0.0 for on-link) and
// interface (LUID, else index). Windows keys routes on exactly these, not the metric, so
// a delete removes the route with that key whatever its metric.
//
// Errors: "winnet: GetIpForwardTable2: %w", "winnet: GetBestRoute2: %w",
// "winnet: GetBestRoute2: invalid next hop", "winnet: CreateIpForwardEntry2: %v (%w)" and
// "winnet: DeleteIpForwardEntry2: %v (%w)" (the result code, then the same code as a
// WinError cause); a create that finds a route with the same key
// (ERROR_OBJECT_ALREADY_EXISTS) also wraps kRouteExists, and a delete that finds no such
// route or interface (ERROR_NOT_FOUND, ERROR_FILE_NOT_FOUND) kNotFound. Routes that are not IPv4 fail with
// host_network.h's input errors.
//
// Thread-safety: no state beyond the IpHelper passed in.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "base/error.h"
#include "hostnet/types.h"
#include "hostnet/windows/ip_helper.h"

namespace brisdal::hostnet {

// The rows of the IPv4 forwarding table, in table order.
Result<std::vector<MIB_IPFORWARD_ROW2>> ReadIPv4Routes(const IpHelper& api);

// The live rows (valid lifetime not 0, an IPv4 next hop) as routes, in table order.
std::vector<IPv4Route> LiveIPv4Routes(std::span<const MIB_IPFORWARD_ROW2> rows);

// The IPv4 interface metric of each interface, by LUID.
using InterfaceMetrics = std::map<uint64_t, uint32_t>;

// The interface metrics of the IPv4 interface table; none when the table cannot be read
// (Wine answers ERROR_NOT_SUPPORTED), which leaves the route metrics alone to compare.
InterfaceMetrics ReadIPv4InterfaceMetrics(const IpHelper& api);

// The IPv4 default route (0.0.0.0/0 with an IPv4 next hop) that Windows prefers: the
// lowest route metric plus interface metric, the first of equal ones; Present false when
// there is none. Metric is the route's own.
IPv4RouteInfo PreferredDefaultRoute(std::span<const MIB_IPFORWARD_ROW2> rows,
                                    const InterfaceMetrics& interface_metrics);

// Whether the row is a live route (valid lifetime not 0) with the route's destination and
// next hop, on its interface where the route's index or LUID is not 0.
bool IsLiveRoute(const MIB_IPFORWARD_ROW2& row, const IPv4Route& route);

// The route and source address the host would use for destination (IPv4).
Result<IPv4RouteInfo> BestIPv4Route(const IpHelper& api, IPAddr destination);

// A static route (protocol MIB_IPPROTO_NETMGMT), from InitializeIpForwardEntry's row:
// infinite lifetimes, and the rest as the initialiser leaves it.
Error CreateIPv4Route(const IpHelper& api, const IPv4Route& route);
Error DeleteIPv4Route(const IpHelper& api, const IPv4Route& route);

// Fails unless destination and next hop are IPv4.
Error CheckIPv4Route(const IPv4Route& route);

}  // namespace brisdal::hostnet
