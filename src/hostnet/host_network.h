// HostNetwork: the operations on the host's network that the network applier, the
// tunnel verification, the adapter binding and the lifecycle monitor rest on.
//
// Each platform has one back end (LinuxHostNetwork, WindowsHostNetwork), and
// FakeHostNetwork (hostnet/fake/) stands in for a host in tests. Lookups built on the
// adapter list are free functions in adapters.h and egress.h.
//
// Errors. Input checks fail with the fixed errors below, shared by every back end, and
// "winnet: bad prefix %d" for a prefix length above 32.
// Other failures carry the back end's own text ("hostnet: ..." on Linux) with the system
// error as cause. When an operation that changes or removes something finds that it is
// already gone (no such route, adapter or address), its error wraps kNotFound; undo
// treats such a change as already undone. Each back end recognises its own "not found"
// answers (error codes, command output) and wraps them so.
//
// No operation logs, retries (apart from what a method states) or undoes a partial
// effect: the caller journals a change before making it.
//
// Thread-safety: implementations keep no state a caller depends on between calls and may
// be called from several threads at once; callers serialise the changes they make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/ip_addr.h"
#include "base/ip_prefix.h"
#include "hostnet/types.h"

namespace brisdal::hostnet {

// "hostnet: not found": wrapped by an error about something already gone.
extern const Error kNotFound;
// "hostnet: route exists": wrapped by AddRoute's error when the host has a route with the
// same key already (someone else's: the caller must not count it as its own change).
extern const Error kRouteExists;

extern const Error kIPv4DestinationRequired;  // "winnet: IPv4 destination required"
extern const Error kIPv4PrefixRequired;       // "winnet: IPv4 prefix required"
extern const Error kIPv4NextHopRequired;      // "winnet: IPv4 next hop required"
extern const Error kIPv4AddrRequired;         // "winnet: IPv4 addr required"
extern const Error kAliasRequired;            // "winnet: adapter alias required"
extern const Error kIfIndexRequired;          // "winnet: ifIndex required"

// The input check of EnsureTunnelUnicastIPv4, shared by every back end: kIPv4AddrRequired,
// or "winnet: bad prefix %d" outside 0 to 32.
Error CheckTunnelIPv4(IPAddr address, int prefix_length);

class HostNetwork {
 public:
  virtual ~HostNetwork() = default;

  // Every adapter, in the system's order.
  virtual Result<std::vector<AdapterInfo>> ListAdapters() = 0;

  // The IPv4 default path: the best route to 1.1.1.1 when there is one, else the IPv4
  // default route of lowest metric in the forwarding table (the first of equal ones),
  // else Present false without error.
  virtual Result<IPv4RouteInfo> GetIPv4DefaultRoute() = 0;

  // The route the host would use for an IPv4 destination, with the source address it
  // would pick. Fails when there is no route.
  virtual Result<IPv4RouteInfo> ResolveIPv4BestRoute(IPAddr destination) = 0;

  // The live unicast routes of the IPv4 forwarding table (Linux: the main table), each
  // with its interface.
  virtual Result<std::vector<IPv4Route>> ListIPv4Routes() = 0;

  // Creates a static route. AddRouteFallback is the back end's second way to the same
  // route (a system command), tried by the caller when AddRoute fails for another reason
  // than kRouteExists. A back end that can mark routes as its own does (Linux: a routing
  // protocol number of ours).
  virtual Error AddRoute(const IPv4Route& route) = 0;
  virtual Error AddRouteFallback(const IPv4Route& route) = 0;

  // Deletes the route matching destination, next hop and interface, and, where the back
  // end can tell, only one it added with this metric (when not 0), so that a user's
  // route to the same place survives. Both ways' errors wrap kNotFound when there is no
  // such route; DeleteRouteFallback is tried only for other failures.
  virtual Error DeleteRoute(const IPv4Route& route) = 0;
  virtual Error DeleteRouteFallback(const IPv4Route& route) = 0;

  // Whether a live route (valid lifetime not 0) has this destination and next hop, on
  // the interface when its index or LUID is not 0. The metric is not compared.
  virtual Result<bool> HasIPv4Route(const IPv4Route& route) = 0;

  // Removes DNS servers set by hand on the adapter. An adapter that does not exist has
  // nothing to clear: success.
  virtual Error ClearDNSServersOnAlias(const std::string& alias) = 0;
  // Sets the adapter's DNS servers, in order; an empty list clears them.
  virtual Error SetDNSServersOnAlias(const std::string& alias,
                                     const std::vector<std::string>& servers) = 0;
  // The IPv4 DNS servers configured on the interface, as texts.
  virtual Result<std::vector<std::string>> DNSServersOnInterface(uint32_t if_index) = 0;

  // The IPv6 binding of one adapter; index 0 gives an empty state (Captured false).
  virtual Result<IPv6State> CaptureIPv6State(uint32_t if_index) = 0;
  // Binds or unbinds IPv6 on the adapter named, or, when name is blank, on the adapter
  // with that index (index 0 with a blank name: nothing to do). A missing adapter gives
  // an error wrapping kNotFound.
  virtual Error SetIPv6EnabledNamed(uint32_t if_index, const std::string& name, bool enabled) = 0;

  // Gives the tunnel adapter its static IPv4 address (address and prefix length),
  // replacing its other IPv4 addresses.
  virtual Error SetTunnelAddress(const std::string& alias, IPPrefix prefix) = 0;
  // Takes the static IPv4 address off the tunnel adapter again; an adapter that is gone
  // gives an error wrapping kNotFound.
  virtual Error ResetTunnelAddress(const std::string& alias) = 0;
  // Sets the adapter's IPv4 MTU.
  virtual Error SetInterfaceMTU(const std::string& alias, int mtu) = 0;

  // The IPv4 address on the interface with that LUID; nullopt when not configured there.
  virtual Result<std::optional<UnicastIPv4Info>> FindUnicastIPv4OnLUID(uint64_t luid,
                                                                       IPAddr address) = 0;
  // Makes the address present on the interface and usable as a source: preferred,
  // not skipped as source, infinite lifetimes. Back ends that wait for the address to
  // settle take the wait from their configuration.
  virtual Result<UnicastIPv4Info> EnsureTunnelUnicastIPv4(uint64_t luid, uint32_t if_index,
                                                          IPAddr address, int prefix_length) = 0;
  // Turns off weak-host send and receive (and the site prefix length) on the
  // interface's IPv4 settings, and, where the interface metric decides which adapter's
  // DNS servers are asked first (Windows), gives the tunnel the lowest one; no change
  // when that is all so already (SkippedSet).
  virtual Result<HardenResult> HardenTunnelIPv4Interface(uint64_t luid, uint32_t if_index) = 0;

  // The tunnel guard: packets for the tunnel address that arrive on any other interface
  // are dropped, and so are packets arriving on the tunnel for any other local address,
  // so that neighbours on the physical network can neither find nor reach the tunnel
  // address, and the node cannot reach the host's other addresses. Installing replaces
  // a guard already there; removing a guard that is not there succeeds.
  virtual Error InstallTunnelGuard(const std::string& alias, IPAddr tunnel_address) = 0;
  virtual Error RemoveTunnelGuard() = 0;

  // The fail-closed block (docs/firewall-guard.md): nothing leaves the host, nor is
  // forwarded through it, but through loopback, through the tunnel adapter (present or
  // not), to a bypass host, or the link's own housekeeping (IPv6 neighbour discovery, the
  // DHCPv4 client). It lives in the host, not in the process, and outlives a crash or a
  // restart of the service on purpose. Engaging replaces the rules of an engaged block in
  // one step, with no moment under neither; lifting a block that is not engaged succeeds.
  virtual Error EngageBlock(const BlockRules& rules) = 0;
  virtual Error LiftBlock() = 0;
  // Whether a block is engaged now (one an earlier run left included).
  virtual Result<bool> BlockEngaged() = 0;
};

}  // namespace brisdal::hostnet
