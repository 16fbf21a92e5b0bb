// The fail-closed block (docs/firewall-guard.md): the user asked for the tunnel, so until
// the user disconnects nothing may leave the host outside it. The block is engaged on
// every connect and reconnect attempt with that attempt's nodes and control plane as the
// only bypass hosts, and stays through failures, reconnects and restarts of the service
// (it lives in the host, not in this process); the user's disconnect lifts it, and so
// does the service's own stop when nobody wants the tunnel.
#include "base/errorf.h"
#include "diag/log.h"
#include "engine/manager/connect_attempt.h"
#include "engine/manager/manager.h"

namespace brisdal::engine {

bool Manager::blockEngagedAtStart() const {
  if (host_ == nullptr) return false;
  Result<bool> engaged = host_->BlockEngaged();
  if (!engaged) {
    diag::Warn("NETWORK", "lockdown_query_failed", engaged.error().Text());
    return false;
  }
  return *engaged;
}

Error Manager::engageBlock(const Attempt& a) {
  if (!lockdown_ || host_ == nullptr) return Error();
  hostnet::BlockRules rules{.TunnelAlias = kTunnelName, .BypassHosts = {}};
  for (const HostRoute& h : a.plan.BypassHosts) rules.BypassHosts.push_back(h.Destination.Addr());
  MutexLock serial(lockdown_mu_);
  if (Error err = stillWanted(a)) return err;
  if (Error err = host_->EngageBlock(rules)) {
    return Errorf("engine: lockdown: %w", err);
  }
  {
    MutexLock lock(mu_);
    block_engaged_ = true;
  }
  diag::InfoFields("NETWORK", "lockdown_engaged", {{"allowed", std::to_string(rules.BypassHosts.size())}});
  return Error();
}

Error Manager::liftBlock() {
  MutexLock serial(lockdown_mu_);
  {
    MutexLock lock(mu_);
    if (!block_engaged_ || host_ == nullptr) return Error();
  }
  if (Error err = host_->LiftBlock()) {
    diag::Error("NETWORK", "lockdown_release_failed", err.Text());
    return Errorf("engine: lockdown: %w", err);
  }
  {
    MutexLock lock(mu_);
    block_engaged_ = false;
  }
  diag::Info("NETWORK", "lockdown_released", "");
  notifyStatus();
  return Error();
}

std::string Manager::blockReasonLocked(state::State st) const {
  if (!block_engaged_) return "";
  switch (st) {
    case state::State::kConnected: return "blocked: outside the tunnel while connected";
    case state::State::kReconnecting: return "blocked: reconnecting";
    case state::State::kError: return "blocked: the connection failed; disconnect to restore the network";
    case state::State::kDisconnecting: return "blocked: disconnecting";
    case state::State::kDisconnected:
      return "blocked: the tunnel ended without a disconnect; disconnect to restore the network";
    default: return "blocked: connecting";
  }
}

}  // namespace brisdal::engine
