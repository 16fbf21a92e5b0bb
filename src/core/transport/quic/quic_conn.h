// The DatagramConn of the "quic-udp-443" profile: session messages as length-prefixed
// frames in the DATA frames of the HTTP/3 CONNECT stream, and (when negotiated) one
// message per HTTP/3 datagram on that stream.
//
// Reads keep partial frames in the connection, so a Read cut short by a deadline or a
// cancelled ctx loses nothing. Writes queue their frame whole and return; they wait
// only while kMaxUnacked bytes are already unacknowledged, and fail with the
// connection's failure once it has ended (the peer closed it, or the idle timeout).
// WriteDatagram fails with a DatagramTooLargeError (datagram_error.h) carrying the
// largest payload that fits now when the message and its prefix do not. The peer sends only as much as Read
// takes (plus the flow control windows): a slow reader holds a bounded buffer and
// makes the peer's writes wait.
//
// Close ends the request stream (FIN) after what was written and, when anything was,
// waits until the peer acknowledged it, at most kCloseFlushTimeout, then closes the
// connection; a peer that reads and then sees kEOF has every message written before
// the Close. A connection nothing was written to closes at once: a node turning a
// client away must not wait on a peer that never acknowledges.
//
// Errors: conn.h's kTimeout, kConnClosed, kEOF; ctx's error; "invalid frame length
// %d", "invalid datagram length %d"; DatagramTooLargeError; the connection's failure.
// Thread-safety: as conn.h. Ownership: shares the connection with its endpoint; a
// client connection owns its endpoint and stops it on Close.
#pragma once

#include <memory>

#include "core/transport/conn.h"
#include "core/transport/quic/endpoint.h"

namespace brisdal::transport::quic {

inline constexpr size_t kMaxUnacked = 8 << 20;
inline constexpr std::chrono::seconds kCloseFlushTimeout{2};

class QuicConn final : public DatagramConn {
 public:
  QuicConn(std::shared_ptr<Endpoint> endpoint, std::shared_ptr<Connection> conn,
           bool owns_endpoint, bool datagrams);
  ~QuicConn() override;

  Error Close() override;
  NetAddr LocalAddr() const override { return conn_->LocalAddr(); }
  transport::Profile Profile() const override { return transport::Profile(kProfileQUIC); }
  Result<Bytes> Read(const Context& ctx) override;
  NetAddr RemoteAddr() const override { return conn_->RemoteAddr(); }
  Error SetReadDeadline(Deadline deadline) override;
  Error SetWriteDeadline(Deadline deadline) override;
  Error Write(const Context& ctx, ByteView message) override;

  bool DatagramsEnabled() const override { return datagrams_; }
  Result<Bytes> ReadDatagram(const Context& ctx) override;
  Error WriteDatagram(const Context& ctx, ByteView datagram) override;
  // One lock and one wake of the I/O thread for the whole batch.
  Error ReadDatagrams(const Context& ctx, std::vector<Bytes>& batch) override;
  Error WriteDatagrams(const Context& ctx, std::span<const ByteView> datagrams,
                       size_t& written) override;

 private:
  // Waits on cv under lock until ready() holds (it runs under the lock, and may act
  // there), failing with kConnClosed once closed, the connection's failure, ctx's
  // error, or kTimeout at the deadline of that direction.
  template <class Ready>
  Error waitLocked(MutexLock& lock, std::condition_variable& cv, const Context& ctx,
                   const Deadline* deadline, Ready ready) REQUIRES(endpoint_->Mutex());
  // waitLocked with the lock taken here and ctx watched only when ready() does not hold
  // at once.
  template <class Ready>
  Error await(std::condition_variable& cv, const Context& ctx, const Deadline* deadline,
              Ready ready);
  // The datagram write of one message under the lock: true when it is done (queued,
  // refused as too large, or the connection has ended: see failed and max).
  bool queueDatagramLocked(ByteView datagram, Error& failed, size_t& max, bool& too_large);
  // Queues one datagram, waiting (the lock released meanwhile) while the queue is full.
  // It lets go of its caller's lock and takes it again, which the thread-safety analysis
  // cannot follow through a lock passed in: not analysed.
  Error writeDatagramLocked(MutexLock& lock, const Context& ctx, ByteView datagram)
      NO_THREAD_SAFETY_ANALYSIS;
  // True, with failed set to the connection's failure, once the connection has ended.
  bool deadLocked(Error& failed) const;

  const std::shared_ptr<Endpoint> endpoint_;
  const std::shared_ptr<Connection> conn_;
  const bool owns_endpoint_;
  const bool datagrams_;
  std::atomic<bool> closed_{false};
  Deadline read_deadline_ GUARDED_BY(endpoint_->Mutex());
  Deadline write_deadline_ GUARDED_BY(endpoint_->Mutex());
  bool wrote_ GUARDED_BY(endpoint_->Mutex()) = false;  // a message was queued
};

}  // namespace brisdal::transport::quic
