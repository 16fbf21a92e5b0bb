#include "engine/applier/bypass_hosts.h"

#include <algorithm>

#include "core/failover/selector.h"
#include "core/transport/socket_addr.h"

namespace brisdal::engine {
namespace {

void addOnce(const std::string& host, std::vector<std::string>& hosts) {
  if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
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

std::vector<std::string> bypassHostNames(const std::string& control_plane_host,
                                         const std::string& location_id,
                                         const model::Catalog& catalog) {
  std::vector<std::string> hosts;
  if (!control_plane_host.empty()) addOnce(control_plane_host, hosts);
  const failover::Selector selector{.Catalog = catalog, .Role = {}, .LocationID = location_id};
  for (const auto& node : selector.CandidateNodes()) {
    if (!node.Endpoints) continue;
    for (const auto& ep : *node.Endpoints) addOnce(ep.Host, hosts);
  }
  return hosts;
}

std::vector<HostRoute> buildBypassHosts(const std::vector<std::string>& hosts,
                                        const HostAddresses& addresses) {
  std::vector<HostRoute> routes;
  std::vector<IPAddr> seen;
  for (const std::string& host : hosts) {
    auto found = addresses.find(host);
    if (found == addresses.end()) continue;
    for (const IPAddr& ip : found->second) {
      if (std::find(seen.begin(), seen.end(), ip) != seen.end()) continue;
      seen.push_back(ip);
      routes.push_back(HostRoute{.Destination = IPPrefix(ip, 32)});
    }
  }
  return routes;
}

}  // namespace brisdal::engine
