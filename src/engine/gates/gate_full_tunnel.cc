// The full-tunnel gate: the production routes (0.0.0.0/1 and 128.0.0.0/1) through the
// gate adapter, verified and held for a soak, under a journal of their own.
#include <array>
#include <thread>

#include "base/errorf.h"
#include "engine/applier/network_applier.h"
#include "engine/gates/gate_support.h"
#include "engine/gates/gates.h"
#include "hostnet/adapters.h"
#include "recoverylog/journal_file.h"

namespace brisdal::engine {

using gate::OpenAdapter;

namespace {

// Seconds after the tunnel was verified at which it is checked again.
constexpr std::array<int, 5> kSoakCheckpoints = {0, 1, 2, 5, 10};

const std::array<IPPrefix, 2> kHalves = {IPPrefix(IPAddr::V4(0), 1),
                                         IPPrefix(IPAddr::V4(128, 0, 0, 0), 1)};

hostnet::IPv4Route onAdapter(const IPPrefix& half, uint32_t if_index, uint64_t luid) {
  return hostnet::IPv4Route{half, IPAddr::V4(0), if_index, luid, 0};
}

// One soak checkpoint: the first failure, in the order the checks are made.
Error soakCheck(const GateHost& g, NetworkApplier& applier, Plan& plan, const std::string& at,
                uint32_t if_index, uint64_t luid) {
  if (Error err = applier.VerifyTunnel(plan)) {
    return Errorf("full-tunnel soak T+%s VerifyTunnel: %w", at, err);
  }
  Result<uint32_t> now = hostnet::InterfaceIndexByAlias(g.Host, kGateAdapterName);
  if (!now || *now != if_index) {
    return Errorf("full-tunnel soak T+%s adapter ifIndex changed: got %d want %d err=%v", at,
                  now.value_or(0), if_index, now ? Error() : now.error());
  }
  for (const IPPrefix& half : kHalves) {
    Result<bool> ok = g.Host.HasIPv4Route(onAdapter(half, if_index, luid));
    if (!ok || !*ok) {
      return Errorf("full-tunnel soak T+%s missing %s (ok=%v err=%v)", at, half, ok.value_or(false),
                    ok ? Error() : ok.error());
    }
  }
  Result<std::vector<std::string>> dns = g.Host.DNSServersOnInterface(if_index);
  if (!dns || dns->empty() || dns->front() != gate::kTestDNS) {
    return Errorf("full-tunnel soak T+%s DNS got %v err=%v want %s", at,
                  dns.value_or(std::vector<std::string>{}), dns ? Error() : dns.error(),
                  gate::kTestDNS);
  }
  return Error();
}

}  // namespace

// Errors: "gate full-tunnel wintun: %w"; "gate full-tunnel: missing AdapterLUID"; "gate
// full-tunnel: adapter not visible: %w"; "gate full-tunnel: earlier gate journal: %w"
// (a journal left by an earlier run that cannot be recovered); "capture: %w";
// ApplyTypeConfig's errors; "full-tunnel ApplyTunnel: %w"; "full-tunnel VerifyTunnel: %w";
// the soak's texts (soakCheck); "full-tunnel restore: %w"; "full-tunnel post-restore lookup
// %s: %w"; "full-tunnel residue: %s still present after restore".
Result<std::string> RunGateFullTunnelRoutes(const GateHost& g) {
  Result<OpenAdapter> adapter = OpenAdapter::Open(g, std::chrono::seconds(90));
  if (!adapter) return Fail(Errorf("gate full-tunnel wintun: %w", adapter.error()));
  const uint64_t luid = adapter->LUID();
  if (luid == 0) return Fail(Error::New("gate full-tunnel: missing AdapterLUID"));
  Result<uint32_t> if_index = hostnet::InterfaceIndexByAlias(g.Host, kGateAdapterName);
  if (!if_index) return Fail(Errorf("gate full-tunnel: adapter not visible: %w", if_index.error()));
  if (*if_index == 0) {
    return Fail(Errorf("gate full-tunnel: adapter not visible: %w", Error::New("ifIndex 0")));
  }

  // A journal an earlier run left (stopped in its soak) still names changes on the host:
  // they are undone, not forgotten.
  const std::string journal = g.JournalPath + kFullTunnelJournalSuffix;
  NetworkApplier applier(g.Host, journal);
  if (Error err = applier.RecoverOnStartup()) {
    return Fail(Errorf("gate full-tunnel: earlier gate journal: %w", err));
  }
  Plan plan;
  auto restoreAndFail = [&](Error err) {
    (void)applier.Restore(plan);
    return Fail(std::move(err));
  };
  if (Error err = applier.Capture(plan)) return Fail(Errorf("capture: %w", err));
  gate::ClearIPv6Capture(plan);
  if (Error err = gate::FillTestTunnel(plan)) return restoreAndFail(err);
  plan.TunIfIndex = *if_index;
  plan.TunLUID = luid;
  plan.Gate.TypeConfigOK = true;
  plan.Gate.AdapterOpen = true;
  if (Error err = applier.ApplyTunnel(plan)) {
    return restoreAndFail(Errorf("full-tunnel ApplyTunnel: %w", err));
  }
  if (Error err = applier.VerifyTunnel(plan)) {
    return restoreAndFail(Errorf("full-tunnel VerifyTunnel: %w", err));
  }

  int slept = 0;
  for (int at : kSoakCheckpoints) {
    const std::chrono::seconds wait(at - slept);
    if (g.Sleep) {
      g.Sleep(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
    slept = at;
    if (Error err = soakCheck(g, applier, plan, std::to_string(at) + "s", *if_index, luid)) {
      return restoreAndFail(err);
    }
  }

  if (Error err = applier.Restore(plan)) return Fail(Errorf("full-tunnel restore: %w", err));
  for (const IPPrefix& half : kHalves) {
    Result<bool> present = g.Host.HasIPv4Route(onAdapter(half, *if_index, luid));
    if (!present) return Fail(Errorf("full-tunnel post-restore lookup %s: %w", half, present.error()));
    if (*present) return Fail(Errorf("full-tunnel residue: %s still present after restore", half));
  }
  if (Error err = recoverylog::Clear(journal)) return Fail(err);
  const std::string identity = Sprintf("ifIndex= %d luid= %d", *if_index, luid);
  return "GATE_FULL_TUNNEL_OK " + identity + " soak=10s\nGATE_DATAPLANE_SOAK_OK duration=10s " +
         identity;
}

}  // namespace brisdal::engine
