// Network interfaces (links): the adapter list, names and indexes, and the MTU, through
// rtnetlink and the C library's name lookups, in the calling thread's namespace.
//
// An interface maps onto an adapter as: index and LUID = the interface index; alias =
// the interface name; description = the link kind ("veth", "tun", "bridge"; empty for a
// plain device); status up (1) when the link is up with carrier, else down (2); type
// 24 for loopback, 131 for IP-only tunnel links (tun, wireguard, GRE, SIT, IPIP), 23
// for PPP, 71 for wireless, 6 for other Ethernet links, 1 otherwise. LocalOnly is left
// to the caller, which knows the default routes.
//
// Errors: "hostnet: list links: %w", "hostnet: set mtu of %s: %w", "hostnet: bad mtu %d";
// a missing interface as adapters.h's not-found answers (wrapping kNotFound).
//
// Thread-safety: no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "hostnet/types.h"

namespace brisdal::hostnet {

struct Link {
  AdapterInfo Info{};
  uint32_t MTU = 0;
  uint32_t Master = 0;  // the bridge or bond this interface is a port of; 0 for none
};

// Whether the link is of the kinds that join this host to networks of its own (a bridge,
// a veth, a port of another interface), which count as egress only with a default route.
bool LocalOnlyKind(const Link& link);

Result<std::vector<Link>> ListLinks();
Result<uint32_t> LinkIndexByName(const std::string& name);
Result<std::string> LinkNameByIndex(uint32_t index);
Result<Link> LinkByIndex(uint32_t index);
Error SetLinkMTU(const std::string& name, int mtu);

}  // namespace brisdal::hostnet
