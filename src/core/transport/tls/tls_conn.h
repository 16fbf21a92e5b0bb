// One TLS 1.3 connection over TCP carrying session messages as length-prefixed frames
// (frame_reader.h); the Conn of the "tls-tcp-443" profile, on the client and on the
// node.
//
// Handshake drives a session's handshake over the non-blocking socket, bounded by ctx
// and by deadline; a handshake that fails sends the peer the alert that fits (one try).
// A TLSConn is made from a socket whose handshake has completed.
//
// Reads keep what they received of a frame when a deadline or ctx cuts them short,
// so the next Read completes it (frame_reader.h). A Write cut short after part of its
// frame went to TLS would leave the peer out of step: the write side is then broken,
// and that Write and every later one fail with the same error.
//
// Errors: conn.h's kTimeout, kConnClosed, kEOF (also for a peer that vanished without
// closing TLS, as "tls read: EOF"), ctx's error, "invalid frame length %d", and
// "tls read: %s" / "tls write: %s" for TLS failures; a connection that the system gave
// up because the peer stopped answering (SetUnansweredLimit) ends its reads and writes
// with "tls read: connection timed out" / "tls write: ..." (kConnTimedOut), whichever
// of them saw the system's error first.
// Thread-safety: as conn.h (one reader, any number of writers; reads and writes each
// take their own turn, and a call waiting for its turn ends with its ctx).
// Ownership: the connection owns its socket and TLS session; Close shuts them down,
// the destructor frees them.
#pragma once

#include <atomic>
#include <mutex>

#include "core/transport/conn.h"
#include "core/transport/fd_wait.h"
#include "core/transport/frame_reader.h"
#include "core/transport/tls/tls_config.h"
#include "core/transport/turn.h"

namespace brisdal::transport::tlsstream {

// The system ended the connection: what was sent went unacknowledged for its limit.
extern const Error kConnTimedOut;  // "connection timed out"

// Makes the non-blocking socket s session's transport and runs its handshake until it
// completes, fails, ctx ends or deadline passes.
Error Handshake(const Context& ctx, gnutls_session_t session, NativeSocket s,
                Context::Clock::time_point deadline);

class TLSConn final : public Conn {
 public:
  static Result<std::shared_ptr<TLSConn>> New(OwnedSocket socket, Session session,
                                               Credentials creds);
  ~TLSConn() override;

  Error Close() override;
  NetAddr LocalAddr() const override { return local_; }
  transport::Profile Profile() const override;
  Result<Bytes> Read(const Context& ctx) override;
  NetAddr RemoteAddr() const override { return remote_; }
  Error SetReadDeadline(Deadline deadline) override;
  Error SetWriteDeadline(Deadline deadline) override;
  Error Write(const Context& ctx, ByteView message) override;

  gnutls_session_t TLSSession() const { return session_.get(); }
  // Keeps lease until the connection closes (a listener's count of its connections).
  // Only before the connection is shared.
  void HoldUntilClosed(std::shared_ptr<void> lease) { lease_ = std::move(lease); }

 private:
  TLSConn(OwnedSocket socket, Session session, Credentials creds, WakeFd read_wake,
          WakeFd write_wake);

  // Waits until the socket has events, the deadline of that direction or ctx ends,
  // or the connection closes; empty when the socket is ready.
  Error waitIO(const Context& ctx, WaitFor what, const WakeFd& wake, const Deadline& deadline);
  Result<size_t> receiveSome(const Context& ctx);
  Error sendFrame(const Context& ctx, ByteView frame);
  // After a failed receive: whether the system timed the connection out. The reader
  // or the writer, whichever was first, saw the system's error; a writer still in its
  // call says so once out of it.
  bool timedOut();
  Deadline readDeadline() const;
  Deadline writeDeadline() const;

  const OwnedSocket socket_;
  const Session session_;
  const Credentials creds_;  // kept for as long as the session uses them
  const WakeFd read_wake_;
  const WakeFd write_wake_;
  const NetAddr local_;
  const NetAddr remote_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> timed_out_{false};  // a call saw the system's time-out
  std::shared_ptr<void> lease_;  // dropped by the Close that closes

  mutable std::mutex deadline_mu_;
  Deadline read_deadline_;   // guarded by deadline_mu_
  Deadline write_deadline_;  // guarded by deadline_mu_

  Turn read_turn_;
  FrameReader pending_;  // held by the read turn

  Turn write_turn_;
  Error write_broken_;  // held by the write turn
};

}  // namespace brisdal::transport::tlsstream
