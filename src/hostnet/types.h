// Value types of the host network operations (host_network.h): adapters, IPv4 routes,
// unicast addresses, interface settings and IPv6 bindings.
//
// Interface identity: an interface has an index (uint32) and a LUID (uint64); on Linux
// the LUID is the interface index. An adapter's alias is its interface name on Linux.
//
// Every member has an initialiser, so a designated initialiser may name any subset.
//
// Thread-safety: plain values owned by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/ip_addr.h"
#include "base/ip_prefix.h"

namespace brisdal::hostnet {

inline constexpr uint32_t kOperStatusUp = 1;
inline constexpr uint32_t kIfTypeSoftwareLoopback = 24;
inline constexpr uint32_t kIfTypeTunnel = 131;

// A lifetime with all bits set is infinite.
inline constexpr uint32_t kInfiniteLifetime = 0xFFFFFFFF;

// Duplicate-address-detection states of a unicast address.
inline constexpr uint32_t kDadInvalid = 0;
inline constexpr uint32_t kDadTentative = 1;
inline constexpr uint32_t kDadDuplicate = 2;
inline constexpr uint32_t kDadDeprecated = 3;
inline constexpr uint32_t kDadPreferred = 4;

// One adapter, in the order the system lists them.
struct AdapterInfo {
  uint32_t InterfaceIndex = 0;
  uint64_t InterfaceLUID = 0;
  uint32_t OperStatus = 0;  // kOperStatusUp when up
  uint32_t IfType = 0;
  std::string FriendlyName{};  // the alias
  std::string Description{};
  // Links this host only to networks of its own (a bridge, a veth, a port of another
  // interface, as containers and virtual machines use) and carries no default route:
  // never an egress adapter. Set by back ends that can tell.
  bool LocalOnly = false;

  friend bool operator==(const AdapterInfo&, const AdapterInfo&) = default;
};

// The IPv6 protocol binding of one adapter.
struct IPv6State {
  uint32_t InterfaceIndex = 0;
  uint64_t InterfaceLUID = 0;
  std::string InterfaceName{};
  bool Enabled = false;   // IPv6 is bound
  bool Captured = false;  // the state was read successfully
};

// An IPv4 address configured on an interface.
struct UnicastIPv4Info {
  IPAddr Address{};
  uint8_t PrefixLength = 0;  // on-link prefix length
  uint32_t InterfaceIndex = 0;
  uint64_t InterfaceLUID = 0;
  uint32_t DadState = kDadInvalid;
  bool SkipAsSource = false;
  uint32_t ValidLifetime = 0;  // seconds; kInfiniteLifetime for ever
  uint32_t PreferredLifetime = 0;

  friend bool operator==(const UnicastIPv4Info&, const UnicastIPv4Info&) = default;
};

// "Invalid", "Tentative", "Duplicate", "Deprecated", "Preferred", else "DadState(%d)".
std::string DadStateName(uint32_t dad_state);

// The answer of a route lookup.
struct IPv4RouteInfo {
  bool Present = false;  // a route was found
  IPAddr NextHop{};      // 0.0.0.0 for an on-link route
  IPAddr Source{};       // the source address the host would use; unset when unknown
  uint32_t InterfaceIndex = 0;
  uint64_t InterfaceLUID = 0;
  uint32_t Metric = 0;
};

// A route to add, delete or look for.
struct IPv4Route {
  IPPrefix Destination{};
  IPAddr NextHop{};
  uint32_t InterfaceIndex = 0;  // 0: any
  uint64_t InterfaceLUID = 0;   // 0: any
  uint32_t Metric = 0;

  friend bool operator==(const IPv4Route&, const IPv4Route&) = default;
};

// The settings of an IPv4 interface that the tunnel hardening looks at.
struct IpInterfaceSnapshot {
  uint16_t Family = 0;
  uint32_t InterfaceIndex = 0;
  uint64_t InterfaceLUID = 0;
  uint32_t SitePrefixLength = 0;
  uint8_t WeakHostSend = 0;
  uint8_t WeakHostReceive = 0;
  uint32_t Metric = 0;  // interface metric
  uint32_t NlMtu = 0;

  friend bool operator==(const IpInterfaceSnapshot&, const IpInterfaceSnapshot&) = default;
};

struct HardenResult {
  IpInterfaceSnapshot Before{};
  IpInterfaceSnapshot After{};
  bool SkippedSet = false;   // nothing needed changing
  std::string SkipReason{};  // "weak_host_already_disabled" when skipped
};

inline constexpr char kSkipWeakHostAlreadyDisabled[] = "weak_host_already_disabled";

// What the fail-closed block lets through (HostNetwork::EngageBlock).
struct BlockRules {
  // The tunnel adapter's alias: what leaves through it passes. The adapter comes and goes
  // with each attempt; the rule holds whether or not it exists.
  std::string TunnelAlias{};
  // The IPv4 addresses that stay reachable outside the tunnel: the nodes and the control
  // plane of the attempt (its bypass hosts).
  std::vector<IPAddr> BypassHosts{};

  friend bool operator==(const BlockRules&, const BlockRules&) = default;
};

}  // namespace brisdal::hostnet
