// HostTurn and HostLease: the host network has one owner at a time.
//
// A connect attempt takes the turn before it captures the host, and keeps it until it
// has undone what it changed or, committed, hands it to the connection; the teardown
// of that connection gives it back only after the restore. A new attempt therefore
// never captures, applies or restores while an older one (superseded, still closing) or
// a teardown is at work: the applier's one journal always belongs to the lease holder,
// and the adapter of an older attempt is closed before a newer one opens its own.
//
// The applier is reached only through a lease, so no code of the manager can change
// the host without holding the turn.
//
// Errors: Take returns the context's error when it ends first; the lease's calls return
// the applier's errors unchanged.
// Thread-safety: Take and TryTake from any thread; a lease is used by one thread at a
// time (it moves with the work it belongs to). Ownership: the turn shares the applier
// with its leases; a lease gives the turn back when it is destroyed.
#pragma once

#include <memory>
#include <optional>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/applier/route_applier.h"

namespace brisdal::engine {

class HostLease {
 public:
  HostLease(HostLease&&) = default;
  // Not assignable: an assignment would drop the turn the target holds.
  HostLease& operator=(HostLease&&) = delete;
  HostLease(const HostLease&) = delete;
  HostLease& operator=(const HostLease&) = delete;
  ~HostLease();

  Error Capture(Plan& plan) { return routes_->Capture(plan); }
  Error ApplyBypass(Plan& plan) { return routes_->ApplyBypass(plan); }
  Error ApplyTunnel(Plan& plan) { return routes_->ApplyTunnel(plan); }
  Error VerifyTunnel(Plan& plan) { return routes_->VerifyTunnel(plan); }
  Error Restore(Plan& plan) { return routes_->Restore(plan); }
  // The applier itself (the in-service gate needs the journaled one).
  RouteApplier& Applier() { return *routes_; }

 private:
  friend class HostTurn;
  HostLease(std::shared_ptr<RouteApplier> routes, std::shared_ptr<Chan<bool>> token)
      : routes_(std::move(routes)), token_(std::move(token)) {}

  std::shared_ptr<RouteApplier> routes_;
  std::shared_ptr<Chan<bool>> token_;  // null once moved from
};

class HostTurn {
 public:
  explicit HostTurn(std::shared_ptr<RouteApplier> routes);

  // The lease, once every earlier holder has let go; the context's error if it ends
  // first.
  Result<HostLease> Take(const Context& ctx);
  // The lease when nobody holds it.
  std::optional<HostLease> TryTake();

 private:
  const std::shared_ptr<RouteApplier> routes_;
  // Holds the one token while the turn is free.
  const std::shared_ptr<Chan<bool>> token_ = std::make_shared<Chan<bool>>(1);
};

}  // namespace brisdal::engine
