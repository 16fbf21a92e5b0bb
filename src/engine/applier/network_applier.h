// NetworkApplier: the RouteApplier that switches the host's IPv4 traffic into the tunnel
// and keeps a recovery journal of every change, so each change can be undone after a
// failure, a crash or a power loss.
//
// Every change is a journaled step: the change is written to the journal as pending,
// made, moved to the applied list and written again, then the step's crash checkpoint
// is passed. A failed change may have been made half-way, so it stays pending: it and
// what was applied before it are rolled back and the step's error returned. Undo is
// tolerant: a change that is already gone (the host answers kNotFound) counts as undone,
// so a pending change that was never made, or a journal replayed twice, does no harm. A
// change whose undo fails stays in the journal with phase "restore_failed";
// RecoverOnStartup refuses to report the host ready while such a journal exists, and
// Capture retries the undo and refuses to start a new journal until it succeeds.
//
// The physical IPv4 default route is never touched: bypass host routes keep the nodes
// reachable on the physical network, and two half-default routes (0.0.0.0/1,
// 128.0.0.0/1) through the adapter carry everything else.
//
// Errors: the texts of each operation are documented at its definition; they begin
// "routes: ". Everything is logged through the process-wide event log.
//
// Thread-safety: one lock is held for the whole of Capture, ApplyBypass, ApplyTunnel,
// Restore and RecoverOnStartup (host calls included), so a Restore issued while
// ApplyTunnel runs waits and then undoes all of it. VerifyTunnel takes no lock; it only
// reads the host. One applier serves the whole process. Ownership: the HostNetwork is
// borrowed and must outlive the applier.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/mutex.h"
#include "engine/applier/route_applier.h"
#include "hostnet/host_network.h"
#include "recoverylog/journal.h"

namespace brisdal::engine {

// What the full-tunnel gate appends to the journal's path for a journal of its own.
inline constexpr char kFullTunnelJournalSuffix[] = ".fulltunnel-gate";

// Replays every journal the product writes beside journal_path (RecoverOnStartup): the
// service's own, then the full-tunnel gate's, which a gate killed in its soak leaves.
// Both are tried; the first error is returned, the gate's as "routes: gate journal: %w".
Error RecoverEveryJournal(hostnet::HostNetwork& host, const std::string& journal_path);

// The journal's record of a route added: its destination, next hop, interface and metric.
recoverylog::Mutation RouteMutation(std::string id, std::string kind,
                                    const hostnet::IPv4Route& route);

// "routes: change not made": what a journaled step's change returns when the host is
// already as the step wants it through no change of ours (see journaledStepLocked).
extern const Error kChangeNotMade;

class NetworkApplier final : public RouteApplier {
 public:
  // skip_default_vpn: ApplyTunnel stops before the full-tunnel routes and VerifyTunnel
  // skips the route checks (self-tests); false in the service.
  NetworkApplier(hostnet::HostNetwork& host, std::string journal_path,
                 bool skip_default_vpn = false);
  NetworkApplier(const NetworkApplier&) = delete;
  NetworkApplier& operator=(const NetworkApplier&) = delete;

  const std::string& JournalPath() const { return journal_path_; }
  bool SkipDefaultVPN() const { return skip_default_vpn_; }

  Error Capture(Plan& plan) override;
  Error ApplyBypass(Plan& plan) override;
  Error ApplyTunnel(Plan& plan) override;
  Error VerifyTunnel(Plan& plan) override;
  Error Restore(Plan& plan) override;

  // Undoes a journal left on disk by an earlier run (a crash or a failed restore).
  // Success when there is none.
  Error RecoverOnStartup();

 private:
  // What a journaled step calls its two journal writes in "routes: persist <name>: ...".
  struct StepNames {
    std::string pending;  // empty: a failed pending write is returned as it is, no rollback
    std::string applied;
    std::string checkpoint;
  };

  Error persistLocked() REQUIRES(mu_);
  // A change that finds the host as it wanted it without making anything (a route that
  // is someone else's already) returns kChangeNotMade: the step is then no failure, and
  // nothing is journaled for the undo to take away.
  Error journaledStepLocked(Plan& plan, const recoverylog::Mutation& m, const StepNames& names,
                            const std::function<Error()>& change) REQUIRES(mu_);

  Error bypassHostLocked(Plan& plan, HostRoute& host) REQUIRES(mu_);
  Error applyTunnelAddressLocked(Plan& plan) REQUIRES(mu_);
  Error applyTunnelGuardLocked(Plan& plan) REQUIRES(mu_);
  Error hardenTunnelLocked(const Plan& plan) REQUIRES(mu_);
  Error applyTunnelDNSLocked(Plan& plan) REQUIRES(mu_);
  Error blockIPv6Locked(Plan& plan) REQUIRES(mu_);
  Error addFullTunnelRouteLocked(Plan& plan, const IPPrefix& prefix) REQUIRES(mu_);
  // Marks the tunnel complete and writes the journal.
  Error finishTunnelLocked(Plan& plan) REQUIRES(mu_);

  // Undoes the pending and applied changes; plan may be null.
  Error rollbackLocked(Plan* plan) REQUIRES(mu_);
  Error undoMutation(const recoverylog::Mutation& m);
  Error undoTunnelAddress(const recoverylog::Mutation& m);
  Error undoRoute(const recoverylog::Mutation& m);

  hostnet::HostNetwork& host_;
  const std::string journal_path_;
  const bool skip_default_vpn_;
  Mutex mu_;
  recoverylog::Journal journal_ GUARDED_BY(mu_);  // written whole at every persist
};

}  // namespace brisdal::engine
