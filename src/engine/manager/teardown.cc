// The ways down: teardown, the user's disconnect, the loss of the session and a
// recycle requested by the lifecycle monitor.
#include "base/errorf.h"
#include "base/process_log.h"
#include "diag/log.h"
#include "engine/manager/manager.h"

namespace brisdal::engine {

Error Manager::teardownLocked() {
  diag::Info("TEARDOWN", "begin", "pumps/session/routes/adapter");
  ++sessionEpoch_;
  if (runCancel_) std::exchange(runCancel_, nullptr)();
  if (sess_) {
    (void)std::exchange(sess_, nullptr)->Close(Background());
    diag::Info("TEARDOWN", "session_close", "");
  }
  if (conn_) {
    (void)std::exchange(conn_, nullptr)->Close();
    diag::Info("TEARDOWN", "transport_close", "");
  }
  if (tun_) {
    (void)std::exchange(tun_, nullptr)->Close();
    diag::Info("TEARDOWN", "adapter_close", "");
  }
  Error restore_err;
  if (plan_) {
    diag::Info("TEARDOWN", "route_restore", "");
    restore_err = routes_->Restore(*plan_);
    plan_.reset();
  }
  node_ = {};
  connectedAt_.reset();
  if (restore_err) {
    diag::Error("TEARDOWN", "restore_failed", restore_err.Text());
    return restore_err;
  }
  diag::Info("TEARDOWN", "done", "");
  return Error();
}

Error Manager::Disconnect(const Context& ctx) {
  Error err = DisconnectInternal(ctx, "", "user_disconnect");
  Error lifted = releaseLockdown();
  return err ? err : lifted;
}

Error Manager::DisconnectInternal(const Context&, const std::string& detail,
                                  const std::string& trigger) {
  Error err;
  {
    std::lock_guard<std::mutex> lock(mu_);
    desiredConnected_ = false;
    ++reconnectGen_;
    reconnectAttempt_ = 0;
    if (ticketCancel_) std::exchange(ticketCancel_, nullptr)();
    ++opGen_;
    if (connectCancel_) std::exchange(connectCancel_, nullptr)();
    connecting_ = false;
    reconnectInFlight_ = false;
    lastConnect_.reset();
    lastCatalog_.reset();
    diag::Info("TEARDOWN", "trigger", trigger);
    if (detail.empty()) {
      state_.Set(state::State::kDisconnecting);
    } else {
      state_.SetDetail(state::State::kDisconnecting, detail);
    }
    err = teardownLocked();
  }
  state_.SetDetail(state::State::kDisconnected, detail);
  notifyStatus();
  return err;
}

void Manager::onSessionLost(const Error& err, uint64_t epoch) {
  std::string reason = "session transport closed";
  if (err && !Is(err, kCanceled)) reason += ": " + err.Text();
  plog::Printf("engine: onSessionLost: %s (epoch=%d)", reason, epoch);
  diag::Warn("SESSION", "onSessionLost", reason);

  std::unique_lock<std::mutex> lock(mu_);
  if (epoch != 0 && epoch != sessionEpoch_) {
    diag::Info("TEARDOWN", "stale_session_loss",
               Sprintf("callback_epoch=%d current=%d", epoch, sessionEpoch_));
    return;
  }
  if (!desiredConnected_) {
    diag::Info("TEARDOWN", "trigger", "user_disconnect");
    (void)teardownLocked();
    lock.unlock();
    state_.SetDetail(state::State::kDisconnected, "");
    notifyStatus();
    return;
  }
  if (reconnectInFlight_) {
    diag::Info("TEARDOWN", "trigger", "transport_loss:reconnect_already_in_flight");
    (void)teardownLocked();
    return;
  }
  const uint64_t gen = reconnectGen_;
  lock.unlock();
  runReconnectSequence(gen, epoch, "transport_loss", reason);
}

void Manager::SafeRecycle(const std::string& trigger, const std::string& reason) {
  uint64_t gen = 0;
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!desiredConnected_) return;
    if (reconnectInFlight_) {
      diag::Info("TEARDOWN", "trigger", trigger + ":reconnect_already_in_flight");
      (void)teardownLocked();
      return;
    }
    gen = reconnectGen_;
    epoch = sessionEpoch_;
  }
  (void)tasks_.Go([this, gen, epoch, trigger, reason] {
    runReconnectSequence(gen, epoch, trigger, reason);
  });
}

}  // namespace brisdal::engine
