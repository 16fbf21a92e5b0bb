#include "engine/applier/network_applier.h"

#include "base/errorf.h"
#include "engine/applier/crash_checkpoint.h"
#include "hostnet/egress.h"
#include "recoverylog/journal_file.h"

namespace brisdal::engine {

using recoverylog::Journal;
using recoverylog::Mutation;

NetworkApplier::NetworkApplier(hostnet::HostNetwork& host, std::string journal_path,
                               bool skip_default_vpn)
    : host_(host), journal_path_(std::move(journal_path)), skip_default_vpn_(skip_default_vpn) {}

Error NetworkApplier::persistLocked() { return recoverylog::Write(journal_path_, journal_); }

const Error kChangeNotMade = Error::New("routes: change not made");

Error NetworkApplier::journaledStepLocked(Plan& plan, const Mutation& m, const StepNames& names,
                                          const std::function<Error()>& change) {
  journal_.Pending = m;
  if (Error err = persistLocked()) {
    journal_.Pending.reset();
    if (names.pending.empty()) return err;
    (void)rollbackLocked(&plan);  // the step's own error is what the caller needs
    return Errorf("routes: persist %s: %w", names.pending, err);
  }
  // A failed change may have been made half-way: it stays pending, so the rollback undoes
  // it too, tolerating whatever part of it was never made.
  const Error err = change();
  if (err && !Is(err, kChangeNotMade)) {
    (void)rollbackLocked(&plan);
    return err;
  }
  journal_.Pending.reset();
  if (!err) {
    if (!journal_.Applied) journal_.Applied.emplace();
    journal_.Applied->push_back(m);
  }
  if (Error err = persistLocked()) {
    if (Error rollback = rollbackLocked(&plan)) {
      return Errorf("routes: persist %s: %v; rollback: %w", names.applied, err, rollback);
    }
    return Errorf("routes: persist %s: %w", names.applied, err);
  }
  CrashAfter(names.checkpoint);
  return Error();
}

// Capture starts a new journal. Changes left over from an earlier failed restore (or
// from an apply never restored) are undone first: the host must be captured without them,
// and they must never drop out of the journal. While their undo fails, nothing is
// captured and they stay journaled. The host is read completely before the journal is
// replaced, so a failed read leaves the journal as it was.
//
// Errors: "routes: previous restore incomplete: %w" with the undo's error; the default
// route lookup's error unchanged; "routes: IPv6 capture: %w"; the journal write's error.
Error NetworkApplier::Capture(Plan& plan) {
  MutexLock lock(mu_);
  if (journal_.Pending || !journal_.Applied.value_or(std::vector<Mutation>{}).empty()) {
    if (Error err = rollbackLocked(nullptr)) {
      return Errorf("routes: previous restore incomplete: %w", err);
    }
  }
  Result<hostnet::IPv4RouteInfo> def = host_.GetIPv4DefaultRoute();
  if (!def) return def.error();
  plan.CapturedDefault =
      DefaultRouteSnapshot{def->NextHop, static_cast<int>(def->InterfaceIndex), def->InterfaceLUID,
                           static_cast<int>(def->Metric), def->Present};
  plan.CapturedIPv6.clear();
  plan.CapturedIPv6Phys.reset();
  plan.CapturedIPv6IfIndex = 0;
  Result<std::vector<hostnet::IPv6State>> states =
      hostnet::CaptureAllEgressIPv6(host_, hostnet::kTunnelAlias);
  if (!states) return Errorf("routes: IPv6 capture: %w", states.error());
  journal_ = Journal{};
  journal_.Phase = recoverylog::kPhaseCapture;
  if (def->Present) {
    journal_.OriginalDefault =
        Mutation{.ID = "orig-default",
                 .Kind = recoverylog::kKindOriginalDefault,
                 .DestPrefix = "0.0.0.0/0",
                 .NextHop = def->NextHop.IsValid() ? def->NextHop.String() : "",
                 .IfIndex = def->InterfaceIndex,
                 .IfLUID = def->InterfaceLUID,
                 .Metric = def->Metric};
  }
  for (const hostnet::IPv6State& s : *states) {
    const Mutation m{.ID = Sprintf("orig-ipv6-%d", s.InterfaceIndex),
                     .Kind = recoverylog::kKindIPv6Set,
                     .IPv6IfIndex = s.InterfaceIndex,
                     .IPv6IfLUID = s.InterfaceLUID,
                     .IPv6IfName = s.InterfaceName,
                     .IPv6WasEnabled = s.Enabled};
    journal_.OriginalIPv6.push_back(m);
    plan.CapturedIPv6.push_back(
        IPv6Capture{s.InterfaceIndex, s.InterfaceLUID, s.InterfaceName, s.Enabled});
    if (!journal_.OriginalIPv6Phys) {
      journal_.OriginalIPv6Phys = m;
      plan.CapturedIPv6Phys = s.Enabled;
      plan.CapturedIPv6IfIndex = s.InterfaceIndex;
    }
  }
  return persistLocked();
}

}  // namespace brisdal::engine
