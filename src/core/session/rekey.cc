// Rekeying: REKEY and REKEY_ACK exchange fresh X25519 keys, both sides derive the next
// epoch's record keys, and the old receive keys stay for a grace period.
//
// Four places go beyond the plain exchange, each keeping a busy tunnel alive across
// rekeys:
//  - the responder switches keys at once but holds back stream records of the new
//    epoch until its REKEY_ACK is written; the initiator drops (and counts) datagrams
//    of its pending epoch that outrun the answer;
//  - a REKEY that repeats the one last answered (the initiator's watchdog resent it)
//    is ignored, and a REKEY whose rekey was abandoned or completed is never sent;
//  - the highest epoch ends the session on both sides instead of wrapping;
//  - rekeys keep a floor apart (Config::RekeyFloor): a peer that rekeys on every
//    record would otherwise switch keys twice while a record is on its way, and that
//    record would find its epoch gone ("unknown epoch").
#include <limits>
#include <utility>

#include "base/errorf.h"
#include "base/select.h"
#include "core/keys/wipe.h"
#include "base/big_endian.h"
#include "core/packet/rekey.h"
#include "core/session/errors.h"
#include "core/session/session.h"

namespace brisdal::session {
namespace {

using control::MessageType;

constexpr uint32_t kHighestEpoch = std::numeric_limits<uint32_t>::max();
constexpr Duration kDefaultAckTimeout = std::chrono::seconds(30);

// Waits until gate is closed (null: no wait) or ctx ends.
Error waitGate(const Context& ctx, const std::shared_ptr<Chan<bool>>& gate) {
  if (!gate) return Error();
  auto opened = Select(ctx, Recv(gate.get(), [](std::optional<bool>) {}));
  return opened ? Error() : opened.error();
}

}  // namespace

Duration Session::rekeyAckTimeout() const {
  return cfg_.RekeyAckTimeout >= Duration(1) ? cfg_.RekeyAckTimeout : kDefaultAckTimeout;
}

bool Session::rekeyWithinLocked(Duration floor) const {
  if (!last_rekey_done_ || floor <= Duration::zero()) return false;
  const Clock::time_point now = cfg_.RekeyClock ? cfg_.RekeyClock() : Clock::now();
  return now - *last_rekey_done_ < floor;
}

bool Session::rekeyPendingInitiatedLocked() const {
  return rekey_pending_ && rekey_pending_->initiated;
}

Result<std::optional<Bytes>> Session::maybeStartRekeyLocked() {
  // Only one rekey at a time: in REKEYING nothing starts.
  if (state_ != State::kEstablished) return std::nullopt;
  const bool due = send_bytes_ >= cfg_.RekeyByteCount || send_packets_ >= cfg_.RekeyPacketCount ||
                   Clock::now() - last_rekey_ > cfg_.RekeyInterval;
  if (!due || rekeyWithinLocked(cfg_.RekeyFloor)) return std::nullopt;
  auto payload = prepareRekeyLocked();
  if (!payload) return Fail(payload.error());
  return std::move(*payload);
}

Result<Bytes> Session::prepareRekeyLocked() {
  if (epoch_ == kHighestEpoch) {
    failClosedLocked();
    return Fail(kEpochExhausted);
  }
  auto pair = keys::GenerateEphemeral();
  if (!pair) return Fail(pair.error());
  const keys::KeyBytes own_public = pair->Public;
  rekey_pending_ = RekeyState{epoch_ + 1, std::move(*pair), {}, true};
  if (Error err = transitionLocked(State::kRekeying)) return Fail(err);
  rekey_attempts_ = 0;
  startRekeyWatchdogLocked();
  return packet::EncodeRekeyInit(epoch_ + 1, own_public);
}

void Session::sendRekeyAsync(Bytes payload, uint32_t new_epoch) {
  Error started = goTask([this, payload = std::move(payload), new_epoch] {
    auto [ctx, cancel] = WithTimeout(closed_, rekeyAckTimeout());
    Error err = sendRekeyControl(ctx, payload, new_epoch);
    cancel();
    if (err) recordRekeyFailure(err);
  });
  if (started) recordRekeyFailure(started);
}

Error Session::sendRekeyControl(const Context& ctx, ByteView payload, uint32_t new_epoch) {
  std::shared_ptr<const keys::AEADContext> aead;
  uint32_t epoch;
  uint64_t sequence;
  auto in_flight = std::make_shared<Chan<bool>>(1);
  {
    MutexLock lock(mu_);
    if (!send_aead_) return kAuthRequired;
    // Its rekey lost a collision or has completed: sealed under the keys that came
    // after it, this REKEY would reach a peer that is past its epoch.
    if (!rekeyPendingInitiatedLocked() || rekey_pending_->newEpoch != new_epoch) return Error();
    auto next = allocateSendSeqLocked();
    if (!next) return next.error();
    aead = send_aead_;
    epoch = epoch_;
    sequence = *next;
    rekey_in_flight_ = in_flight;
  }
  Error err = sendSealed(ctx, aead.get(), epoch, sequence, MessageType::kRekey, payload);
  in_flight->Close();
  return err;
}

void Session::recordRekeyFailure(const Error& err) {
  MutexLock lock(mu_);
  // A send cut short by the session's own close is no rekey failure.
  if (state_ == State::kClosed) return;
  rekey_last_err_ = err;
  failClosedLocked();
}

void Session::startRekeyWatchdogLocked() {
  cancelRekeyWatchdogLocked();
  const uint64_t generation = ++rekey_watch_gen_;
  const Duration timeout = rekeyAckTimeout();
  rekey_deadline_ = Clock::now() + timeout;
  // The watchdog's wait ends early when the session closes or the watchdog is
  // cancelled, so a completed rekey leaves no sleeping task behind.
  auto [wait, cancel] = WithTimeout(closed_, timeout);
  rekey_watch_cancel_ = cancel;
  Error started = goTask([this, generation, wait = wait] { rekeyWatchdog(generation, wait); });
  if (started) {
    rekey_last_err_ = started;
    failClosedLocked();
  }
}

void Session::cancelRekeyWatchdogLocked() {
  ++rekey_watch_gen_;
  rekey_deadline_.reset();
  if (rekey_watch_cancel_) rekey_watch_cancel_();
  rekey_watch_cancel_ = nullptr;
}

void Session::rekeyWatchdog(uint64_t generation, const Context& wait) {
  // Only the deadline is a timeout: cancellation means closed, completed or replaced.
  if (wait.Wait() != kDeadlineExceeded) return;
  Bytes resend;
  uint32_t new_epoch;
  {
    MutexLock lock(mu_);
    if (rekey_watch_gen_ != generation || state_ != State::kRekeying) return;
    if (rekey_attempts_ != 0 || !rekeyPendingInitiatedLocked()) {
      rekey_last_err_ = kRekeyAckTimeout;
      failClosedLocked();
      return;
    }
    rekey_attempts_ = 1;
    startRekeyWatchdogLocked();
    // The same key pair again: the peer may still answer the first REKEY.
    new_epoch = rekey_pending_->newEpoch;
    resend = packet::EncodeRekeyInit(new_epoch, rekey_pending_->localEphemeral.Public);
  }
  sendRekeyAsync(std::move(resend), new_epoch);
}

// The peer can read this side's last REKEY_ACK, and send its next REKEY, before the task
// that wrote the answer has recorded it written: the read loop waits for that task (at
// most the ack timeout) before it takes the REKEY. A peer still gets no second answer
// while one is unwritten, since the read loop, which starts the answers, waits here.
// An error when the answer was not written: still under way after the wait, or its
// writer gave up and ended the session.
Error Session::awaitRekeyAckWritten() {
  std::shared_ptr<Chan<bool>> gate;
  {
    MutexLock lock(mu_);
    gate = ack_gate_;
  }
  if (!gate) return Error();
  auto [ctx, cancel] = WithTimeout(closed_, rekeyAckTimeout());
  (void)waitGate(ctx, gate);
  cancel();
  MutexLock lock(mu_);
  if (ack_gate_ == gate || state_ == State::kClosed) {
    return Errorf("%w: rekey before the last rekey_ack was written", kUnexpectedMessage);
  }
  return Error();
}

Error Session::handleRekeyLocked(ByteView payload) {
  if (!CanRekey(state_)) {
    return Errorf("%w: rekey in %s", kInvalidStateTransition, String(state_));
  }
  auto init = packet::DecodeRekeyInit(payload);
  if (!init) return init.error();
  // The initiator's watchdog resent a REKEY this side has answered already (on a
  // stream the first one always arrives): the answer went out, nothing to do.
  if (last_answered_ && init->NewEpoch == epoch_ && last_answered_->newEpoch == epoch_ &&
      last_answered_->peerPubKey == init->PublicKey) {
    return Error();
  }
  if (epoch_ == kHighestEpoch) {
    failClosedLocked();
    return kEpochExhausted;
  }
  if (init->NewEpoch != epoch_ + 1) {
    return Errorf("unexpected rekey epoch %d want %d", init->NewEpoch, epoch_ + 1);
  }
  // Too soon after the last: unanswered, the peer's watchdog sends it again.
  if (!rekeyPendingInitiatedLocked() && rekeyWithinLocked(cfg_.RekeyFloor / 2)) return Error();
  std::shared_ptr<Chan<bool>> own_rekey_in_flight;
  if (rekeyPendingInitiatedLocked()) {
    const keys::KeyBytes& own = rekey_pending_->localEphemeral.Public;
    // The larger public key wins on both sides; on equal keys, the client's.
    if (init->PublicKey < own || (init->PublicKey == own && cfg_.IsClient)) return Error();
    abandonOwnRekeyLocked();
    own_rekey_in_flight = rekey_in_flight_;
  }
  auto pair = keys::GenerateEphemeral();
  if (!pair) return pair.error();
  Bytes ack = packet::EncodeRekeyAck(init->NewEpoch, pair->Public);
  rekey_pending_ = RekeyState{init->NewEpoch, std::move(*pair), init->PublicKey, false};
  // The answer is sealed under the old keys.
  std::shared_ptr<const keys::AEADContext> old_aead = send_aead_;
  const uint32_t old_epoch = epoch_;
  auto sequence = allocateSendSeqLocked();
  if (!sequence) return sequence.error();
  if (Error err = completeRekeyLocked(init->NewEpoch, init->PublicKey)) return err;
  last_answered_ = AnsweredRekey{init->NewEpoch, init->PublicKey};
  startRekeyAckSenderLocked(std::move(ack), std::move(old_aead), old_epoch, *sequence,
                            std::move(own_rekey_in_flight));
  return Error();
}

void Session::abandonOwnRekeyLocked() {
  rekey_pending_->localEphemeral.ZeroPrivate();
  rekey_pending_.reset();
  cancelRekeyWatchdogLocked();
  if (state_ == State::kRekeying) state_ = State::kEstablished;
}

void Session::startRekeyAckSenderLocked(Bytes payload,
                                        std::shared_ptr<const keys::AEADContext> aead,
                                        uint32_t epoch, uint64_t sequence,
                                        std::shared_ptr<Chan<bool>> after) {
  auto gate = std::make_shared<Chan<bool>>(1);
  if (ack_gate_) ack_gate_->Close();
  ack_gate_ = gate;
  ack_gate_epoch_ = epoch + 1;
  Error started = goTask([this, payload = std::move(payload), aead = std::move(aead), epoch,
                          sequence, after = std::move(after), gate] {
    auto [ctx, cancel] = WithTimeout(closed_, rekeyAckTimeout());
    // An abandoned REKEY of this side that is being written goes first: the peer,
    // still waiting for this answer, then sees it as the collision it lost.
    Error err = waitGate(ctx, after);
    if (!err) err = sendSealed(ctx, aead.get(), epoch, sequence, MessageType::kRekeyAck, payload);
    cancel();
    // The failure first: records of the new epoch waiting at the gate must find the
    // session closed, not go out ahead of an answer that was never written.
    if (err) recordRekeyFailure(err);
    openAckGate(gate);
  });
  if (started) {
    rekey_last_err_ = started;
    failClosedLocked();
  }
}

void Session::openAckGate(const std::shared_ptr<Chan<bool>>& gate) {
  MutexLock lock(mu_);
  gate->Close();
  if (ack_gate_ == gate) ack_gate_.reset();
}

Error Session::handleRekeyAckLocked(ByteView payload) {
  auto ack = packet::DecodeRekeyAck(payload);
  if (!ack) return ack.error();
  if (!rekeyPendingInitiatedLocked()) return Error::New("unexpected rekey ack");
  if (ack->NewEpoch != rekey_pending_->newEpoch) return Error::New("rekey ack epoch mismatch");
  cancelRekeyWatchdogLocked();
  return completeRekeyLocked(ack->NewEpoch, ack->PublicKey);
}

Error Session::completeRekeyLocked(uint32_t new_epoch, const keys::KeyBytes& peer_public) {
  if (!rekey_pending_) return Error::New("rekey state missing");
  auto secret = keys::SharedSecret(rekey_pending_->localEphemeral, peer_public);
  if (!secret) return secret.error();
  // The keys are bound to the handshake and to the epoch they introduce.
  Bytes context = transcript_;
  context.resize(context.size() + 4);
  PutBigEndian(context.data() + context.size() - 4, new_epoch);
  auto next = keys::DeriveSessionKeys(context, new_epoch, *secret);
  if (!next) {
    keys::Wipe(*secret);
    return next.error();
  }
  keys::Wipe(shared_secret_);
  if (Error err = applyKeysLocked(std::move(*next))) {
    keys::Wipe(*secret);
    return err;
  }
  shared_secret_ = *secret;
  keys::Wipe(*secret);
  last_rekey_done_ = cfg_.RekeyClock ? cfg_.RekeyClock() : Clock::now();
  rekey_pending_->localEphemeral.ZeroPrivate();
  rekey_pending_.reset();
  rekey_attempts_ = 0;
  if (state_ == State::kRekeying) return transitionLocked(State::kEstablished);
  return Error();
}

}  // namespace brisdal::session
