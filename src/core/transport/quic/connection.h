// One QUIC connection with the HTTP/3 CONNECT stream on top, as the I/O thread and
// the connection's users see it. This unit is the QUIC part: ngtcp2 and its callbacks,
// GnuTLS for the handshake, packets in and out, timers and the close. HTTP/3 lives in
// its own units: the control streams and SETTINGS of both sides
// (h3_control_streams.h) and the CONNECT request stream of either role
// (h3_request_stream.h); this one routes stream data, acknowledgements and flow control
// between them and QUIC.
//
// HTTP/3 here is exactly what the transport needs: each side opens a control stream
// whose SETTINGS carry SETTINGS_H3_DATAGRAM = 1; the client opens one request stream
// with a classic CONNECT (":method" and ":authority"), the server answers with a
// ":status"; after that the request stream's DATA frames carry the length-prefixed
// session messages, and HTTP/3 datagrams on the request stream carry one message
// each. Neither side sends a datagram before the peer's SETTINGS allowed it.
//
// Every member ending in Locked must be called with the endpoint's mutex held (it
// guards all of a connection's state); the I/O thread drives packets and timers, user
// threads queue data and wait. The connection never sends from a user thread: it asks
// the endpoint to wake its I/O thread. Users wait on one of three condition variables,
// so that each is woken only for what it waits for: StreamReadable (request stream
// data or its FIN arrived), DatagramReadable (a datagram arrived) and Writable (stream
// data was acknowledged, a full datagram queue made room, the FIN went out). A pass of
// the I/O thread gathers what changed as notices (TakeNoticesLocked), and the endpoint
// wakes each variable at most once per pass, after it released the lock (Notify);
// failures, closes and deadlines wake all three at once. Waking waiters on every pass
// cost a dial several useless thread switches, and a datagram reader woken for stream
// acknowledgements a fifth of a core.
//
// Errors: Failure() holds why the connection ended: the dial's handshake error, "EOF"
// (kEOF) when the peer closed it, "quic: stateless reset" (kErrStatelessReset), "quic:
// idle timeout", or ngtcp2's text.
// Ownership: the endpoint holds connections by shared pointer; the connection owns
// its ngtcp2 object and TLS session.
#pragma once

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/transport/conn.h"
#include "core/transport/no_answer_limit.h"
#include "core/transport/quic/h3_control_streams.h"
#include "core/transport/quic/h3_request_stream.h"
#include "core/transport/socket_addr.h"
#include "core/transport/tls/tls_config.h"

namespace brisdal::transport::quic {

inline constexpr std::string_view kALPN = "h3";
// The idle timeout a server announces; a client announces kNoAnswerLimit, so that an
// unanswered path ends its connection within that, and sends a PING whenever it has
// been quiet for a fifth of it, so that a healthy idle connection never times out.
inline constexpr std::chrono::seconds kIdleTimeout{60};
inline constexpr std::chrono::nanoseconds kClientIdleTimeout{kNoAnswerLimit};
inline constexpr std::chrono::nanoseconds kClientKeepAlive{kClientIdleTimeout / 5};
inline constexpr std::chrono::seconds kHandshakeTimeout{10};
// Datagrams queued to send, per connection.
inline constexpr size_t kDatagramQueue = 1024;
// Datagrams arrived and not yet taken by the reader, per connection: bounded in count
// and in bytes. A read loop falls behind its I/O thread in bursts (a write into the
// tunnel device runs the host's whole TCP input for a super-packet); a drop here costs
// the tunnel's TCP a retransmission, and 1,024 datagrams were overrun by four streams.
inline constexpr size_t kIncomingDatagramQueue = 8192;
inline constexpr size_t kIncomingDatagramBytes = size_t{8} << 20;
// The smallest UDP payload every QUIC path must carry (RFC 9000 section 14).
inline constexpr size_t kMinUDPPayload = 1200;

// A handshake that did not complete within kHandshakeTimeout: the peer never answered.
extern const Error kErrHandshakeTimeout;  // "quic: handshake timeout"
// The peer answered with a valid stateless reset: it no longer knows the connection
// (a restarted node).
extern const Error kErrStatelessReset;  // "quic: stateless reset"

class Connection;

// What the endpoint does for its connections.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;
  virtual void SendPacket(const ngtcp2_path& path, ByteView packet) = 0;
  // False once the pass holds enough to send: the connection stops writing and is
  // served again in the next pass.
  virtual bool SendRoom() const = 0;
  // The connection has something to send that its timer does not know of (a user
  // queued data or closed it, a window update): the next pass serves it. Under the
  // endpoint's mutex; the caller wakes the I/O thread when it is not on it.
  virtual void MarkDue(Connection* conn) = 0;
  // Asks the I/O thread for a pass.
  virtual void Wake() const = 0;
  virtual void AddConnectionID(const ngtcp2_cid& cid, Connection* conn) = 0;
  // The stateless-reset token announced with one of our connection IDs: a server
  // derives it from its static secret (stateless_reset.h), a client draws it at random.
  virtual void FillResetToken(const ngtcp2_cid& cid, uint8_t* token) const = 0;
  virtual void RemoveConnectionID(const ngtcp2_cid& cid) = 0;
  // A server connection whose CONNECT was accepted.
  virtual void ConnectionReady(Connection* conn) = 0;
};

// What a client does the moment its handshake completes, on the I/O thread, so that
// the CONNECT leaves with the client's Finished: Check looks at the peer (ALPN, ECH,
// pin) and on failure names the close reason; then the control and request streams
// open and the CONNECT to Authority is queued.
struct ClientStart {
  std::string Authority;
  std::function<Error(gnutls_session_t tls, std::string& close_reason)> Check;
};

// How a server connection answers (the node's choices).
// The path from local to remote as ngtcp2 takes it; it points into both addresses.
ngtcp2_path PathOf(const SocketAddress& local, const SocketAddress& remote);

struct ServerOptions {
  bool Datagrams = true;
  int ConnectStatus = 200;
  std::string ALPN = std::string(kALPN);
  // The listener sets it from its ListenLimits.
  std::chrono::nanoseconds HandshakeTimeout = kHandshakeTimeout;
};

class Connection {
 public:
  using Tstamp = ngtcp2_tstamp;

  static Result<std::shared_ptr<Connection>> NewClient(ConnectionHost* host,
                                                       const SocketAddress& local,
                                                       const SocketAddress& remote,
                                                       tlsstream::Session tls,
                                                       tlsstream::Credentials creds,
                                                       ClientStart start);
  // From a client's first Initial packet (already checked by ngtcp2_accept). After a
  // Retry, retry_odcid is the connection ID of the client's Initial before it (taken
  // from the token the Initial carries, which was checked), else null.
  static Result<std::shared_ptr<Connection>> NewServer(ConnectionHost* host,
                                                       const ngtcp2_pkt_hd& hd,
                                                       const SocketAddress& local,
                                                       const SocketAddress& remote,
                                                       const tlsstream::Credentials& creds,
                                                       const ServerOptions& options,
                                                       const ngtcp2_cid* retry_odcid);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // --- I/O thread ---
  void ReadPacketLocked(const ngtcp2_path& path, ByteView packet, Tstamp now);
  void HandleExpiryLocked(Tstamp now);
  void WritePacketsLocked(Tstamp now);
  Tstamp ExpiryLocked() const;
  // Ended and has nothing more to send: the endpoint may drop it.
  bool FinishedLocked() const { return failure_ && !close_pending_; }
  // Every connection ID it is known by, for the endpoint to forget.
  const std::vector<ngtcp2_cid>& IDsLocked() const { return ids_; }

  // What changed for the users in this pass (kNotice... bits), cleared.
  uint8_t TakeNoticesLocked() { return std::exchange(notices_, 0); }
  // Wakes the waiters of the notices in what; no lock needed.
  void Notify(uint8_t what);

  // --- users ---
  std::condition_variable& StreamReadable() { return stream_readable_; }
  std::condition_variable& DatagramReadable() { return datagram_readable_; }
  std::condition_variable& Writable() { return writable_; }
  // Wakes every waiter (a deadline moved, the user closed, a context ended).
  void NotifyAll();
  const Error& FailureLocked() const { return failure_; }
  bool HandshakeDoneLocked() const { return handshake_done_; }
  gnutls_session_t TLSLocked() const { return tls_.get(); }
  // Client: why the start failed after the handshake (its check's error, or "http3
  // open stream: %w"); the connection is then closed with the reason the start named.
  const Error& StartErrorLocked() const { return start_error_; }
  // Client: the response's status once it arrived (0 before).
  int ResponseStatusLocked() const { return request_.Status(); }
  // The peer's SETTINGS arrived.
  bool PeerSettingsLocked() const { return control_.PeerSettings(); }
  // QUIC datagrams negotiated both ways and allowed by the peer's SETTINGS.
  bool DatagramsLocked() const;
  // Largest DATAGRAM payload that fits now (datagram_error.h).
  size_t MaxDatagramPayloadLocked();
  // The largest UDP payload the kernel lets leave on this path (its path MTU less the
  // IP and UDP headers), as the endpoint last learned it: every packet built from now
  // on fits it, stream and datagram alike. Never below QUIC's minimum of 1,200 bytes
  // (a router's claim of less is ignored, as RFC 9000 section 14.2.1 asks: on a path
  // that really carries less, packets are lost and the connection ends as on any
  // broken path, at the latest at the idle timeout). It follows the kernel both ways,
  // but never lets packets grow beyond what ngtcp2's own path MTU discovery confirmed.
  void SetPathCeilingLocked(size_t max_udp_payload);
  // The largest UDP payload a packet may have now.
  size_t MaxUDPPayloadLocked();

  // Queues one message as a stream frame; the caller has checked the length.
  void QueueMessageLocked(ByteView message);
  size_t UnackedLocked() const { return request_.Out().Held(); }
  // The next message, if a whole one arrived; an invalid frame fails, and so does
  // (with kEOF) a request stream the peer finished. Taking a message opens the flow
  // control windows by its size: the peer sends no more than the reader takes.
  Result<std::optional<Bytes>> NextMessageLocked();
  // Ends the request stream after what is queued (the sending side's FIN).
  void ShutdownWriteLocked();
  // Everything queued, FIN included, went out and the data was acknowledged.
  bool FlushedLocked() const { return request_.Flushed(); }
  // Queues one datagram (prefix added here); false when the queue is full.
  bool QueueDatagramLocked(ByteView message);
  std::optional<Bytes> NextDatagramLocked();
  // Moves every datagram that arrived into out, in order; the buffers out held before
  // are kept for datagrams to come.
  void TakeDatagramsLocked(std::vector<Bytes>& out);
  // Queued datagrams dropped because they no longer fitted the path.
  uint64_t DroppedDatagramsLocked() const { return datagrams_dropped_; }
  // Closes with the application error code and reason; the I/O thread sends it.
  void CloseLocked(const std::string& reason, Error failure, uint64_t code = 0);

  NetAddr LocalAddr() const { return {"udp", local_.String()}; }
  NetAddr RemoteAddr() const { return {"udp", remote_.String()}; }
  const SocketAddress& Remote() const { return remote_; }

 private:
  Connection(ConnectionHost* host, bool server, const SocketAddress& local,
             const SocketAddress& remote);

  static ngtcp2_callbacks callbacks(bool server);
  static ngtcp2_conn* getConn(ngtcp2_crypto_conn_ref* ref);
  static int onHandshakeCompleted(ngtcp2_conn*, void* self);
  static int onStreamData(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t offset,
                          const uint8_t* data, size_t len, void* self, void*);
  static int onAcked(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* self, void*);
  static int onDatagram(ngtcp2_conn*, uint32_t flags, const uint8_t* data, size_t len,
                        void* self);
  static int onNewConnectionID(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len,
                               void* self);
  static int onRemoveConnectionID(ngtcp2_conn*, const ngtcp2_cid* cid, void* self);
  static int onStatelessReset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* self);
  static int onStreamClose(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t app_error_code,
                           void* self, void*);
  static void onRand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*);

  Error setupTLS(bool server, const std::string& alpn);
  ngtcp2_path path();
  // Extends the request stream's and the connection's windows by what was consumed
  // since the last call; true when enough built up that the peer should hear of it.
  bool creditRequestLocked();
  void openControlStreamLocked();
  // Client: the checks, then the control and request streams with the CONNECT.
  void startLocked();
  Error openRequestLocked();
  bool writeOneLocked(Tstamp now, uint8_t* buf, size_t size);
  // Something is queued that has not gone out yet.
  bool unsentLocked() const;
  void dropUnfitDatagramsLocked();
  // The head of the outgoing datagram queue went (sent or dropped).
  void datagramLeftLocked();
  // Writes stream data (or only QUIC's own frames) into one packet; see writeOneLocked.
  ngtcp2_ssize writeStreamLocked(ngtcp2_path* path, ngtcp2_pkt_info* pi, uint8_t* buf,
                                 size_t size, Tstamp now);
  void sendCloseLocked(Tstamp now);
  void failLocked(Error err);
  Error ngtcp2Failure(int rc) const;

  ConnectionHost* const host_;
  const bool server_;
  SocketAddress local_;
  SocketAddress remote_;
  ngtcp2_conn* conn_ = nullptr;
  ngtcp2_crypto_conn_ref ref_{};
  tlsstream::Session tls_;
  tlsstream::Credentials creds_;
  ServerOptions options_;
  ClientStart start_;
  Error start_error_;
  std::vector<ngtcp2_cid> ids_;
  std::condition_variable stream_readable_;
  std::condition_variable datagram_readable_;
  std::condition_variable writable_;
  uint8_t notices_ = 0;  // for the end of this pass
  bool datagrams_full_ = false;  // a writer found the outgoing queue full

  bool handshake_done_ = false;
  bool reset_received_ = false;  // a valid stateless reset ended it
  Error failure_;
  bool close_pending_ = false;
  std::string close_reason_;
  uint64_t close_code_ = 0;

  H3ControlStreams control_;
  H3RequestStream request_ = H3RequestStream::Client();  // a server's is set by NewServer
  uint64_t credit_unannounced_ = 0;  // window credit given back but not yet announced
  bool ready_ = false;

  size_t path_ceiling_ = SIZE_MAX;  // SetPathCeilingLocked

  std::deque<Bytes> datagrams_in_;
  size_t datagrams_in_bytes_ = 0;  // the payload bytes of datagrams_in_
  std::deque<Bytes> datagrams_out_;
  // Buffers of datagrams gone, for the next ones: no allocation per datagram.
  std::vector<Bytes> spare_in_;
  std::vector<Bytes> spare_out_;
  uint64_t datagrams_dropped_ = 0;
};

// Notice bits: whom a pass's changes concern.
inline constexpr uint8_t kNoticeStream = 1;
inline constexpr uint8_t kNoticeDatagram = 2;
inline constexpr uint8_t kNoticeWritable = 4;
inline constexpr uint8_t kNoticeAll = kNoticeStream | kNoticeDatagram | kNoticeWritable;

// Unpredictable bytes for connection IDs, reset tokens and ngtcp2's own needs.
void FillRandom(uint8_t* out, size_t len);

// Nanoseconds of the steady clock, ngtcp2's time.
ngtcp2_tstamp Now();

}  // namespace brisdal::transport::quic
