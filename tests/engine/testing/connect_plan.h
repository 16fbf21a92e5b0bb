// The plan of a connect against the hosts of hostnet/testing/fake_hosts.h, and the
// connection manager's apply sequence.
#pragma once

#include <string>
#include <vector>

#include "engine/applier/route_applier.h"
#include "hostnet/fake/fake_host_state.h"
#include "hostnet/testing/fake_hosts.h"

namespace brisdal::engine::testutil {

// Node addresses: the second one is reached through the wireless adapter.
inline const std::vector<std::string> kNodes = {"203.0.113.10/32", "10.20.30.40/32",
                                                "198.51.100.7/32"};

inline constexpr int kTunMTU = 1400;

// A plan with the first bypass_hosts nodes, the tunnel configuration 10.77.0.2/24 with
// two DNS servers, and the tunnel adapter's identity.
inline Plan TunnelPlan(int bypass_hosts) {
  Plan plan;
  for (int i = 0; i < bypass_hosts; ++i) {
    plan.BypassHosts.push_back(HostRoute{.Destination = hostnet::testutil::Prefix(kNodes[i])});
  }
  // A valid configuration: nothing can fail here.
  (void)plan.ApplyTypeConfig("Brisdal", "10.77.0.2", 24, "10.77.0.1", kTunMTU,
                             {"10.77.0.1", "10.77.0.53"});
  plan.Gate.TypeConfigOK = true;
  plan.TunIfIndex = hostnet::testutil::kTunIndex;
  plan.TunLUID = hostnet::testutil::kTunLUID;
  plan.Gate.AdapterOpen = true;
  return plan;
}

// Capture, ApplyBypass and ApplyTunnel; the first error.
inline Error ApplyAll(RouteApplier& applier, Plan& plan) {
  if (Error err = applier.Capture(plan)) return err;
  if (Error err = applier.ApplyBypass(plan)) return err;
  return applier.ApplyTunnel(plan);
}

// state with the tunnel adapter's own settings (weak-host, MTU, site prefix) taken from
// other: those live and die with the adapter and are not journaled.
inline hostnet::FakeHostState WithTunnelSettingsOf(hostnet::FakeHostState state,
                                                   const hostnet::FakeHostState& other) {
  for (hostnet::FakeAdapter& a : state.Adapters) {
    for (const hostnet::FakeAdapter& o : other.Adapters) {
      if (a.Info.FriendlyName == "Brisdal" && o.Info == a.Info) a.Interface = o.Interface;
    }
  }
  return state;
}

}  // namespace brisdal::engine::testutil
