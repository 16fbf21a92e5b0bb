// The host's firewall guard: nftables tables of our own, each installed and removed whole
// in one atomic transaction (libnftables, no shell and no child process), so a crash
// leaves a table either complete or absent, and removal never touches anyone else's
// rules.
//
//   inet brisdal_tunnel  while the tunnel is applied. Input: packets for the tunnel
//                        address arriving on any interface but the tunnel and loopback are
//                        dropped (Linux accepts a packet for any local address on any
//                        interface, and rp_filter checks only sources), and so are packets
//                        arriving on the tunnel for any other local address. Output and
//                        forward: packets with the tunnel address as source leave only
//                        through the tunnel (Linux has no weak-host-send switch), and IPv6
//                        is blocked host-wide (the rules of brisdal_ipv6), whatever the
//                        interfaces are, so an uplink of any kind and IPv6 bound after the
//                        capture are covered
//   inet brisdal_ipv6    IPv6 leaving through any interface but loopback, or forwarded, is
//                        dropped: the tunnel carries IPv4 only. Unlike disable_ipv6 this
//                        keeps the interfaces' static and DHCPv6 addresses and IPv6 routes,
//                        and it covers interfaces that appear later. Neighbour discovery
//                        on the link still passes
//   inet brisdal_lockdown  the fail-closed block: everything leaving the host, or forwarded
//                        through it, is dropped but what goes out through loopback or the
//                        tunnel, to a bypass host (IPv4), IPv6 neighbour discovery and the
//                        DHCPv4 client's requests (the uplink keeps its lease and its
//                        neighbours, which the tunnel itself needs)
//
// Errors: "hostnet: nft: %s" with what nftables reported; "hostnet: interface name %q
// not usable in a firewall rule"; kIPv4AddrRequired.
//
// Thread-safety: no state of its own; nftables serialises transactions.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/ip_addr.h"

namespace brisdal::hostnet {

inline constexpr char kTunnelGuardTable[] = "brisdal_tunnel";
inline constexpr char kIPv6BlockTable[] = "brisdal_ipv6";
inline constexpr char kBlockTable[] = "brisdal_lockdown";

Error InstallTunnelGuardTable(const std::string& tun_name, IPAddr tunnel_address);
Error InstallIPv6BlockTable();
// Every bypass host must be IPv4.
Error InstallBlockTable(const std::string& tun_name, const std::vector<IPAddr>& bypass_hosts);

// Removing a table that is not there succeeds.
Error RemoveGuardTable(const std::string& table);

// Whether the table is installed.
Result<bool> GuardTableInstalled(const std::string& table);

}  // namespace brisdal::hostnet
