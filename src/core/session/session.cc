// The session's lifecycle: creation, the transport, state changes, key installation,
// closing and the wiping of secrets.
#include "core/session/session.h"

#include <utility>

#include "base/errorf.h"
#include "core/keys/wipe.h"
#include "core/session/errors.h"

namespace brisdal::session {
namespace {

constexpr Duration kDefaultPreviousEpochGrace = std::chrono::seconds(60);

// The session whose task runs on this thread, if any: Close must not join the task
// it is called from.
thread_local const Session* t_task_owner = nullptr;

bool isEmptyPolicy(const PaddingPolicy& p) {
  return !p.Enabled && p.Strategy.empty() && p.MinBytes == 0 && p.MaxBytes == 0;
}

}  // namespace

std::shared_ptr<Session> Session::New(Config cfg) {
  if (cfg.ReplayWindow == 0) cfg.ReplayWindow = replay::kDefaultWindowSize;
  if (!isEmptyPolicy(cfg.PaddingPolicy) && cfg.PaddingPolicy.Validate()) {
    cfg.PaddingPolicy = DefaultPaddingPolicy();
  }
  return std::shared_ptr<Session>(new Session(std::move(cfg)));
}

Session::Session(Config cfg)
    : cfg_(std::move(cfg)),
      workers_(cfg_.CryptoWorkers ? cfg_.CryptoWorkers.get() : &WorkerPool::Shared()),
      record_limit_(cfg_.MTU),
      recv_replay_(replay::NewWindow(cfg_.ReplayWindow)) {
  std::tie(closed_, close_signal_) = WithCancel(Background());
  if (cfg_.LivenessTimeout >= Duration(1)) {
    liveness_.emplace(cfg_.LivenessTimeout, cfg_.IsClient ? "node" : "client");
  }
}

Session::~Session() {
  std::shared_ptr<transport::Conn> conn;
  {
    MutexLock lock(mu_);
    conn = conn_;
  }
  (void)Close(Background());
  // A session that failed closed still has its transport open; nobody can use it now.
  if (conn) (void)conn->Close();
  tasks_.Wait();
}

Error Session::Connect(const Context&, std::shared_ptr<transport::Conn> conn) {
  MutexLock lock(mu_);
  if (state_ != State::kNew) {
    return Errorf("%w: connect from %s", kInvalidStateTransition, String(state_));
  }
  datagram_conn_ = std::dynamic_pointer_cast<transport::DatagramConn>(conn);
  data_on_datagrams_ = datagram_conn_ && datagram_conn_->DatagramsEnabled() && !cfg_.ForceStreamData;
  conn_ = std::move(conn);
  state_ = State::kTransportConnected;
  return Error();
}

Bytes Session::Transcript() const {
  MutexLock lock(mu_);
  return transcript_;
}

State Session::State() const {
  MutexLock lock(mu_);
  return state_;
}

Stats Session::Stats() const {
  MutexLock lock(mu_);
  return session::Stats{total_sent_packets_, total_sent_bytes_, recv_packets_, recv_bytes_, epoch_,
                        state_};
}

uint64_t Session::EarlyDatagramDrops() const {
  MutexLock lock(mu_);
  return early_datagram_drops_;
}

uint64_t Session::StaleDatagramDrops() const {
  MutexLock lock(mu_);
  return stale_datagram_drops_;
}

void Session::OnData(DataHandler handler) {
  auto shared = handler ? std::make_shared<const DataHandler>(std::move(handler)) : nullptr;
  MutexLock lock(mu_);
  on_data_ = std::move(shared);
}

void Session::OnDataDrained(DrainedHandler handler) {
  auto shared = handler ? std::make_shared<const DrainedHandler>(std::move(handler)) : nullptr;
  MutexLock lock(mu_);
  on_data_drained_ = std::move(shared);
}

Error Session::dataDrained() {
  std::shared_ptr<const DrainedHandler> handler;
  {
    MutexLock lock(mu_);
    handler = on_data_drained_;
  }
  return handler ? (*handler)() : Error();
}

void Session::OnControl(ControlHandler handler) {
  auto shared = handler ? std::make_shared<const ControlHandler>(std::move(handler)) : nullptr;
  MutexLock lock(mu_);
  on_control_ = std::move(shared);
}

Error Session::RekeyLastError() const {
  MutexLock lock(mu_);
  return rekey_last_err_;
}

Error Session::Close(const Context&) {
  std::shared_ptr<transport::Conn> to_close;
  {
    MutexLock lock(mu_);
    if (state_ != State::kClosed) {
      if (ValidTransition(state_, State::kClosing)) (void)transitionLocked(State::kClosing);
      (void)transitionLocked(State::kClosed);
      to_close = conn_;
    }
    wipeSecretsLocked();
    signalClosedLocked();
  }
  // Outside the lock: a transport's close may wait a while for written data to be
  // acknowledged, and nobody else should wait on the session meanwhile.
  Error err = to_close ? to_close->Close() : Error();
  // Every task ends once the closed signal has fired: their waits and writes carry it.
  if (t_task_owner != this) tasks_.Wait();
  return err;
}

Error Session::transitionLocked(session::State to) {
  if (!ValidTransition(state_, to)) {
    return Errorf("%w: %s -> %s", kInvalidStateTransition, String(state_), String(to));
  }
  state_ = to;
  return Error();
}

void Session::failClosedLocked() {
  if (state_ == State::kClosed) return;
  if (ValidTransition(state_, State::kClosing)) state_ = State::kClosing;
  if (ValidTransition(state_, State::kClosed)) state_ = State::kClosed;
  wipeSecretsLocked();
  signalClosedLocked();
}

void Session::wipeSecretsLocked() {
  keys::Wipe(shared_secret_);
  session_keys_.Zero();
  if (local_ephemeral_) local_ephemeral_->ZeroPrivate();
  local_ephemeral_.reset();
  if (rekey_pending_) rekey_pending_->localEphemeral.ZeroPrivate();
  rekey_pending_.reset();
  send_aead_.reset();
  recv_aead_.reset();
  prev_recv_aead_.reset();
  prev_replay_.reset();
  cancelRekeyWatchdogLocked();
  // Records waiting for a REKEY_ACK that will never be written give up (they see the
  // closed signal).
  if (ack_gate_) ack_gate_->Close();
  ack_gate_.reset();
}

Error Session::applyKeysLocked(keys::SessionKeys keys) {
  auto aead = cfg_.IsClient ? keys::NewClientAEAD(keys) : keys::NewServerAEAD(keys);
  if (!aead) return aead.error();
  const auto now = Clock::now();
  if (recv_aead_ && epoch_ != keys.Epoch) {
    // The outgoing receive side stays for records already in flight. The window is
    // moved rather than cloned: a fresh one replaces it below.
    prev_epoch_ = epoch_;
    prev_recv_aead_ = std::move(recv_aead_);
    prev_replay_ = std::move(recv_replay_);
    const Duration grace = cfg_.PreviousEpochGrace >= Duration(1) ? cfg_.PreviousEpochGrace
                                                                  : kDefaultPreviousEpochGrace;
    prev_deadline_ = now + grace;
  }
  session_keys_.Zero();
  epoch_ = keys.Epoch;
  recv_replay_ = replay::NewWindow(cfg_.ReplayWindow);
  recv_replay_->Reset(epoch_);
  send_aead_ = std::move(aead->Send);
  recv_aead_ = std::move(aead->Receive);
  session_keys_ = std::move(keys);
  send_seq_ = 0;
  send_packets_ = 0;
  send_bytes_ = 0;
  last_rekey_ = now;
  return Error();
}

Error Session::goTask(std::function<void()> task) {
  return tasks_.Go([this, task = std::move(task)] {
    t_task_owner = this;
    task();
    t_task_owner = nullptr;
  });
}

}  // namespace brisdal::session
