// NoopApplier: a RouteApplier without effects on the host. It records the calls it
// receives and marks the plan as a real applier would, so the connection manager runs
// its whole sequence without touching the network.
//
// Errors: VerifyTunnel fails with "routes: verify: network apply absent
// (adapter/routes/dns not confirmed)" unless ApplyTunnel marked the plan.
//
// Thread-safety: none; meant for one task at a time.
#pragma once

#include <string>
#include <vector>

#include "engine/applier/route_applier.h"

namespace brisdal::engine {

class NoopApplier final : public RouteApplier {
 public:
  // The calls received, in order: "capture", "bypass", "tunnel", "verify", "restore".
  std::vector<std::string> Steps;
  // When set, ApplyTunnel leaves the plan unmarked, so VerifyTunnel fails.
  bool SkipMarkApplied = false;

  Error Capture(Plan& plan) override;
  Error ApplyBypass(Plan& plan) override;
  // Unless SkipMarkApplied: sets DefaultViaTUN, AddressApplied, RoutesApplied, DNSApplied.
  Error ApplyTunnel(Plan& plan) override;
  Error VerifyTunnel(Plan& plan) override;
  // Clears DefaultViaTUN and every readiness flag.
  Error Restore(Plan& plan) override;
};

}  // namespace brisdal::engine
