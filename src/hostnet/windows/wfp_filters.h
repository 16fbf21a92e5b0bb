// The filter sets of the Windows Filtering Platform that make the fail-closed block and
// the tunnel guard, as plain values: what each state wants the base filtering engine to
// hold, decided here and applied by wfp_session.h.
//
// Every filter sits in this system's sublayer, in one of the four ALE layers where a
// socket's connection is authorized: connect (outbound) and receive/accept (inbound), V4
// and V6. Within the sublayer the matching filter of the highest weight decides, so the
// weights order the rules:
//   15  permit loopback (FWP_CONDITION_FLAG_IS_LOOPBACK)
//   14  permit the tunnel adapter (its LUID)
//   12  block DNS (UDP and TCP to port 53)                      the guard, connect layers
//   10  permit the bypass hosts (their IPv4 addresses, any      the block, V4 layers
//       application: the interface fetches tickets from the
//       control plane while the tunnel is down), and the
//       DHCPv4 client (UDP 68 to 67)
//    0  block everything                                        the block
//
// The block (kBlockSet), for every fail-closed state (connecting, reconnecting, Error, a
// crash): block everything, but loopback, the tunnel adapter when it exists, the bypass
// hosts and DHCP. Its filters are persistent: they outlive the service and a reboot, until
// lifted.
// The guard (kGuardSet), while the tunnel is applied: the tunnel adapter permitted (under
// the block it is otherwise dropped like the rest) and DNS blocked on every other
// interface, so that Windows' resolver cannot ask a LAN resolver outside the tunnel. Its
// filters are not persistent: they go with a reboot, as the adapter does.
//
// The IPv6 block (kIPv6Set), while an egress adapter's IPv6 is to be off: IPv6 blocked
// host-wide but loopback, in place of unbinding the adapters' ms_tcpip6 component (which
// would persist across reboots and reach Hyper-V's and WSL's adapters too). Its filters are
// not persistent; the fail-closed block covers IPv6 across a reboot.
//
// Conditions on one field are alternatives (the engine ORs them); on different fields,
// all must hold.
//
// Thread-safety: pure functions and values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ip_addr.h"
#include "hostnet/windows/wfp_ids.h"

namespace brisdal::hostnet::wfp {

enum class Layer { kConnectV4, kRecvAcceptV4, kConnectV6, kRecvAcceptV6 };
enum class Field { kFlags, kLocalInterface, kRemoteAddress, kProtocol, kLocalPort, kRemotePort };

inline constexpr uint8_t kWeightLoopback = 15;
inline constexpr uint8_t kWeightTunnel = 14;
inline constexpr uint8_t kWeightDNSBlock = 12;
inline constexpr uint8_t kWeightAllowed = 10;
inline constexpr uint8_t kWeightBlockAll = 0;

inline constexpr uint8_t kProtocolTCP = 6;
inline constexpr uint8_t kProtocolUDP = 17;

// One condition: the field equals Value (for kFlags: has all of Value's bits set). An
// IPv4 address is its 32-bit value in host byte order, as the engine takes it.
struct Condition {
  Field field;
  uint64_t value;
  friend bool operator==(const Condition&, const Condition&) = default;
};

struct Filter {
  std::string name;
  Layer layer;
  uint8_t weight;
  bool permit;
  std::vector<Condition> conditions;
  friend bool operator==(const Filter&, const Filter&) = default;
};

inline constexpr uint8_t kBlockSet = 1;
inline constexpr uint8_t kGuardSet = 2;
inline constexpr uint8_t kIPv6Set = 3;
// No set holds more filters than this: a set is removed by deleting every key it can have.
inline constexpr uint8_t kSetCapacity = 32;

struct FilterSet {
  uint8_t id;
  bool persistent;
  std::vector<Filter> filters;  // a filter's place here is its key's index
};

// The block: tunnel_luid when the tunnel adapter exists now; bypass_hosts IPv4.
FilterSet BlockFilters(std::optional<uint64_t> tunnel_luid,
                       const std::vector<IPAddr>& bypass_hosts);
// The guard, for the tunnel adapter with that LUID.
FilterSet GuardFilters(uint64_t tunnel_luid);
// The IPv6 block.
FilterSet IPv6BlockFilters();

// The key of the filter at index of a set.
GUID FilterKey(uint8_t set, uint8_t index);
// The layer's GUID.
GUID LayerKey(Layer layer);

}  // namespace brisdal::hostnet::wfp
