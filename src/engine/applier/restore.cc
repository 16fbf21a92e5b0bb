// Undo: rollback inside the applier, Restore, and recovery of a journal left on disk.
#include <filesystem>
#include <map>
#include <system_error>

#include "base/errorf.h"
#include "base/path_error.h"
#include "engine/applier/network_applier.h"
#include "hostnet/adapters.h"
#include "recoverylog/journal_file.h"

namespace brisdal::engine {

using recoverylog::Mutation;

namespace {

// The undo of a change that is already gone succeeded.
Error unlessGone(Error err) { return Is(err, hostnet::kNotFound) ? Error() : err; }

}  // namespace

Error NetworkApplier::Restore(Plan& plan) {
  MutexLock lock(mu_);
  return rollbackLocked(&plan);
}

namespace {

// Whether a change's undo runs a system program (netsh, PowerShell), which can take
// seconds, rather than platform calls (routes, the guard and IPv6 block filters).
bool undoneByProgram(const Mutation& m) {
  return m.Kind == recoverylog::kKindTunDNS || m.Kind == recoverylog::kKindTunAddr;
}

// The order the applied changes are undone in: last to first, the routes, the guard and
// IPv6 before the changes that run system programs, so that a restore cut short (Windows
// gives a service about 20 s at shutdown) has given the host its routing back first; what
// it did not reach stays in the journal on disk for the next start.
std::vector<size_t> undoOrder(const std::vector<Mutation>& applied) {
  std::vector<size_t> order;
  for (bool by_program : {false, true}) {
    for (size_t i = applied.size(); i-- > 0;) {
      if (undoneByProgram(applied[i]) == by_program) order.push_back(i);
    }
  }
  return order;
}

}  // namespace

// Every change is tried once, whatever happens to the others. The changes whose undo
// failed stay listed (applied ones in the order they were made, then a failed pending
// one) under phase "restore_failed", and the first error is returned: the pending
// change's, else the latest applied change's. The Original* records are never undone.
Error NetworkApplier::rollbackLocked(Plan* plan) {
  std::optional<Mutation> failed_pending;
  Error first;
  if (journal_.Pending) {
    if (Error err = undoMutation(*journal_.Pending)) {
      failed_pending = journal_.Pending;
      first = err;
    }
    journal_.Pending.reset();
  }
  const std::vector<Mutation> applied = journal_.Applied.value_or(std::vector<Mutation>{});
  std::map<size_t, Error> failed;  // by place in applied
  for (size_t i : undoOrder(applied)) {
    if (Error err = undoMutation(applied[i])) failed.emplace(i, err);
  }
  if (!first && !failed.empty()) first = failed.rbegin()->second;
  std::vector<Mutation> failed_applied;
  for (const auto& [i, err] : failed) failed_applied.push_back(applied[i]);
  if (failed_pending) failed_applied.push_back(*failed_pending);
  if (!first && plan != nullptr) plan->DefaultViaTUN = false;
  if (!first) first = recoverylog::Clear(journal_path_);
  if (first) {
    journal_.Applied = std::move(failed_applied);
    journal_.Phase = recoverylog::kPhaseRestoreFailed;
    (void)persistLocked();  // the undo's error is the one to report
    return first;
  }
  journal_ = recoverylog::Journal{};
  return Error();
}

Error NetworkApplier::undoMutation(const Mutation& m) {
  if (m.Kind == recoverylog::kKindTunDNS) return host_.ClearDNSServersOnAlias(m.TunName);
  if (m.Kind == recoverylog::kKindTunAddr) return undoTunnelAddress(m);
  if (m.Kind == recoverylog::kKindTunnelGuard) return host_.RemoveTunnelGuard();
  if (m.Kind == recoverylog::kKindBypassRoute || m.Kind == recoverylog::kKindDefaultVPN) {
    return undoRoute(m);
  }
  if (m.Kind == recoverylog::kKindIPv6Set) {
    // Only a binding the apply turned off is turned on again: one found off was left as
    // it was, and "off" is not a state to restore (on some back ends unbinding blocks
    // IPv6 host-wide).
    if (!m.IPv6WasEnabled.value_or(false) || (m.IPv6IfIndex == 0 && m.IPv6IfName.empty())) {
      return Error();
    }
    return unlessGone(host_.SetIPv6EnabledNamed(m.IPv6IfIndex, m.IPv6IfName, true));
  }
  return Error();  // records of the original state: nothing to undo
}

Error NetworkApplier::undoTunnelAddress(const Mutation& m) {
  if (!m.TunName.empty()) {
    Result<bool> exists = hostnet::AdapterExistsByAlias(host_, m.TunName);
    if (exists && !*exists) return Error();  // the adapter went away with its address
  }
  return unlessGone(host_.ResetTunnelAddress(m.TunName));
}

Error NetworkApplier::undoRoute(const Mutation& m) {
  Result<IPPrefix> dest = IPPrefix::Parse(m.DestPrefix);
  if (!dest) return dest.error();
  Result<IPAddr> next_hop = IPAddr::Parse(m.NextHop);
  if (m.NextHop.empty() || !next_hop) return Errorf("routes: undo %s missing next hop", m.Kind);
  const hostnet::IPv4Route route{*dest, *next_hop, m.IfIndex, m.IfLUID, m.Metric};
  // The host's own "no such route" is trusted; only another failure tries the fallback.
  Error err = host_.DeleteRoute(route);
  if (!err || Is(err, hostnet::kNotFound)) return Error();
  return unlessGone(host_.DeleteRouteFallback(route));
}

Error RecoverEveryJournal(hostnet::HostNetwork& host, const std::string& journal_path) {
  Error own = NetworkApplier(host, journal_path).RecoverOnStartup();
  Error gate = NetworkApplier(host, journal_path + kFullTunnelJournalSuffix).RecoverOnStartup();
  if (own) return own;
  return gate ? Errorf("routes: gate journal: %w", gate) : Error();
}

// Errors: "routes: read recovery journal: %w" for a journal that cannot be read or
// parsed (it stays as it is); "routes: recovery refuse ready (dirty journal): %w" when
// an undo fails; "routes: recovery refuse ready: journal still present after restore".
Error NetworkApplier::RecoverOnStartup() {
  Result<recoverylog::Journal> read = recoverylog::Read(journal_path_);
  if (!read) {
    if (IsNotExist(read.error())) return Error();
    return Errorf("routes: read recovery journal: %w", read.error());
  }
  MutexLock lock(mu_);
  journal_ = std::move(*read);
  if (Error err = rollbackLocked(nullptr)) {
    return Errorf("routes: recovery refuse ready (dirty journal): %w", err);
  }
  std::error_code ec;
  if (std::filesystem::exists(journal_path_, ec) || ec) {
    return Error::New("routes: recovery refuse ready: journal still present after restore");
  }
  return Error();
}

}  // namespace brisdal::engine
