// Message: the tunnel's network configuration that the node sends after authentication
// (the TYPECONFIG payload), and its decoding and validation.
//
//   {"vpn_ip":"10.77.0.2","vpn_prefix":24,"mtu":1400,"gateway":"10.77.0.1",
//    "dns_servers":["10.77.0.1"]}
//
// Keys not named here are ignored when decoding. Addresses are read strictly (see
// base/ip_addr.h) and must be IPv4. The check is fail-closed: a message without DNS
// servers is refused rather than completed with public ones.
//
// The node is outside input: an address that could not be a tunnel's (loopback,
// unspecified, link-local, multicast, broadcast) is refused, and so are a tunnel network
// wider than /8 and more DNS servers than any resolver uses. What the host itself rules
// out (its LAN, the bypass hosts) is checked against the host before the plan is applied.
//
// Errors: Decode returns a JSON error unchanged, else Validate's error. Validate returns
// the first failed check, in this order:
//   "netcfg: invalid vpn_ip %q", "netcfg: vpn_ip %q is not a usable address (%s)" (its
//   kind),
//   "netcfg: invalid vpn_prefix %d" (8 to 32),
//   "netcfg: invalid mtu %d" (must be above 0), "netcfg: invalid gateway %q",
//   "netcfg: dns_servers required (fail-closed; no public DNS fallback)",
//   "netcfg: %d dns_servers, at most %d",
//   "netcfg: invalid dns_servers entry %q", "netcfg: dns_servers entry %q is not a
//   usable address (%s)" (the first bad entry).
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal::netcfg {

inline constexpr int64_t kMinVPNPrefix = 8;
inline constexpr size_t kMaxDNSServers = 8;

struct Message {
  std::string VPNIP;
  // 64-bit so that any integer a node may send reaches Validate, which names it.
  int64_t VPNPrefix = 0;
  int64_t MTU = 0;
  std::string Gateway;
  std::vector<std::string> DNSServers;

  Error Validate() const;

  template <class V>
  void JsonFields(V& v) {
    v("vpn_ip", VPNIP);
    v("vpn_prefix", VPNPrefix);
    v("mtu", MTU);
    v("gateway", Gateway);
    v("dns_servers", DNSServers);
  }
};

// Parses the JSON object in data and validates it.
Result<Message> Decode(ByteView data);

}  // namespace brisdal::netcfg
