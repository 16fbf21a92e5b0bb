// The hosts that must stay reachable outside the tunnel: the control plane and every
// candidate node of the location, as single-address IPv4 routes.
//
// Thread-safety: pure functions apart from the system resolver.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/ip_addr.h"
#include "core/controlplane/model/catalog.h"
#include "engine/applier/plan.h"

namespace brisdal::engine {

// A host (a name or an address literal) and the IPv4 addresses it stands for.
using HostAddresses = std::map<std::string, std::vector<IPAddr>>;

// The control plane's host first (when given), then each candidate's endpoint hosts in
// order; each host once.
std::vector<std::string> bypassHostNames(const std::string& control_plane_host,
                                         const std::string& location_id,
                                         const model::Catalog& catalog);

// The addresses of hosts, in that order, each address once; a host addresses lacks
// adds nothing.
std::vector<HostRoute> buildBypassHosts(const std::vector<std::string>& hosts,
                                        const HostAddresses& addresses);

// An IPv4 literal alone; otherwise the system resolver's IPv4 answers (IPv4-mapped IPv6
// answers as IPv4) in answer order; empty when resolving fails.
std::vector<IPAddr> ResolveHostIPs(const std::string& host);

}  // namespace brisdal::engine
