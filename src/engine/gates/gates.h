// The self-test gates: elevated one-shot checks that run the real host-network machinery
// on the machine they start on, each with test values that cannot meet real traffic
// (destinations in 198.51.100.0/24, the private tunnel network 10.77.0.0/24, an adapter
// of their own, "BrisdalGate").
//
//   RunGateWintunOpen        opens and closes the gate adapter
//   RunGateNetTransaction    a bypass host route and the tunnel DNS, applied, read back and
//                            restored, with the DNS before and after compared
//   RunGateFullTunnelRoutes  the full-tunnel routes through the gate adapter, verified
//                            and held for a 10-second soak, under a journal of their own
//   RunGateIPv6RoundTrip     every egress adapter's IPv6 binding turned over and back
//   RunGateCrashStep         one apply step, then the process ends dead with status 99,
//                            leaving the journal for recovery
//   VerifyGateClean          journal recovery, then no gate route may be left
//
// A gate that succeeds returns its marker line(s) for standard output; a gate that
// changed the network restores it before it fails, except where recovery is meant to
// find the change (a crash step, a failed restore).
//
// Errors: the texts at each gate's definition.
//
// Thread-safety: one gate per process at a time; the host network and the adapter
// opener are borrowed.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/ip_addr.h"
#include "base/ip_prefix.h"
#include "hostnet/host_network.h"
#include "tun/factory.h"

namespace brisdal::engine {

// The gate adapter's alias and MTU.
inline constexpr char kGateAdapterName[] = "BrisdalGate";
inline constexpr int kGateAdapterMTU = 1280;

// Puts an adapter's IPv6 back as it was saved.
using IPv6Restorer = std::function<Error()>;

// What the gates work on.
struct GateHost {
  hostnet::HostNetwork& Host;
  tun::TunOpener& Adapters;
  std::string JournalPath;  // the service's journal (recoverylog::DefaultPath())
  // The full-tunnel soak's waits between checkpoints. Empty: the thread sleeps.
  std::function<void(std::chrono::seconds)> Sleep{};
  // Whether IPv6 leaves through the adapter now, as the platform unbinds it (on Linux
  // the host-wide IPv6 block, which the binding's capture does not show). Empty: the
  // captured binding.
  std::function<Result<bool>(uint32_t if_index)> IPv6Bound{};
  // Saves what puts the adapter's IPv6 back exactly as it is now (on Linux the block and
  // disable_ipv6, which binding clears). Empty: SetIPv6EnabledNamed with the binding.
  std::function<Result<IPv6Restorer>(uint32_t if_index)> SaveIPv6{};
};

// "GATE_WINTUN_OK adapter= BrisdalGate"
Result<std::string> RunGateWintunOpen(const GateHost& g);
// "GATE_NET_TX_OK dns_set= 10.77.0.1"
Result<std::string> RunGateNetTransaction(const GateHost& g);
// "GATE_FULL_TUNNEL_OK ifIndex= <i> luid= <l> soak=10s", a line feed, and
// "GATE_DATAPLANE_SOAK_OK duration=10s ifIndex= <i> luid= <l>"
Result<std::string> RunGateFullTunnelRoutes(const GateHost& g);
// "GATE_IPV6_OK interfaces= <n>"
Result<std::string> RunGateIPv6RoundTrip(const GateHost& g);
// Ends the process with status 99 at the step's checkpoint; returns only with an error.
// Steps: "bypass", "tun_addr", "tun_dns", "ipv6", "default_vpn" (exactly so spelt).
Error RunGateCrashStep(const GateHost& g, const std::string& step);
// "GATE_CLEAN_OK"
Result<std::string> VerifyGateClean(const GateHost& g);

}  // namespace brisdal::engine
