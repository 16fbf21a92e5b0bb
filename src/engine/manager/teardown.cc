// The ways down: teardown, the user's disconnect, the loss of the session and a
// recycle requested by the lifecycle monitor.
#include "base/errorf.h"
#include "base/process_log.h"
#include "diag/log.h"
#include "engine/manager/manager.h"

namespace brisdal::engine {

Error Manager::teardownLocked() {
  diag::Info("TEARDOWN", "begin", "pumps/session/routes/adapter");
  ++session_epoch_;
  if (run_cancel_) std::exchange(run_cancel_, nullptr)();
  if (sess_) {
    (void)std::exchange(sess_, nullptr)->Close(Background());
    diag::Info("TEARDOWN", "session_close", "");
  }
  if (conn_) {
    (void)std::exchange(conn_, nullptr)->Close();
    diag::Info("TEARDOWN", "transport_close", "");
  }
  // The host is restored while the adapter still exists: closing it takes the routes
  // into the tunnel with it, and the tunnel's DNS servers must be gone before they are.
  Error restore_err;
  if (plan_) {
    diag::Info("TEARDOWN", "route_restore", "");
    restore_err = routes_->Restore(*plan_);
    plan_.reset();
  }
  if (tun_) {
    (void)std::exchange(tun_, nullptr)->Close();
    diag::Info("TEARDOWN", "adapter_close", "");
  }
  node_ = {};
  connected_at_.reset();
  if (restore_err) {
    diag::Error("TEARDOWN", "restore_failed", restore_err.Text());
    return restore_err;
  }
  diag::Info("TEARDOWN", "done", "");
  return Error();
}

Error Manager::Disconnect(const Context& ctx) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    block_wanted_ = false;
  }
  Error err = DisconnectInternal(ctx, "", "user_disconnect");
  Error lifted = liftBlock();
  return err ? err : lifted;
}

Error Manager::Stop(const Context& ctx) {
  Error err = DisconnectInternal(ctx, "", "user_disconnect");
  bool wanted = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    wanted = block_wanted_;
  }
  Error lifted = wanted ? Error() : liftBlock();
  return err ? err : lifted;
}

Error Manager::DisconnectInternal(const Context&, const std::string& detail,
                                  const std::string& trigger) {
  Error err;
  {
    std::lock_guard<std::mutex> lock(mu_);
    desired_connected_ = false;
    ++reconnect_gen_;
    reconnect_attempt_ = 0;
    if (ticket_cancel_) std::exchange(ticket_cancel_, nullptr)();
    ++op_gen_;
    if (connect_cancel_) std::exchange(connect_cancel_, nullptr)();
    connecting_ = false;
    reconnect_in_flight_ = false;
    last_connect_.reset();
    last_catalog_.reset();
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
  if (epoch != 0 && epoch != session_epoch_) {
    diag::Info("TEARDOWN", "stale_session_loss",
               Sprintf("callback_epoch=%d current=%d", epoch, session_epoch_));
    return;
  }
  if (!desired_connected_) {
    diag::Info("TEARDOWN", "trigger", "user_disconnect");
    (void)teardownLocked();
    lock.unlock();
    state_.SetDetail(state::State::kDisconnected, "");
    notifyStatus();
    return;
  }
  if (reconnect_in_flight_) {
    diag::Info("TEARDOWN", "trigger", "transport_loss:reconnect_already_in_flight");
    (void)teardownLocked();
    return;
  }
  const uint64_t gen = reconnect_gen_;
  lock.unlock();
  runReconnectSequence(gen, epoch, "transport_loss", reason);
}

void Manager::SafeRecycle(const std::string& trigger, const std::string& reason) {
  uint64_t gen = 0;
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!desired_connected_) return;
    if (reconnect_in_flight_) {
      diag::Info("TEARDOWN", "trigger", trigger + ":reconnect_already_in_flight");
      (void)teardownLocked();
      return;
    }
    gen = reconnect_gen_;
    epoch = session_epoch_;
  }
  (void)tasks_.Go([this, gen, epoch, trigger, reason] {
    runReconnectSequence(gen, epoch, trigger, reason);
  });
}

}  // namespace brisdal::engine
