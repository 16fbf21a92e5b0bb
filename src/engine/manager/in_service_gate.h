// The in-service gate: with the gate-mode flag file present, a test drives the running
// service over the control channel to apply an isolated bypass route through the service's
// own network applier (Manager::ApplyGateIsolatedTransaction, manager_gate.cc).
//
// Thread-safety: pure values and a file check.
#pragma once

#include <string>

#include "base/ip_addr.h"
#include "base/ip_prefix.h"

namespace brisdal::engine {

// The destination of the in-service gate's host route.
inline constexpr char kGateIsolatedRoute[] = "198.51.100.55/32";

// What the in-service gate routed.
struct IsolatedGateRoute {
  IPPrefix Destination{};
  IPAddr NextHop{};
};

// <client data directory>/gate-mode.flag: while it exists the service accepts the
// in-service gate ("gate_apply_isolated").
std::string GateModeFlagPath();
bool GateModeEnabled();

}  // namespace brisdal::engine
