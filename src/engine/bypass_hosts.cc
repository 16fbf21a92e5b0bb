/*
 * Turns the control plane host and the endpoints of the candidate nodes into IPv4 /32 bypass
 * routes, one per distinct address. No next hop is set here; bypassHostLocked picks it when the
 * route is applied.
 */
#include "engine/bypass_hosts.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/failover/selector.h"

namespace brisdal::engine {
namespace {

void addRoutes(const std::string& host, std::vector<HostRoute>& routes,
               std::vector<IPAddr>& seen) {
  for (const IPAddr& ip : ResolveHostIPs(host)) {
    // The list is shared by all hosts of one build: two names on one address give one route, and
    // so one "bypass-<address>" journal ID.
    if (std::find(seen.begin(), seen.end(), ip) != seen.end()) continue;
    seen.push_back(ip);
    routes.push_back(HostRoute{.Destination = IPPrefix(ip, 32)});
  }
}

}  // namespace

std::vector<IPAddr> ResolveHostIPs(const std::string& host) {
  if (auto literal = IPAddr::Parse(host); literal && literal->Is4()) return {*literal};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps getaddrinfo from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // A failed lookup yields an empty list, so that host adds no route and the build goes on.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return {};
  std::vector<IPAddr> out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      out.push_back(IPAddr::V4(ntohl(sin->sin_addr.s_addr)));
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      std::array<uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), &sin6->sin6_addr, bytes.size());
      const IPAddr ip = IPAddr::V6(bytes);
      if (ip.Is4In6()) out.push_back(ip.Unmap());
    }
  }
  freeaddrinfo(res);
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
