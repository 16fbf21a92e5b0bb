// The adapter gate, the net-transaction gate and the clean check.
#include "engine/gates/gates.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/data_dir.h"
#include "base/errorf.h"
#include "engine/applier/network_applier.h"
#include "engine/gates/gate_support.h"
#include "engine/manager/in_service_gate.h"
#include "hostnet/adapters.h"
#include "recoverylog/journal_file.h"

namespace brisdal::engine {

using gate::OpenAdapter;

namespace {

constexpr char kNetTxRoute[] = "198.51.100.99/32";

// Every destination a gate routes; none may outlive the gates.
constexpr const char* kGateDestinations[] = {kNetTxRoute, "198.51.100.77/32", "198.51.100.88/32",
                                             kGateIsolatedRoute};

}  // namespace

// Errors: the opener's error unchanged; the close's error.
Result<std::string> RunGateWintunOpen(const GateHost& g) {
  Result<OpenAdapter> adapter = OpenAdapter::Open(g, std::chrono::seconds(30));
  if (!adapter) return Fail(adapter.error());
  if (Error err = adapter->Close()) return Fail(err);
  return std::string("GATE_WINTUN_OK adapter= ") + kGateAdapterName;
}

// A bypass route and the tunnel's DNS on the gate adapter, applied, read back and
// restored; the adapter's DNS servers must be what they were before.
//
// Errors: "gate wintun: %w"; "capture: %w"; "no IPv4 default route to use as bypass
// next-hop"; "bypass: %w"; "ROUTES_REAL: bypass route not visible via IP Helper after
// add"; "gate adapter ifIndex: %w"; ApplyTypeConfig's errors; "tunnel cfg: %w";
// "DNS_REAL readback after set: %w"; "DNS_REAL: expected %s after set, got %v";
// "restore: %w"; "ROUTES_REAL: bypass route lookup after restore: %w"; "ROUTES_REAL:
// bypass route still present after restore"; "DNS_REAL: restore mismatch before=%v
// after=%v".
Result<std::string> RunGateNetTransaction(const GateHost& g) {
  Result<OpenAdapter> adapter = OpenAdapter::Open(g, std::chrono::seconds(60));
  if (!adapter) return Fail(Errorf("gate wintun: %w", adapter.error()));
  NetworkApplier applier(g.Host, g.JournalPath, /*skip_default_vpn=*/true);
  Plan plan;
  // Every failure after the capture leaves the host as the capture found it.
  auto restoreAndFail = [&](Error err) {
    (void)applier.Restore(plan);
    return Fail(std::move(err));
  };
  if (Error err = applier.Capture(plan)) return Fail(Errorf("capture: %w", err));
  if (!plan.CapturedDefault.Present) {
    return restoreAndFail(Error::New("no IPv4 default route to use as bypass next-hop"));
  }
  const hostnet::IPv4Route bypass = gate::GateRoute(kNetTxRoute, plan.CapturedDefault.NextHop);
  plan.BypassHosts = {HostRoute{.Destination = bypass.Destination, .NextHop = bypass.NextHop}};
  if (Error err = applier.ApplyBypass(plan)) return restoreAndFail(Errorf("bypass: %w", err));
  if (Result<bool> present = g.Host.HasIPv4Route(bypass); !present || !*present) {
    return restoreAndFail(
        Error::New("ROUTES_REAL: bypass route not visible via IP Helper after add"));
  }

  Result<uint32_t> if_index = hostnet::InterfaceIndexByAlias(g.Host, kGateAdapterName);
  if (!if_index) return restoreAndFail(Errorf("gate adapter ifIndex: %w", if_index.error()));
  const std::vector<std::string> before = gate::DNSServersOrNone(g.Host, *if_index);
  if (Error err = gate::FillTestTunnel(plan)) return restoreAndFail(err);
  gate::ClearIPv6Capture(plan);
  if (Error err = applier.ApplyTunnel(plan)) return restoreAndFail(Errorf("tunnel cfg: %w", err));

  Result<std::vector<std::string>> set = g.Host.DNSServersOnInterface(*if_index);
  if (!set) return restoreAndFail(Errorf("DNS_REAL readback after set: %w", set.error()));
  if (std::find(set->begin(), set->end(), gate::kTestDNS) == set->end()) {
    return restoreAndFail(Errorf("DNS_REAL: expected %s after set, got %v", gate::kTestDNS, *set));
  }

  if (Error err = applier.Restore(plan)) return Fail(Errorf("restore: %w", err));
  Result<bool> still = g.Host.HasIPv4Route(bypass);
  if (!still) return Fail(Errorf("ROUTES_REAL: bypass route lookup after restore: %w", still.error()));
  if (*still) return Fail(Error::New("ROUTES_REAL: bypass route still present after restore"));
  const std::vector<std::string> after = gate::DNSServersOrNone(g.Host, *if_index);
  if (before != after) {
    return Fail(Errorf("DNS_REAL: restore mismatch before=%v after=%v", before, after));
  }
  return std::string("GATE_NET_TX_OK dns_set= ") + gate::kTestDNS;
}

// Recovers the service's journal and the full-tunnel gate's (a gate stopped in its soak
// leaves that one), then looks for gate routes via the default next hop.
//
// Errors: "recover: %w"; the default route lookup's error; "gate route lookup %s: %w";
// "stale gate route still present: %s"; the journal deletion's error.
Result<std::string> VerifyGateClean(const GateHost& g) {
  if (Error err = RecoverEveryJournal(g.Host, g.JournalPath)) return Fail(Errorf("recover: %w", err));
  Result<hostnet::IPv4RouteInfo> def = g.Host.GetIPv4DefaultRoute();
  if (!def) return Fail(def.error());
  if (def->Present) {
    for (const char* destination : kGateDestinations) {
      Result<bool> present = g.Host.HasIPv4Route(gate::GateRoute(destination, def->NextHop));
      if (!present) return Fail(Errorf("gate route lookup %s: %w", destination, present.error()));
      if (*present) return Fail(Errorf("stale gate route still present: %s", destination));
    }
  }
  if (Error err = recoverylog::Clear(g.JournalPath)) return Fail(err);
  return std::string("GATE_CLEAN_OK");
}

}  // namespace brisdal::engine
