// RouteApplier: what the connection manager asks of the host-network applier, in
// calling order: Capture, ApplyBypass, ApplyTunnel, VerifyTunnel, and Restore after a
// failure or at disconnect. Beyond routes it applies (and restores) the tunnel
// adapter's address and DNS servers, the IPv6 block and the firewall's tunnel guard.
//
// NetworkApplier is the implementation that changes the host under a recovery journal;
// NoopApplier one without effects for a manager built without an applier.
//
// Thread-safety and errors: see the implementations.
#pragma once

#include "base/error.h"
#include "engine/applier/plan.h"

namespace brisdal::engine {

class RouteApplier {
 public:
  virtual ~RouteApplier() = default;

  // Records the host state the later steps change.
  virtual Error Capture(Plan& plan) = 0;
  // Keeps the plan's bypass hosts routed outside the tunnel.
  virtual Error ApplyBypass(Plan& plan) = 0;
  // Gives the tunnel adapter address and DNS, blocks IPv6 on the physical adapters and
  // routes all IPv4 traffic into the tunnel.
  virtual Error ApplyTunnel(Plan& plan) = 0;
  // Reads the host back and fails unless the tunnel is in place.
  virtual Error VerifyTunnel(Plan& plan) = 0;
  // Undoes every change made since Capture.
  virtual Error Restore(Plan& plan) = 0;
};

}  // namespace brisdal::engine
