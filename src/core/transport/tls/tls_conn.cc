#include "core/transport/tls/tls_conn.h"

#include "base/errorf.h"

namespace brisdal::transport::tlsstream {
namespace {

constexpr size_t kReceiveChunk = 16384;
// How long a reader whose socket ended waits for a writer to leave its call and tell
// whether the end was a time-out.
constexpr auto kWriterReport = std::chrono::milliseconds(100);

// An absent deadline means no limit: with one present that one is returned, with neither the
// result is empty.
std::optional<Context::Clock::time_point> earliest(const Context& ctx, const Deadline& d) {
  const auto c = ctx.Deadline();
  if (c && d) return std::min(*c, *d);
  return c ? c : d;
}

bool wouldBlock(ssize_t rc) { return rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED; }

}  // namespace

const Error kConnTimedOut = Error::New("connection timed out");

Error Handshake(const Context& ctx, gnutls_session_t session, NativeSocket s,
                Context::Clock::time_point deadline) {
  // GnuTLS's own send and receive calls take the descriptor back out of the pointer,
  // on either system.
  gnutls_transport_set_ptr(session, reinterpret_cast<gnutls_transport_ptr_t>(s));
  auto wake = WakeFd::Open();
  if (!wake) return wake.error();
  ContextCallback on_done = ctx.OnDone([&wake] { wake->Wake(); });
  for (;;) {
    if (Error err = ctx.Err()) return err;
    const int rc = gnutls_handshake(session);
    if (rc == GNUTLS_E_SUCCESS) return Error();
    if (!wouldBlock(rc)) {
      // The peer learns why (an old version, a certificate refused) instead of seeing
      // the connection merely close; one try, as the socket may be full or gone.
      (void)gnutls_alert_send_appropriate(session, rc);
      return HandshakeError(session, rc);
    }
    const WaitFor what = gnutls_record_get_direction(session) == 0 ? WaitFor::kRead
                                                                    : WaitFor::kWrite;
    const WaitResult waited = WaitFd(s, what, *wake, deadline);
    if (waited == WaitResult::kTimedOut) return kTimeout;
    if (waited == WaitResult::kFailed) return LastSocketError();
  }
}

Result<std::shared_ptr<TLSConn>> TLSConn::New(OwnedSocket socket, Session session,
                                              Credentials creds) {
  auto read_wake = WakeFd::Open();
  if (!read_wake) return Fail(read_wake.error());
  auto write_wake = WakeFd::Open();
  if (!write_wake) return Fail(write_wake.error());
  return std::shared_ptr<TLSConn>(new TLSConn(std::move(socket), std::move(session),
                                              std::move(creds), std::move(*read_wake),
                                              std::move(*write_wake)));
}

TLSConn::TLSConn(OwnedSocket socket, Session session, Credentials creds, WakeFd read_wake,
                 WakeFd write_wake)
    : socket_(std::move(socket)),
      session_(std::move(session)),
      creds_(std::move(creds)),
      read_wake_(std::move(read_wake)),
      write_wake_(std::move(write_wake)),
      local_(LocalNetAddr(socket_.Get(), "tcp")),
      remote_(RemoteNetAddr(socket_.Get(), "tcp")) {}

TLSConn::~TLSConn() { (void)Close(); }

transport::Profile TLSConn::Profile() const { return transport::Profile(kProfileTLS); }

Error TLSConn::Close() {
  if (closed_.exchange(true)) return Error();
  read_wake_.Wake();
  write_wake_.Wake();
  // A blocked writer has been woken and gives the turn up; close_notify goes out only
  // between whole frames.
  if (!write_turn_.Take(Background())) {
    Turn::Held held(write_turn_);
    (void)gnutls_bye(session_.get(), GNUTLS_SHUT_WR);
  }
  ShutdownSocket(socket_.Get());
  lease_.reset();
  return Error();
}

Error TLSConn::SetReadDeadline(Deadline deadline) {
  {
    std::lock_guard<std::mutex> lock(deadline_mu_);
    read_deadline_ = deadline;
  }
  // Wakes a reader already waiting under the old deadline; it tries again and picks up the new
  // one, whether earlier or later.
  read_wake_.Wake();
  return Error();
}

Error TLSConn::SetWriteDeadline(Deadline deadline) {
  {
    std::lock_guard<std::mutex> lock(deadline_mu_);
    write_deadline_ = deadline;
  }
  write_wake_.Wake();
  return Error();
}

Deadline TLSConn::readDeadline() const {
  std::lock_guard<std::mutex> lock(deadline_mu_);
  return read_deadline_;
}

Deadline TLSConn::writeDeadline() const {
  std::lock_guard<std::mutex> lock(deadline_mu_);
  return write_deadline_;
}

Error TLSConn::waitIO(const Context& ctx, WaitFor what, const WakeFd& wake,
                      const Deadline& deadline) {
  if (closed_.load()) return kConnClosed;
  if (Error err = ctx.Err()) return err;
  const auto limit = earliest(ctx, deadline);
  if (limit && *limit <= Context::Clock::now()) {
    // ctx's own deadline reports as ctx's error, the connection's as kTimeout.
    return ctx.Deadline() == limit ? kDeadlineExceeded : kTimeout;
  }
  switch (WaitFd(socket_.Get(), what, wake, limit)) {
    case WaitResult::kFailed:
      return LastSocketError();
    case WaitResult::kReady:
    case WaitResult::kWoken:
    case WaitResult::kTimedOut:
      break;  // the caller tries again and sees what changed
  }
  return Error();
}

Result<size_t> TLSConn::receiveSome(const Context& ctx) {
  uint8_t buf[kReceiveChunk];
  for (;;) {
    if (closed_.load()) return Fail(kConnClosed);
    const ssize_t n = gnutls_record_recv(session_.get(), buf, sizeof buf);
    if (n > 0) {
      pending_.Append(ByteView(buf, static_cast<size_t>(n)));
      return static_cast<size_t>(n);
    }
    if (n == GNUTLS_E_PULL_ERROR && LastSocketErrorIsTimeout()) timed_out_.store(true);
    if (n == 0) return Fail(kEOF);
    if (closed_.load()) return Fail(kConnClosed);
    if (!wouldBlock(n) && timedOut()) return Fail(Errorf("tls read: %w", kConnTimedOut));
    if (n == GNUTLS_E_PREMATURE_TERMINATION) return Fail(Errorf("tls read: %w", kEOF));
    if (!wouldBlock(n)) return Fail(Errorf("tls read: %w", GnuTLSError(static_cast<int>(n))));
    if (Error err = waitIO(ctx, WaitFor::kRead, read_wake_, readDeadline())) return Fail(err);
  }
}

bool TLSConn::timedOut() {
  if (timed_out_.load()) return true;
  auto [wait, cancel] = WithTimeout(Background(), kWriterReport);
  if (!write_turn_.Take(wait)) write_turn_.Give();
  cancel();
  return timed_out_.load();
}

Result<Bytes> TLSConn::Read(const Context& ctx) {
  if (Error err = read_turn_.Take(ctx)) return Fail(err);
  Turn::Held held(read_turn_);
  // Waiting for the turn may have taken long, so ctx is checked again.
  if (Error err = ctx.Err()) return Fail(err);
  ContextCallback on_done = ctx.OnDone([this] { read_wake_.Wake(); });
  for (;;) {
    // Buffered data is looked at before the socket, as an earlier receive may have brought this
    // message too. If ctx ends in mid-frame, the bytes received so far stay in pending_ for the
    // next Read.
    auto next = pending_.Next();
    if (!next) return Fail(next.error());
    if (*next) return std::move(**next);
    auto received = receiveSome(ctx);
    if (!received) return Fail(received.error());
  }
}

Error TLSConn::sendFrame(const Context& ctx, ByteView frame) {
  size_t sent = 0;
  // After GNUTLS_E_AGAIN the same data must be offered again; GnuTLS keeps its record.
  while (sent < frame.size()) {
    if (closed_.load()) return kConnClosed;
    const ssize_t n = gnutls_record_send(session_.get(), frame.data() + sent, frame.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n == GNUTLS_E_PUSH_ERROR && LastSocketErrorIsTimeout()) {
      timed_out_.store(true);
      return Errorf("tls write: %w", kConnTimedOut);
    }
    if (!wouldBlock(n)) return Errorf("tls write: %w", GnuTLSError(static_cast<int>(n)));
    if (Error err = waitIO(ctx, WaitFor::kWrite, write_wake_, writeDeadline())) return err;
  }
  return Error();
}

Error TLSConn::Write(const Context& ctx, ByteView message) {
  // Encoded before taking the turn, so a message that cannot be framed fails without marking the
  // connection broken.
  auto frame = EncodeFrame(message);
  if (!frame) return frame.error();
  if (Error err = write_turn_.Take(ctx)) return err;
  Turn::Held held(write_turn_);
  // The first send error is kept and returned to each later Write. The write turn guards this
  // field.
  if (write_broken_) return write_broken_;
  // Nothing has been sent yet, so a context that ended while waiting for the turn leaves the
  // connection usable.
  if (Error err = ctx.Err()) return err;
  ContextCallback on_done = ctx.OnDone([this] { write_wake_.Wake(); });
  Error err = sendFrame(ctx, *frame);
  // Whatever the cause, part of the frame may be on its way: no later frame may follow.
  if (err) write_broken_ = err;
  return err;
}

}  // namespace brisdal::transport::tlsstream
