// LinuxHostNetwork: construction, adapters and routes.
#include "hostnet/linux/linux_host_network.h"

#include <algorithm>

#include "hostnet/egress.h"
#include "hostnet/linux/ip_route_command.h"
#include "hostnet/linux/links.h"
#include "hostnet/linux/routes.h"
#include "recoverylog/durable_file.h"

namespace brisdal::hostnet {
namespace {

LinuxHostNetworkOptions withDefaults(LinuxHostNetworkOptions options) {
  if (options.ResolvConfBackupPath.empty()) {
    options.ResolvConfBackupPath = DefaultResolvConfBackupPath();
  }
  if (options.ResolvedDomainsBackupPath.empty()) {  // beside the resolv.conf backup
    options.ResolvedDomainsBackupPath = recoverylog::DirectoryOf(options.ResolvConfBackupPath) +
                                        "/" + kResolvedDomainsBackupName;
  }
  if (!options.Runner) options.Runner = SystemCommandRunner();
  return options;
}

// The address the default path is asked for, as the lifecycle monitor does.
const IPAddr kDefaultPathProbe = IPAddr::V4(1, 1, 1, 1);

bool intoTunnel(const IPv4RouteInfo& route) {
  Result<std::string> name = LinkNameByIndex(route.InterfaceIndex);
  return name && *name == kTunnelAlias;
}

}  // namespace

LinuxHostNetwork::LinuxHostNetwork(LinuxHostNetworkOptions options)
    : options_(withDefaults(std::move(options))),
      resolv_conf_(options_.ResolvConfPath, options_.ResolvConfBackupPath),
      resolvectl_(options_.Runner),
      resolved_domains_(resolvectl_, options_.ResolvedDomainsBackupPath) {}

// Bridges, veths and ports carry a container's or a virtual machine's traffic, not the
// host's, unless a default route leaves through them (a host whose uplink is a bridge or
// a veth): the routes are read only when such a link exists.
Result<std::vector<AdapterInfo>> LinuxHostNetwork::ListAdapters() {
  Result<std::vector<Link>> links = ListLinks();
  if (!links) return Fail(links.error());
  std::vector<uint32_t> uplinks;
  if (std::any_of(links->begin(), links->end(), LocalOnlyKind)) {
    Result<std::vector<uint32_t>> found = DefaultRouteInterfaces();
    if (!found) return Fail(found.error());
    uplinks = std::move(*found);
  }
  std::vector<AdapterInfo> adapters;
  for (const Link& link : *links) {
    AdapterInfo info = link.Info;
    info.LocalOnly = LocalOnlyKind(link) &&
                     std::find(uplinks.begin(), uplinks.end(), info.InterfaceIndex) == uplinks.end();
    adapters.push_back(std::move(info));
  }
  return adapters;
}

// The kernel's own answer for a public address first; without one, or when the answer
// leads into our tunnel (whose split routes win while it is up), the table's IPv4 default
// route of lowest metric (the first of equal ones). Callers want the physical default path:
// while connected, that is how a move of the default route to another uplink is seen.
Result<IPv4RouteInfo> LinuxHostNetwork::GetIPv4DefaultRoute() {
  Result<IPv4RouteInfo> best = LookupIPv4Route(kDefaultPathProbe);
  if (best && best->Present && !intoTunnel(*best)) return best;
  Result<std::vector<RouteEntry>> routes = hostnet::ListIPv4Routes();
  if (!routes) return Fail(routes.error());
  const RouteEntry* found = nullptr;
  for (const RouteEntry& r : *routes) {
    if (r.Destination.Bits() != 0) continue;
    if (found == nullptr || r.Metric < found->Metric) found = &r;
  }
  IPv4RouteInfo info;
  if (found != nullptr) {
    info.Present = true;
    info.NextHop = found->Gateway;
    info.InterfaceIndex = found->InterfaceIndex;
    info.InterfaceLUID = found->InterfaceIndex;
    info.Metric = found->Metric;
  }
  return info;
}

Result<IPv4RouteInfo> LinuxHostNetwork::ResolveIPv4BestRoute(IPAddr destination) {
  if (!destination.Is4()) return Fail(kIPv4DestinationRequired);
  return LookupIPv4Route(destination);
}

// An interface's index is its identity here: the LUID repeats it.
Result<std::vector<IPv4Route>> LinuxHostNetwork::ListIPv4Routes() {
  Result<std::vector<RouteEntry>> entries = hostnet::ListIPv4Routes();
  if (!entries) return Fail(entries.error());
  std::vector<IPv4Route> routes;
  for (const RouteEntry& e : *entries) {
    routes.push_back(IPv4Route{.Destination = e.Destination, .NextHop = e.Gateway,
                               .InterfaceIndex = e.InterfaceIndex,
                               .InterfaceLUID = e.InterfaceIndex, .Metric = e.Metric});
  }
  return routes;
}

Error LinuxHostNetwork::AddRoute(const IPv4Route& route) { return AddIPv4Route(route); }

Error LinuxHostNetwork::AddRouteFallback(const IPv4Route& route) {
  return AddRouteWithIpCommand(options_.Runner, route);
}

Error LinuxHostNetwork::DeleteRoute(const IPv4Route& route) { return DeleteIPv4Route(route); }

Error LinuxHostNetwork::DeleteRouteFallback(const IPv4Route& route) {
  return DeleteRouteWithIpCommand(options_.Runner, route);
}

Result<bool> LinuxHostNetwork::HasIPv4Route(const IPv4Route& route) {
  if (Error err = CheckIPv4Route(route)) return Fail(err);
  Result<std::vector<RouteEntry>> routes = hostnet::ListIPv4Routes();
  if (!routes) return Fail(routes.error());
  const IPPrefix dest = route.Destination.Masked();
  for (const RouteEntry& r : *routes) {
    if (r.Destination == dest && r.Gateway == route.NextHop &&
        (route.InterfaceIndex == 0 || r.InterfaceIndex == route.InterfaceIndex) &&
        (route.InterfaceLUID == 0 || r.InterfaceIndex == route.InterfaceLUID)) {
      return true;
    }
  }
  return false;
}

}  // namespace brisdal::hostnet
