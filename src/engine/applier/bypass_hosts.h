// The hosts that must stay reachable outside the tunnel: the control plane and every
// candidate node of the location, as single-address IPv4 routes.
//
// Thread-safety: pure functions apart from the system resolver.
#pragma once

#include <string>
#include <vector>

#include "base/ip_addr.h"
#include "core/controlplane/model/catalog.h"
#include "engine/applier/plan.h"

namespace brisdal::engine {

// The control plane's addresses first, then each candidate's endpoints in order; each
// address once; IPv6 never. Never fails: an unresolvable host adds nothing.
std::vector<HostRoute> buildBypassHosts(const std::string& control_plane_host,
                                        const std::string& location_id,
                                        const model::Catalog& catalog);

// An IPv4 literal alone; otherwise the system resolver's IPv4 answers (IPv4-mapped IPv6
// answers as IPv4) in answer order; empty when resolving fails.
std::vector<IPAddr> ResolveHostIPs(const std::string& host);

}  // namespace brisdal::engine
