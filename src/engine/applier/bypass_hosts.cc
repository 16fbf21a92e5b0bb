#include "engine/applier/bypass_hosts.h"

#include <algorithm>

#include "core/failover/selector.h"
#include "core/transport/socket_addr.h"

namespace brisdal::engine {
namespace {

void addRoutes(const std::string& host, std::vector<HostRoute>& routes,
               std::vector<IPAddr>& seen) {
  for (const IPAddr& ip : ResolveHostIPs(host)) {
    if (std::find(seen.begin(), seen.end(), ip) != seen.end()) continue;
    seen.push_back(ip);
    routes.push_back(HostRoute{.Destination = IPPrefix(ip, 32)});
  }
}

}  // namespace

std::vector<IPAddr> ResolveHostIPs(const std::string& host) {
  if (auto literal = IPAddr::Parse(host); literal && literal->Is4()) return {*literal};
  Result<std::vector<transport::SocketAddress>> addresses =
      transport::Resolve(host, 0, transport::SocketKind::kStream);
  if (!addresses) return {};
  std::vector<IPAddr> out;
  for (const transport::SocketAddress& address : *addresses) {
    const IPAddr ip = address.Host();
    if (ip.Is4()) out.push_back(ip);
    if (ip.Is6() && ip.Is4In6()) out.push_back(ip.Unmap());
  }
  return out;
}

std::vector<HostRoute> buildBypassHosts(const std::string& control_plane_host,
                                        const std::string& location_id,
                                        const model::Catalog& catalog) {
  std::vector<HostRoute> routes;
  std::vector<IPAddr> seen;
  if (!control_plane_host.empty()) addRoutes(control_plane_host, routes, seen);
  const failover::Selector selector{.Catalog = catalog, .Role = {}, .LocationID = location_id};
  for (const auto& node : selector.CandidateNodes()) {
    if (!node.Endpoints) continue;
    for (const auto& ep : *node.Endpoints) addRoutes(ep.Host, routes, seen);
  }
  return routes;
}

}  // namespace brisdal::engine
