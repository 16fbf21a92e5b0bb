// The crash gate: one step of the apply made for real, then the process ends dead at
// that step's checkpoint with status 99, leaving the journal for recovery to find.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>

#include "base/env.h"
#include "base/errorf.h"
#include "engine/applier/crash_checkpoint.h"
#include "engine/applier/network_applier.h"
#include "engine/gates/gate_support.h"
#include "engine/gates/gates.h"
#include "recoverylog/journal_file.h"

namespace brisdal::engine {

using gate::OpenAdapter;

namespace {

// Chooses the applier's checkpoint for as long as it lives.
class CrashChoice {
 public:
  explicit CrashChoice(const std::string& step) { SetEnv(kCrashAfterEnv, step); }
  ~CrashChoice() { SetEnv(kCrashAfterEnv, std::nullopt); }
  CrashChoice(const CrashChoice&) = delete;
  CrashChoice& operator=(const CrashChoice&) = delete;
};

// Ends the process at the step's checkpoint, with the checkpoint's lines.
[[noreturn]] void crashNow(const char* step) {
  CrashChoice choice(step);
  CrashAfter(step);
  std::abort();  // CrashAfter ends the process when the variable names the step
}

// A journaled change made outside the applier: recorded as pending, made, recorded as
// applied, in the applier's journal file (the applier is idle meanwhile, so the file is
// the whole truth). A failed change stays pending for recovery.
Error journaledChange(const std::string& path, const recoverylog::Mutation& m,
                      const std::function<Error()>& change) {
  Result<recoverylog::Journal> journal = recoverylog::Read(path);
  if (!journal) return journal.error();
  journal->Pending = m;
  if (Error err = recoverylog::Write(path, *journal)) return err;
  if (Error err = change()) return err;
  journal->Pending.reset();
  if (!journal->Applied) journal->Applied.emplace();
  journal->Applied->push_back(m);
  return recoverylog::Write(path, *journal);
}

Error crashAfterBypass(NetworkApplier& applier, Plan& plan) {
  plan.BypassHosts = {HostRoute{.Destination = *IPPrefix::Parse("198.51.100.77/32"),
                                .NextHop = plan.CapturedDefault.NextHop}};
  CrashChoice choice(kCheckpointBypass);
  Error err = applier.ApplyBypass(plan);
  return Errorf("expected crash after bypass, err=%v", err);
}

Error crashInTunnel(const GateHost& g, NetworkApplier& applier, Plan& plan, const std::string& step) {
  Result<OpenAdapter> adapter = OpenAdapter::Open(g, std::chrono::seconds(60));
  if (!adapter) return adapter.error();
  if (Error err = gate::FillTestTunnel(plan)) return err;
  gate::ClearIPv6Capture(plan);
  CrashChoice choice(step);
  Error err = applier.ApplyTunnel(plan);
  return Errorf("expected crash after %s, err=%v", step, err);
}

// IPv6 off on the default route's adapter, journaled as the apply does.
Error crashAfterIPv6(const GateHost& g, const Plan& plan) {
  const auto index = static_cast<uint32_t>(plan.CapturedDefault.InterfaceIndex);
  Result<hostnet::IPv6State> state = g.Host.CaptureIPv6State(index);
  const bool was_enabled = state ? state->Enabled : true;
  const recoverylog::Mutation m{.ID = "ipv6-phys",
                                .Kind = recoverylog::kKindIPv6Set,
                                .IPv6IfIndex = index,
                                .IPv6WasEnabled = was_enabled,
                                .IPv6NowEnabled = false};
  Error err = journaledChange(g.JournalPath, m, [&] {
    return was_enabled ? g.Host.SetIPv6EnabledNamed(index, "", false) : Error();
  });
  if (err) return err;
  crashNow(kCheckpointIPv6);
}

// The tunnel address on the gate adapter and a host route standing in for the default
// route through the tunnel, each journaled.
Error crashAfterDefaultVPN(const GateHost& g, Plan& plan) {
  Result<OpenAdapter> adapter = OpenAdapter::Open(g, std::chrono::seconds(60));
  if (!adapter) return adapter.error();
  if (Error err = gate::FillTestTunnel(plan)) return err;
  gate::ClearIPv6Capture(plan);
  const recoverylog::Mutation address{.ID = "tun-addr",
                                      .Kind = recoverylog::kKindTunAddr,
                                      .DestPrefix = plan.TunPrefix.String(),
                                      .TunName = plan.TunName};
  Error err = journaledChange(g.JournalPath, address, [&] {
    (void)g.Host.SetTunnelAddress(plan.TunName, plan.TunPrefix);  // as good as it gets
    return Error();
  });
  if (err) return err;
  const DefaultRouteSnapshot& def = plan.CapturedDefault;
  const hostnet::IPv4Route route{*IPPrefix::Parse("198.51.100.88/32"), def.NextHop,
                                 static_cast<uint32_t>(def.InterfaceIndex), def.InterfaceLUID, 1};
  const recoverylog::Mutation default_vpn =
      RouteMutation("default-vpn", recoverylog::kKindDefaultVPN, route);
  err = journaledChange(g.JournalPath, default_vpn, [&] { return g.Host.AddRoute(route); });
  if (err) return err;
  crashNow("default_vpn");
}

}  // namespace

// Errors: "unknown crash step %q" (checked before anything changes); the capture's error;
// "no default route"; a failed open, plan fill, IPv6 change, route add or journal write
// unchanged; "expected crash after %s, err=%v" when the apply returned instead.
Error RunGateCrashStep(const GateHost& g, const std::string& step) {
  SetEnv(kCrashAfterEnv, std::nullopt);
  static const char* const kSteps[] = {"bypass", "tun_addr", "tun_dns", "ipv6", "default_vpn"};
  if (std::find(std::begin(kSteps), std::end(kSteps), step) == std::end(kSteps)) {
    return Errorf("unknown crash step %q", step);
  }
  NetworkApplier applier(g.Host, g.JournalPath, /*skip_default_vpn=*/true);
  Plan plan;
  if (Error err = applier.Capture(plan)) return err;
  if (!plan.CapturedDefault.Present) {
    (void)applier.Restore(plan);  // the capture's journal goes; nothing was changed
    return Error::New("no default route");
  }
  if (step == "bypass") return crashAfterBypass(applier, plan);
  if (step == "ipv6") return crashAfterIPv6(g, plan);
  if (step == "default_vpn") return crashAfterDefaultVPN(g, plan);
  return crashInTunnel(g, applier, plan, step);
}

}  // namespace brisdal::engine
