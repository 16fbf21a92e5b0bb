// Plan: the host-network side of one connect attempt.
//
// The connection manager creates it empty and fills the bypass hosts; the applier's
// Capture records the host state found before any change; ApplyTypeConfig takes the
// tunnel parameters from the node's configuration; the adapter binding fills the
// tunnel's identity; the applier and the verification set the readiness flags.
//
// Every member has an initialiser, so a designated initialiser may name any subset.
//
// Thread-safety: a plain value, written only by the task running the operation on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/ip_addr.h"
#include "base/ip_prefix.h"

namespace brisdal::engine {

// Readiness flags of the data plane.
struct DataplaneGate {
  bool TypeConfigOK = false;    // ApplyTypeConfig succeeded
  bool AdapterOpen = false;     // the adapter's identity is bound (and verified)
  bool AddressApplied = false;  // the tunnel address is journaled as applied
  bool RoutesApplied = false;   // the full-tunnel routes are in place
  bool DNSApplied = false;      // the tunnel DNS servers are journaled as applied
  bool PumpsStarted = false;    // the packet pumps run
};

// The IPv4 default route found before any change.
struct DefaultRouteSnapshot {
  IPAddr NextHop{};
  int InterfaceIndex = 0;
  uint64_t InterfaceLUID = 0;
  int Metric = 0;
  bool Present = false;  // an IPv4 default route existed
};

// The IPv6 binding of one active egress adapter, before any change.
struct IPv6Capture {
  uint32_t InterfaceIndex = 0;
  uint64_t InterfaceLUID = 0;
  std::string InterfaceName{};
  bool Enabled = false;
};

// A host that must keep reaching the internet outside the tunnel.
struct HostRoute {
  IPPrefix Destination{};  // a single-host IPv4 prefix (/32)
  IPAddr NextHop{};        // unset until ApplyBypass fills it
  int InterfaceIndex = 0;
  int Metric = 0;
};

struct Plan {
  DefaultRouteSnapshot CapturedDefault{};
  std::optional<bool> CapturedIPv6Phys{};  // IPv6 bound on the first egress adapter
  uint32_t CapturedIPv6IfIndex = 0;      // that adapter's index, 0 when none
  std::vector<IPv6Capture> CapturedIPv6{};
  std::vector<HostRoute> BypassHosts{};
  std::string TunName{};
  IPPrefix TunPrefix{};  // the tunnel address with its prefix length, not masked
  IPAddr TunGateway{};
  std::vector<IPAddr> TunDNS{};
  int TunMTU = 0;
  uint32_t TunIfIndex = 0;
  uint64_t TunLUID = 0;
  bool DefaultViaTUN = false;  // IPv4 default traffic goes through the tunnel
  DataplaneGate Gate{};

  // Checks the node's tunnel configuration again and, only when all of it is valid,
  // fills TunName, TunPrefix, TunGateway, TunDNS and TunMTU (mtu is not checked). No
  // flag changes. Errors, in this order: "routeplan: vpn_ip: %w",
  // "routeplan: vpn_prefix %d", "routeplan: gateway: %w", "routeplan: dns_servers
  // required", "routeplan: dns %q: %w"; an address that parses but is not IPv4 gives
  // the same text with nothing after the colon and blank.
  Error ApplyTypeConfig(const std::string& tun_name, const std::string& vpn_ip, int vpn_prefix,
                        const std::string& gateway, int mtu, const std::vector<std::string>& dns);
};

}  // namespace brisdal::engine
