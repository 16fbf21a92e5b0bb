// Authentication: the client's wait for the node's verdict, and the node's side of
// accepting a client.
#include <string>
#include <utility>

#include "base/errorf.h"
#include "base/select.h"
#include "core/session/errors.h"
#include "core/session/session.h"

namespace brisdal::session {
namespace {

constexpr auto kStatePollInterval = std::chrono::milliseconds(5);
constexpr auto kReaderStopWait = std::chrono::seconds(2);

bool looksLikeTimeout(const Error& err) {
  if (Is(err, transport::kTimeout)) return true;
  const std::string text = err.Text();
  return text.find("i/o timeout") != std::string::npos ||
         text.find("deadline exceeded") != std::string::npos;
}

// What a failed authentication reader means to the caller of WaitEstablished.
Error mapAuthWaitErr(const Error& err) {
  if (!err) return kAuthFailed;
  if (Is(err, kAuthFailed) || Is(err, kTicketRejected)) return err;
  if (Is(err, kCanceled) || Is(err, kDeadlineExceeded)) return kAuthTimeout;
  if (Is(err, kAuthTimeout)) return kAuthTimeout;
  if (Is(err, kSessionClosed)) return err;
  if (looksLikeTimeout(err)) return kAuthTimeout;
  return Errorf("%w: %w", kAuthFailed, err);
}

}  // namespace

Error Session::WaitEstablished(const Context& ctx) {
  std::shared_ptr<transport::Conn> conn;
  {
    MutexLock lock(mu_);
    if (state_ == State::kEstablished) return Error();
    conn = conn_;
  }
  // The reader is a read loop like any other: it waits for one that is still running
  // and holds back the next until it has ended.
  if (Error busy = takeReadTurn(ctx)) return Errorf("%w: %w", kAuthTimeout, busy);
  auto [reader_ctx, cancel_reader] = WithCancel(ctx);
  // The reader also stops when the session closes, for as long as it runs, so that
  // Close can join it.
  auto stop_on_close = std::make_shared<ContextCallback>(closed_.OnDone(cancel_reader));
  auto result = std::make_shared<Chan<Error>>(1);
  Error started = goTask([this, conn, token = reader_ctx, result, stop_on_close] {
    bool stopped = true;
    Error err = conn ? readLoopStream(token, *conn, &stopped) : kNotEstablished;
    // A record that failed its checks (the verdict's flight may hold more records than
    // the verdict) is the stream's end, whenever this wait returns: the next read
    // loop ends with it.
    if (!stopped) keepReadFailure(err);
    giveBackReadTurn();
    result->TrySend(err);
  });
  if (started) {
    giveBackReadTurn();
    cancel_reader();
    return started;
  }
  for (;;) {
    const session::State state = State();
    if (state == State::kEstablished || state == State::kClosed) {
      const Error reader_err = stopAuthReader(cancel_reader, *result, conn);
      if (state == State::kEstablished) return Error();
      // A CLOSE from the node closes the session inside the reader: whether this loop
      // sees the state or the reader's result first, the caller learns the same.
      return Is(reader_err, kSessionClosed) ? reader_err : kAuthFailed;
    }
    auto [tick, cancel_tick] = WithTimeout(ctx, kStatePollInterval);
    Error reader_err;
    auto selected = Select(tick, Recv(result.get(), [&](std::optional<Error> e) {
                             reader_err = e.value_or(kChanClosed);
                           }));
    cancel_tick();
    // The end of ctx comes first: the reader fails with it too, and may win the race.
    if (Error ended = ctx.Err()) {
      (void)stopAuthReader(cancel_reader, *result, conn);
      if (State() == State::kEstablished) return Error();
      if (Is(ended, kCanceled)) return Errorf("%w: %w", kAuthTimeout, ended);
      return kAuthTimeout;
    }
    if (selected) {
      cancel_reader();
      if (State() != State::kEstablished) return mapAuthWaitErr(reader_err);
      if (conn) (void)conn->SetReadDeadline(std::nullopt);
      return Error();
    }
  }
}

// Stops the reader and waits a while for it; records it processed stay processed, so
// a TYPECONFIG read right after AUTH_OK has reached the control callback. Returns the
// reader's error (empty when it did not end in time).
Error Session::stopAuthReader(const CancelFunc& cancel, Chan<Error>& result,
                              const std::shared_ptr<transport::Conn>& conn) {
  cancel();
  if (conn) (void)conn->SetReadDeadline(Clock::now());
  auto [wait, cancel_wait] = WithTimeout(Background(), kReaderStopWait);
  Result<Error> reader_err = result.Receive(wait);
  cancel_wait();
  if (conn) (void)conn->SetReadDeadline(std::nullopt);
  return reader_err ? *reader_err : Error();
}

Error Session::MarkEstablished() {
  MutexLock lock(mu_);
  if (state_ != State::kAuthenticating) {
    return Errorf("%w: %s -> %s", kInvalidStateTransition, String(state_),
                  String(State::kEstablished));
  }
  return transitionLocked(State::kEstablished);
}

Error Session::HandleAuthOK(const Context& ctx) {
  if (cfg_.IsClient) return Errorf("%w: auth_ok from client", kInvalidStateTransition);
  if (Error err = MarkEstablished()) return err;
  return sendEncrypted(ctx, control::MessageType::kAuthOK, ByteView());
}

}  // namespace brisdal::session
