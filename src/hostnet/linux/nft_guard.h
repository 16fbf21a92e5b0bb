// The host's firewall guard: nftables tables of our own, each installed and removed whole
// in one atomic transaction (libnftables, no shell and no child process), so a crash
// leaves a table either complete or absent, and removal never touches anyone else's
// rules.
//
//   inet brisdal_tunnel  packets for the tunnel address arriving on any other interface
//                        are dropped (Linux accepts a packet for any local address on any
//                        interface, and rp_filter checks only sources), and so are
//                        packets arriving on the tunnel for any other local address
//   inet brisdal_lockdown  everything leaving the host is dropped but what goes out through
//                        loopback or the tunnel, or to an allowed IPv4 address (the nodes
//                        and the control plane)
//   inet brisdal_ipv6    IPv6 leaving through any interface but loopback is dropped: the
//                        tunnel carries IPv4 only. Unlike disable_ipv6 this keeps the
//                        interfaces' static and DHCPv6 addresses and IPv6 routes, and it
//                        covers interfaces that appear later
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
inline constexpr char kLockdownTable[] = "brisdal_lockdown";

Error InstallTunnelGuardTable(const std::string& tun_name, IPAddr tunnel_address);
Error InstallIPv6BlockTable();
// Every allowed address must be IPv4.
Error InstallLockdownTable(const std::string& tun_name, const std::vector<IPAddr>& allowed);

// Removing a table that is not there succeeds.
Error RemoveGuardTable(const std::string& table);

// Whether the table is installed.
Result<bool> GuardTableInstalled(const std::string& table);

}  // namespace brisdal::hostnet
