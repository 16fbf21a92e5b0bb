// The ways down: teardown, the user's disconnect, the loss of the session and a
// recycle requested by the lifecycle monitor. Each decides under mu_ and takes the
// connection out of the manager there; the closes and the restore run outside it.
#include "base/errorf.h"
#include "base/process_log.h"
#include "diag/log.h"
#include "engine/manager/connect_attempt.h"

namespace brisdal::engine {

// In the order of the teardown: the run's tasks, the session, the transport, the
// adapter, the host. Returns the restore's error.
Error Manager::closeConnection(Connection& c) {
  if (c.RunCancel) c.RunCancel();
  if (c.Session) {
    (void)c.Session->Close(Background());
    diag::Info("TEARDOWN", "session_close", "");
  }
  if (c.Conn) {
    (void)c.Conn->Close();
    diag::Info("TEARDOWN", "transport_close", "");
  }
  // The host is restored while the adapter still exists: closing it takes the routes
  // into the tunnel with it, and the tunnel's DNS servers must be gone before they are.
  Error restore_err;
  if (c.Plan) {
    diag::Info("TEARDOWN", "route_restore", "");
    restore_err = c.Lease->Restore(*c.Plan);
  }
  if (c.Device) {
    (void)c.Device->Close();
    diag::Info("TEARDOWN", "adapter_close", "");
  }
  return restore_err;
}

std::unique_ptr<Manager::Connection> Manager::takeConnectionLocked() {
  ++session_epoch_;
  if (live_) closing_session_ = live_->Session;
  return std::move(live_);
}

// The only connection a sequence in flight can find is the one its own attempt has just
// committed: the sequence learns it was lost, and goes on with its next attempt instead
// of ending on a Connected that no longer is.
std::unique_ptr<Manager::Connection> Manager::takeSequenceConnectionLocked(
    const std::string& reason) {
  if (live_ && live_->Session) {
    lost_in_sequence_ = std::make_pair(reconnect_gen_, reason);
    state_.SetDetail(state::State::kReconnecting, "");
  }
  return takeConnectionLocked();
}

Error Manager::teardown(std::unique_ptr<Connection> c) {
  diag::Info("TEARDOWN", "begin", "pumps/session/routes/adapter");
  const Error restore_err = c ? closeConnection(*c) : Error();
  if (c) {
    MutexLock lock(mu_);
    if (closing_session_ == c->Session) closing_session_ = nullptr;
  }
  c.reset();  // the host lease goes back only now, after the restore
  if (restore_err) {
    diag::Error("TEARDOWN", "restore_failed", restore_err.Text());
    return restore_err;
  }
  diag::Info("TEARDOWN", "done", "");
  return Error();
}

void Manager::teardownLater(std::unique_ptr<Connection> c) {
  // A task takes a copyable function: the connection travels in a shared holder.
  auto held = std::make_shared<std::unique_ptr<Connection>>(std::move(c));
  (void)tasks_.Go([this, held] { (void)teardown(std::move(*held)); });
}

void Manager::settle(const Context& ctx) { (void)turn_.Take(ctx); }

Error Manager::Disconnect(const Context& ctx) {
  {
    MutexLock lock(mu_);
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
    MutexLock lock(mu_);
    wanted = block_wanted_;
  }
  Error lifted = wanted ? Error() : liftBlock();
  return err ? err : lifted;
}

Error Manager::DisconnectInternal(const Context&, const std::string& detail,
                                  const std::string& trigger) {
  std::unique_ptr<Connection> c;
  uint64_t op = 0;
  Context settle_ctx;
  {
    MutexLock lock(mu_);
    desired_connected_ = false;
    ++reconnect_gen_;
    reconnect_attempt_ = 0;
    reconnect_in_flight_ = false;
    if (ticket_cancel_) std::exchange(ticket_cancel_, nullptr)();
    op = ++op_gen_;
    if (connect_cancel_) std::exchange(connect_cancel_, nullptr)();
    if (settle_cancel_) std::exchange(settle_cancel_, nullptr)();
    connecting_ = false;
    last_connect_.reset();
    last_catalog_.reset();
    diag::Info("TEARDOWN", "trigger", trigger);
    if (detail.empty()) {
      state_.Set(state::State::kDisconnecting);
    } else {
      state_.SetDetail(state::State::kDisconnecting, detail);
    }
    c = takeConnectionLocked();
    std::tie(settle_ctx, settle_cancel_) = WithCancel(Background());
  }
  Error err = teardown(std::move(c));
  // Disconnected means the host is back: an attempt this disconnect superseded may
  // still be undoing its changes.
  settle(settle_ctx);
  {
    MutexLock lock(mu_);
    if (op_gen_ == op) {
      state_.SetDetail(state::State::kDisconnected, detail);
      settle_cancel_ = nullptr;
    }
  }
  notifyStatus();
  return err;
}

void Manager::onSessionLost(const Error& err, uint64_t epoch) {
  std::string reason = "session transport closed";
  if (err && !Is(err, kCanceled)) reason += ": " + err.Text();
  plog::Printf("engine: onSessionLost: %s (epoch=%d)", reason, epoch);
  diag::Warn("SESSION", "onSessionLost", reason);

  enum class Then { kNothing, kDisconnected, kReconnect } then = Then::kNothing;
  std::unique_ptr<Connection> c;
  uint64_t op = 0;
  uint64_t gen = 0;
  {
    MutexLock lock(mu_);
    if (epoch != 0 && epoch != session_epoch_) {
      diag::Info("TEARDOWN", "stale_session_loss",
                 Sprintf("callback_epoch=%d current=%d", epoch, session_epoch_));
      return;
    }
    if (!desired_connected_) {
      diag::Info("TEARDOWN", "trigger", "user_disconnect");
      c = takeConnectionLocked();
      op = op_gen_;
      state_.Set(state::State::kDisconnecting);
      then = Then::kDisconnected;
    } else if (reconnect_in_flight_) {
      diag::Info("TEARDOWN", "trigger", "transport_loss:reconnect_already_in_flight");
      c = takeSequenceConnectionLocked(reason);
    } else {
      gen = reconnect_gen_;
      then = Then::kReconnect;
    }
  }
  if (then == Then::kReconnect) {
    runReconnectSequence(gen, epoch, "transport_loss", reason);
    return;
  }
  (void)teardown(std::move(c));
  if (then != Then::kDisconnected) return;
  {
    MutexLock lock(mu_);
    if (op_gen_ == op) state_.SetDetail(state::State::kDisconnected, "");
  }
  notifyStatus();
}

void Manager::SafeRecycle(const std::string& trigger, const std::string& reason) {
  uint64_t gen = 0;
  uint64_t epoch = 0;
  {
    MutexLock lock(mu_);
    if (!desired_connected_) return;
    if (reconnect_in_flight_) {
      diag::Info("TEARDOWN", "trigger", trigger + ":reconnect_already_in_flight");
      teardownLater(takeSequenceConnectionLocked(reason));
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
