// Dispatch of one opened message: the check that it travels in its own direction,
// the application's callbacks, then the session's own handling of verdicts, PING,
// rekeying and CLOSE.
#include <utility>

#include "base/errorf.h"
#include "core/session/errors.h"
#include "core/session/session.h"

namespace brisdal::session {
namespace {

using control::MessageType;

// PINGs closer together than this to the last answered one get no PONG.
constexpr auto kPongInterval = std::chrono::milliseconds(100);

// The messages only the node sends that a node must never act on (its verdicts and its
// configuration), and the one only the client sends. Taken from the wrong side they
// would let a client authenticate itself or feed the node a configuration.
// Returns the message's name when it came from the wrong side, else null.
const char* wrongSideName(MessageType type, bool is_client) {
  if (is_client) return type == MessageType::kAuth ? "auth" : nullptr;
  switch (type) {
    case MessageType::kAuthOK: return "auth_ok";
    case MessageType::kAuthFail: return "auth_fail";
    case MessageType::kTypeConfig: return "typeconfig";
    default: return nullptr;
  }
}

}  // namespace

Error Session::handleMessage(MessageType type, ByteView payload, bool is_datagram) {
  if (const char* name = wrongSideName(type, cfg_.IsClient)) {
    return Errorf("%w: %s from %s", kUnexpectedMessage, name, cfg_.IsClient ? "node" : "client");
  }
  if (type == MessageType::kData) {
    std::shared_ptr<const DataHandler> handler;
    session::State state;
    {
      MutexLock lock(mu_);
      handler = on_data_;
      state = state_;
    }
    if (!CanSendData(state)) return Errorf("%w: data before auth", kInvalidStateTransition);
    return handler ? (*handler)(payload) : Error();
  }
  if (control::IsControl(type)) {
    std::shared_ptr<const ControlHandler> handler;
    {
      MutexLock lock(mu_);
      handler = on_control_;
    }
    if (handler) {
      if (Error err = (*handler)(type, payload)) return err;
    }
  }
  return handleBuiltin(type, payload, is_datagram);
}

Error Session::handleBuiltin(MessageType type, ByteView payload, bool is_datagram) {
  switch (type) {
    case MessageType::kAuthOK: {
      MutexLock lock(mu_);
      if (state_ != State::kAuthenticating) {
        return Errorf("%w: auth_ok in %s", kInvalidStateTransition, String(state_));
      }
      return transitionLocked(State::kEstablished);
    }
    case MessageType::kAuthFail: {
      MutexLock lock(mu_);
      failClosedLocked();
      return kAuthFailed;
    }
    case MessageType::kPing: answerPing(payload, is_datagram); return Error();
    case MessageType::kRekey: {
      // Every REKEY answered costs a key pair, a derivation and a task: a peer gets its
      // next one answered only after it can have read the answer to its last.
      if (Error unwritten = awaitRekeyAckWritten()) return unwritten;
      MutexLock lock(mu_);
      return handleRekeyLocked(payload);
    }
    case MessageType::kRekeyAck: {
      MutexLock lock(mu_);
      return handleRekeyAckLocked(payload);
    }
    case MessageType::kClose: {
      MutexLock lock(mu_);
      failClosedLocked();
      return kSessionClosed;
    }
    default:  // AUTH and TYPECONFIG belong to the application; PONG and reserved codes
      return Error();
  }
}

// A peer decides how often PINGs come: each one answered starts a task, so one PONG at
// most is under way and the PINGs that arrive meanwhile go unanswered.
void Session::answerPing(ByteView payload, bool is_datagram) {
  {
    MutexLock lock(mu_);
    const auto now = Clock::now();
    if (pong_in_flight_) return;
    if (last_pong_ && now - *last_pong_ < kPongInterval) return;
    last_pong_ = now;
    pong_in_flight_ = true;
  }
  // The PONG goes out beside the read loop; it gives up only when the session closes.
  Error started = goTask([this, echo = Bytes(payload.begin(), payload.end()), is_datagram] {
    (void)sendEncrypted(closed_, MessageType::kPong, echo, is_datagram);
    MutexLock lock(mu_);
    pong_in_flight_ = false;
  });
  if (started) {
    MutexLock lock(mu_);
    pong_in_flight_ = false;
  }
}

}  // namespace brisdal::session
