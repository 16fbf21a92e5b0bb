// Lockdown mode: the user asked for the tunnel, so until the user disconnects nothing
// may leave the host outside it. The host's lockdown is engaged on every connect and
// reconnect with that attempt's nodes and control plane as the only addresses allowed,
// and stays through failures, reconnects and restarts of the service (it lives in the
// host, not in this process); only the user's disconnect lifts it.
#include "base/errorf.h"
#include "diag/log.h"
#include "engine/manager/connect_attempt.h"
#include "engine/manager/manager.h"

namespace brisdal::engine {

bool Manager::lockdownEngagedAtStart() const {
  if (host_ == nullptr) return false;
  Result<bool> installed = host_->BlockEngaged();
  if (!installed) {
    diag::Warn("NETWORK", "lockdown_query_failed", installed.error().Text());
    return false;
  }
  return *installed;
}

Error Manager::engageLockdown(const Attempt& a) {
  if (!lockdown_ || host_ == nullptr) return Error();
  hostnet::BlockRules rules{.TunnelAlias = kTunnelName, .BypassHosts = {}};
  for (const HostRoute& h : a.plan.BypassHosts) rules.BypassHosts.push_back(h.Destination.Addr());
  std::lock_guard<std::mutex> serial(lockdown_mu_);
  if (Error err = stillWanted(a)) return err;
  if (Error err = host_->EngageBlock(rules)) {
    return Errorf("engine: lockdown: %w", err);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    lockdown_engaged_ = true;
  }
  diag::InfoFields("NETWORK", "lockdown_engaged", {{"allowed", std::to_string(rules.BypassHosts.size())}});
  return Error();
}

Error Manager::releaseLockdown() {
  std::lock_guard<std::mutex> serial(lockdown_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!lockdown_engaged_ || host_ == nullptr) return Error();
  }
  if (Error err = host_->LiftBlock()) {
    diag::Error("NETWORK", "lockdown_release_failed", err.Text());
    return Errorf("engine: lockdown: %w", err);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    lockdown_engaged_ = false;
  }
  diag::Info("NETWORK", "lockdown_released", "");
  notifyStatus();
  return Error();
}

}  // namespace brisdal::engine
