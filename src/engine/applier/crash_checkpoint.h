// Crash checkpoints: named points in the network apply where the process can be made to
// stop dead, so that recovery from a half-applied host is exercised for real.
//
// CrashAfter(step) does nothing unless the environment variable BRISDAL_CRASH_AFTER,
// trimmed of white space, names step (ignoring case). Then it writes
// "BRISDAL_CRASH_CHECKPOINT=<step>" to standard error and to standard output, then
// "brisdal: fault-inject crash after <step>" to standard error, and ends the process at
// once with exit status 99: no destructor, exit handler or clean-up runs (output
// already buffered in the C streams is flushed first, so earlier lines are not lost).
// The check is active in every process whenever the variable is set.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <string_view>

namespace brisdal::engine {

inline constexpr char kCrashAfterEnv[] = "BRISDAL_CRASH_AFTER";
inline constexpr int kCrashExitStatus = 99;

// Checkpoint names.
inline constexpr char kCheckpointBypass[] = "bypass";
inline constexpr char kCheckpointTunAddr[] = "tun_addr";
inline constexpr char kCheckpointTunnelGuard[] = "tunnel_guard";
inline constexpr char kCheckpointTunDNS[] = "tun_dns";
inline constexpr char kCheckpointIPv6[] = "ipv6";
// Followed by the route's prefix: "default_vpn_0.0.0.0/1", "default_vpn_128.0.0.0/1".
inline constexpr char kCheckpointDefaultVPNPrefix[] = "default_vpn_";

void CrashAfter(std::string_view step);

}  // namespace brisdal::engine
