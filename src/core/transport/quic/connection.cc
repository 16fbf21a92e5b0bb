#include "core/transport/quic/connection.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>

#include "base/errorf.h"
#include "base/random.h"
#include "core/transport/conn.h"
#include "core/transport/quic/datagram_error.h"

namespace brisdal::transport::quic {
namespace {

constexpr size_t kCIDLength = 16;
constexpr uint64_t kStreamWindow = 8 << 20;
constexpr uint64_t kConnWindow = 16 << 20;
constexpr uint64_t kMaxDatagramFrame = 65535;
// Window credit the reader builds up before the I/O thread is woken to announce it:
// well below half the smallest window, where ngtcp2 decides to send an update, so a
// sender waiting on the window always hears of it.
constexpr uint64_t kCreditAnnounce = kStreamWindow / 8;
constexpr size_t kMaxVecs = 16;
constexpr size_t kSpareBuffers = 256;
// Packets written at once from which pacing spaces what follows (WritePacketsLocked).
constexpr size_t kPacedBurst = 4;

ngtcp2_cid randomCID() {
  ngtcp2_cid cid;
  cid.datalen = kCIDLength;
  FillRandom(cid.data, kCIDLength);
  return cid;
}

Connection* self(void* p) { return static_cast<Connection*>(p); }

ngtcp2_transport_params params(bool server, bool datagrams) {
  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = kStreamWindow;
  p.initial_max_stream_data_bidi_remote = kStreamWindow;
  p.initial_max_stream_data_uni = kStreamWindow;
  p.initial_max_data = kConnWindow;
  p.initial_max_streams_bidi = server ? 1 : 0;
  p.initial_max_streams_uni = 3;
  p.max_idle_timeout = (server ? std::chrono::nanoseconds(kIdleTimeout) : kClientIdleTimeout).count();
  p.max_datagram_frame_size = datagrams ? kMaxDatagramFrame : 0;
  return p;
}

ngtcp2_settings settings(std::chrono::nanoseconds handshake_timeout) {
  ngtcp2_settings s;
  ngtcp2_settings_default(&s);
  s.initial_ts = Now();
  s.handshake_timeout = static_cast<ngtcp2_duration>(handshake_timeout.count());
  s.max_window = 4 * kConnWindow;
  s.max_stream_window = 4 * kStreamWindow;
  return s;
}

// Bit 0x2 of a QUIC stream ID marks a unidirectional stream: 0 is the client's first bidirectional
// stream, 2 and 3 are the first unidirectional ones of client and server.
bool isBidi(int64_t id) { return (id & 0x2) == 0; }

Bytes takeSpare(std::vector<Bytes>& spare) {
  if (spare.empty()) return Bytes();
  Bytes b = std::move(spare.back());
  spare.pop_back();
  return b;
}

// A few hundred at most: the buffers of a rare burst are not all kept for ever.
void keepSpare(std::vector<Bytes>& spare, Bytes b) {
  if (spare.size() < kSpareBuffers) spare.push_back(std::move(b));
}

}  // namespace

// Connection IDs, reset tokens and ngtcp2's own needs, mostly on a client's I/O thread,
// which is new for every dial: GnuTLS's generator costs a fraction of a microsecond
// there, where OpenSSL's first sets up a generator for the thread (20 to 80 us, on the
// dial's path) and then asks the kernel for the process ID on every call. OpenSSL's
// generator, which does not fail once seeded, stands in should GnuTLS's ever fail.
void FillRandom(uint8_t* out, size_t len) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, out, len) < 0) {
    (void)RandomFill(std::span<uint8_t>(out, len));
  }
}

const Error kErrHandshakeTimeout = Error::New("quic: handshake timeout");
const Error kErrStatelessReset = Error::New("quic: stateless reset");

// Every timestamp handed to ngtcp2 has to come from this one clock, which never runs backwards;
// wall-clock time could jump and upset its timers.
ngtcp2_tstamp Now() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

Connection::Connection(ConnectionHost* host, bool server, const SocketAddress& local,
                       const SocketAddress& remote)
    : host_(host), server_(server), local_(local), remote_(remote) {
  // ref_ carries the object's own address into the TLS session (see setupTLS), so a Connection
  // must stay where it was constructed.
  ref_.get_conn = getConn;
  ref_.user_data = this;
}

// Runs before the members are destroyed, so the ngtcp2 connection goes before the TLS session it
// points to. conn_ is still null when creation failed early.
Connection::~Connection() {
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
}

ngtcp2_path PathOf(const SocketAddress& local, const SocketAddress& remote) {
  return {{const_cast<sockaddr*>(local.Get()), static_cast<ngtcp2_socklen>(local.Size)},
          {const_cast<sockaddr*>(remote.Get()), static_cast<ngtcp2_socklen>(remote.Size)},
          nullptr};
}

ngtcp2_path Connection::path() { return PathOf(local_, remote_); }

ngtcp2_callbacks Connection::callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.handshake_completed = onHandshakeCompleted;
  cb.recv_stream_data = onStreamData;
  cb.acked_stream_data_offset = onAcked;
  cb.recv_datagram = onDatagram;
  cb.rand = onRand;
  cb.get_new_connection_id = onNewConnectionID;
  cb.remove_connection_id = onRemoveConnectionID;
  cb.stream_close = onStreamClose;
  cb.recv_stateless_reset = onStatelessReset;
  return cb;
}

// Needs conn_ to exist already, since the last step ties the session to it. The caller has to drop
// the connection on an error, as the session may then be half configured.
Error Connection::setupTLS(bool server, const std::string& alpn) {
  gnutls_session_t s = tls_.get();
  const int rc = server ? ngtcp2_crypto_gnutls_configure_server_session(s)
                        : ngtcp2_crypto_gnutls_configure_client_session(s);
  if (rc != 0) return Error::New("quic: TLS session set-up failed");
  // QUIC forbids the TLS 1.3 middlebox compatibility mode.
  static const std::string priority =
      std::string(tlsstream::kPriorityTLS13) + ":%DISABLE_TLS13_COMPAT_MODE";
  if (int prc = gnutls_priority_set_direct(s, priority.c_str(), nullptr); prc < 0) {
    return tlsstream::GnuTLSError(prc);
  }
  // ngtcp2's GnuTLS helpers get only the session in their hooks and find the connection through
  // this pointer and getConn.
  gnutls_session_set_ptr(s, &ref_);
  const gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                             static_cast<unsigned>(alpn.size())};
  if (int arc = gnutls_alpn_set_protocols(s, &proto, 1, 0); arc < 0) {
    return tlsstream::GnuTLSError(arc);
  }
  ngtcp2_conn_set_tls_native_handle(conn_, s);
  return Error();
}

Result<std::shared_ptr<Connection>> Connection::NewClient(ConnectionHost* host,
                                                          const SocketAddress& local,
                                                          const SocketAddress& remote,
                                                          tlsstream::Session tls,
                                                          tlsstream::Credentials creds,
                                                          ClientStart start) {
  std::shared_ptr<Connection> c(new Connection(host, false, local, remote));
  c->tls_ = std::move(tls);
  c->creds_ = std::move(creds);
  c->start_ = std::move(start);
  const ngtcp2_cid dcid = randomCID();
  const ngtcp2_cid scid = randomCID();
  const ngtcp2_callbacks cb = callbacks(false);
  const ngtcp2_settings s = settings(kHandshakeTimeout);
  const ngtcp2_transport_params p = params(false, true);
  const ngtcp2_path path = c->path();
  if (int rc = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb,
                                      &s, &p, nullptr, c.get());
      rc != 0) {
    return Fail(Errorf("quic: %s", std::string(ngtcp2_strerror(rc))));
  }
  if (Error err = c->setupTLS(false, std::string(kALPN))) return Fail(err);
  ngtcp2_conn_set_keep_alive_timeout(c->conn_, kClientKeepAlive.count());
  c->ids_.push_back(scid);
  host->AddConnectionID(scid, c.get());
  return c;
}

Result<std::shared_ptr<Connection>> Connection::NewServer(ConnectionHost* host,
                                                          const ngtcp2_pkt_hd& hd,
                                                          const SocketAddress& local,
                                                          const SocketAddress& remote,
                                                          const tlsstream::Credentials& creds,
                                                          const ServerOptions& options,
                                                          const ngtcp2_cid* retry_odcid) {
  std::shared_ptr<Connection> c(new Connection(host, true, local, remote));
  c->creds_ = creds;
  c->options_ = options;
  c->request_ = H3RequestStream::Server(options.ConnectStatus);
  auto tls = tlsstream::NewSession(
      GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET | GNUTLS_NO_END_OF_EARLY_DATA, creds, "");
  if (!tls) return Fail(tls.error());
  c->tls_ = std::move(*tls);
  const ngtcp2_cid scid = randomCID();
  const ngtcp2_callbacks cb = callbacks(true);
  ngtcp2_settings s = settings(options.HandshakeTimeout);
  ngtcp2_transport_params p = params(true, options.Datagrams);
  p.original_dcid = hd.dcid;
  if (retry_odcid != nullptr) {
    p.original_dcid = *retry_odcid;
    p.retry_scid = hd.dcid;
    p.retry_scid_present = 1;
    s.token = hd.token;
  }
  p.stateless_reset_token_present = 1;
  host->FillResetToken(scid, p.stateless_reset_token);
  const ngtcp2_path path = c->path();
  if (int rc = ngtcp2_conn_server_new(&c->conn_, &hd.scid, &scid, &path, hd.version, &cb, &s, &p,
                                      nullptr, c.get());
      rc != 0) {
    return Fail(Errorf("quic: %s", std::string(ngtcp2_strerror(rc))));
  }
  if (Error err = c->setupTLS(true, options.ALPN)) return Fail(err);
  c->ids_.push_back(scid);
  c->ids_.push_back(hd.dcid);
  host->AddConnectionID(scid, c.get());
  host->AddConnectionID(hd.dcid, c.get());
  return c;
}

// conn_ is read at the time of the call, so ref_ can be set up in the constructor, before ngtcp2
// has created the connection.
ngtcp2_conn* Connection::getConn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<Connection*>(ref->user_data)->conn_;
}

void Connection::onRand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) {
  FillRandom(dest, len);
}

int Connection::onNewConnectionID(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len,
                                  void* p) {
  *cid = randomCID();
  cid->datalen = len;
  self(p)->host_->FillResetToken(*cid, token);
  self(p)->ids_.push_back(*cid);
  self(p)->host_->AddConnectionID(*cid, self(p));
  return 0;
}

int Connection::onRemoveConnectionID(ngtcp2_conn*, const ngtcp2_cid* cid, void* p) {
  self(p)->host_->RemoveConnectionID(*cid);
  return 0;
}

int Connection::onStatelessReset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* p) {
  self(p)->reset_received_ = true;
  return 0;
}

int Connection::onStreamClose(ngtcp2_conn*, uint32_t, int64_t id, uint64_t, void* p, void*) {
  // Only unidirectional streams are reported to control_; the end of the request stream reaches
  // request_ through the FIN flag in onStreamData.
  if (!isBidi(id)) self(p)->control_.Closed(id);
  return 0;
}

int Connection::onHandshakeCompleted(ngtcp2_conn*, void* p) {
  Connection* c = self(p);
  c->handshake_done_ = true;
  if (c->server_) {
    c->openControlStreamLocked();
  } else {
    c->startLocked();
  }
  return 0;
}

int Connection::onAcked(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* p,
                        void*) {
  Connection* c = self(p);
  if (id == c->request_.ID()) {
    c->notices_ |= kNoticeWritable;
    c->request_.Out().AckUpTo(offset + len);
  } else if (id == c->control_.ID()) {
    c->control_.Out().AckUpTo(offset + len);
  }
  return 0;
}

int Connection::onStreamData(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t,
                             const uint8_t* data, size_t len, void* p, void*) {
  Connection* c = self(p);
  const ByteView bytes(data, len);
  Error err;
  if (!isBidi(id)) {
    // Control and QPACK streams are consumed as they arrive.
    ngtcp2_conn_extend_max_stream_offset(conn, id, len);
    ngtcp2_conn_extend_max_offset(conn, len);
    err = c->control_.Receive(id, bytes);
  } else {
    err = c->request_.Receive(id, bytes, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
    c->notices_ |= kNoticeStream;
  }
  if (err) {
    c->CloseLocked("http3", err, H3CloseCode(err));
    return 0;
  }
  // The I/O thread writes after reading anyway: no wake needed.
  if (isBidi(id)) (void)c->creditRequestLocked();
  return 0;
}

// Returns true when enough credit has gathered to be worth waking the I/O thread. With the
// threshold at 1 MiB, a first release of 600 KiB gives false and a second one true, after which
// the count starts again from 0.
bool Connection::creditRequestLocked() {
  const uint64_t credit = request_.TakeCredit();
  if (credit == 0) return false;
  // Request data counts against the stream's window and the connection's, so both are extended by
  // the same amount. This changes only ngtcp2's state; the peer hears of it with a later packet.
  ngtcp2_conn_extend_max_stream_offset(conn_, request_.ID(), credit);
  ngtcp2_conn_extend_max_offset(conn_, credit);
  credit_unannounced_ += credit;
  if (credit_unannounced_ < kCreditAnnounce) return false;
  credit_unannounced_ = 0;
  return true;
}

int Connection::onDatagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t len, void* p) {
  Connection* c = self(p);
  // Only datagrams of our request stream, and only after we allowed them; not one
  // message long: dropped, as a datagram may be.
  const auto message = c->request_.DatagramMessage(ByteView(data, len));
  if (!message || c->datagrams_in_.size() >= kIncomingDatagramQueue ||
      message->size() > kIncomingDatagramBytes - c->datagrams_in_bytes_) {
    return 0;
  }
  Bytes& d = c->datagrams_in_.emplace_back(takeSpare(c->spare_in_));
  d.assign(message->begin(), message->end());
  c->datagrams_in_bytes_ += d.size();
  c->notices_ |= kNoticeDatagram;
  return 0;
}

// Does nothing when the stream is already open. A failure is left in failure_ rather than
// returned, which is why openRequestLocked looks there afterwards.
void Connection::openControlStreamLocked() {
  if (control_.IsOpen()) return;
  int64_t id = -1;
  if (ngtcp2_conn_open_uni_stream(conn_, &id, nullptr) != 0) {
    failLocked(Error::New("http3: cannot open control stream"));
    return;
  }
  // A client always offers datagrams, a server only if its options say so; DatagramsLocked and the
  // transport parameters follow the same rule.
  control_.Open(id, !server_ || options_.Datagrams);
}

// The check needs the finished TLS session and comes before the request stream is opened, so a
// peer that fails it never sees the request. Its reason text goes to the peer in the close, while
// start_error_ keeps the error itself.
void Connection::startLocked() {
  std::string reason;
  Error err = start_.Check(tls_.get(), reason);
  if (!err) {
    reason = "open request stream";
    if (Error opened = openRequestLocked()) err = Errorf("http3 open stream: %w", opened);
  }
  if (!err) return;
  start_error_ = err;
  CloseLocked(reason, err);
}

// The control stream comes first, so that writeStreamLocked has our settings to send ahead of the
// request.
Error Connection::openRequestLocked() {
  openControlStreamLocked();
  if (failure_) return failure_;
  int64_t id = -1;
  if (int rc = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr); rc != 0) {
    return Error::New(ngtcp2_strerror(rc));
  }
  return request_.Open(id, start_.Authority);
}

// Datagrams need consent at three points: our own side, the peer's QUIC transport parameter and
// its HTTP/3 settings. The parameters are null until the peer's have arrived, which counts as no.
bool Connection::DatagramsLocked() const {
  const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_);
  const bool local = !server_ || options_.Datagrams;
  return local && remote != nullptr && remote->max_datagram_frame_size > 0 &&
         control_.PeerDatagrams();
}

// Gives 0 while the peer's transport parameters are unknown. The length of the peer's connection
// ID matters because it is part of each packet's header.
size_t Connection::MaxDatagramPayloadLocked() {
  const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_);
  if (remote == nullptr) return 0;
  return MaxDatagramPayload(MaxUDPPayloadLocked(), ngtcp2_conn_get_dcid(conn_)->datalen,
                            remote->max_datagram_frame_size);
}

// The ceiling is never set below kMinUDPPayload, whatever the caller asks for.
void Connection::SetPathCeilingLocked(size_t max_udp_payload) {
  path_ceiling_ = std::max(max_udp_payload, kMinUDPPayload);
  host_->MarkDue(this);  // what is queued goes out in packets of the new size
}

size_t Connection::MaxUDPPayloadLocked() {
  return std::min(ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_), path_ceiling_);
}

// Sends nothing itself: the bytes wait in request_ until WritePacketsLocked runs for this
// connection.
void Connection::QueueMessageLocked(ByteView message) {
  request_.QueueMessage(message);
  host_->MarkDue(this);
}

Result<std::optional<Bytes>> Connection::NextMessageLocked() {
  auto next = request_.NextMessage();
  // A message taken out frees window. The host is woken only when creditRequestLocked says an
  // announcement is worthwhile, which spares a wake-up for each small message.
  if (next && *next && creditRequestLocked()) {
    host_->MarkDue(this);
    host_->Wake();
  }
  return next;
}

void Connection::ShutdownWriteLocked() {
  request_.Shutdown();
  host_->MarkDue(this);
}

bool Connection::QueueDatagramLocked(ByteView message) {
  if (datagrams_out_.size() >= kDatagramQueue) {
    datagrams_full_ = true;
    return false;
  }
  request_.Datagram(message, datagrams_out_.emplace_back(takeSpare(spare_out_)));
  host_->MarkDue(this);
  return true;
}

std::optional<Bytes> Connection::NextDatagramLocked() {
  if (datagrams_in_.empty()) return std::nullopt;
  Bytes d = std::move(datagrams_in_.front());
  datagrams_in_.pop_front();
  datagrams_in_bytes_ -= d.size();
  return d;
}

void Connection::TakeDatagramsLocked(std::vector<Bytes>& out) {
  for (Bytes& b : out) keepSpare(spare_in_, std::move(b));
  out.clear();
  for (Bytes& d : datagrams_in_) out.push_back(std::move(d));
  datagrams_in_.clear();
  datagrams_in_bytes_ = 0;
}

void Connection::CloseLocked(const std::string& reason, Error failure, uint64_t code) {
  if (failure_) return;
  failure_ = std::move(failure);
  close_pending_ = true;
  close_reason_ = reason;
  close_code_ = code;
  host_->MarkDue(this);
  NotifyAll();
}

void Connection::failLocked(Error err) {
  if (!failure_) failure_ = std::move(err);
  close_pending_ = false;
  NotifyAll();
}

void Connection::Notify(uint8_t what) {
  if (what & kNoticeStream) stream_readable_.notify_all();
  if (what & kNoticeDatagram) datagram_readable_.notify_all();
  if (what & kNoticeWritable) writable_.notify_all();
}

void Connection::NotifyAll() { Notify(kNoticeAll); }

void Connection::datagramLeftLocked() {
  keepSpare(spare_out_, std::move(datagrams_out_.front()));
  datagrams_out_.pop_front();
  if (std::exchange(datagrams_full_, false)) notices_ |= kNoticeWritable;
}

Error Connection::ngtcp2Failure(int rc) const {
  if (rc == NGTCP2_ERR_DRAINING && reset_received_) return kErrStatelessReset;
  if (rc == NGTCP2_ERR_DRAINING || rc == NGTCP2_ERR_CLOSING) return kEOF;
  if (rc == NGTCP2_ERR_IDLE_CLOSE) return Error::New("quic: idle timeout");
  if (rc == NGTCP2_ERR_HANDSHAKE_TIMEOUT) return kErrHandshakeTimeout;
  if (!server_ && gnutls_session_get_verify_cert_status(tls_.get()) != 0) {
    return tlsstream::HandshakeError(tls_.get(), GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR);
  }
  return Errorf("quic: %s", std::string(ngtcp2_strerror(rc)));
}

// The callbacks run inside ngtcp2_conn_read_pkt, so streams, datagrams and even failure_ may have
// changed when it returns 0.
void Connection::ReadPacketLocked(const ngtcp2_path& path, ByteView packet, Tstamp now) {
  if (failure_) return;
  const ngtcp2_pkt_info pi{};
  const int rc = ngtcp2_conn_read_pkt(conn_, &path, &pi, packet.data(), packet.size(), now);
  if (rc == 0) return;
  if (rc == NGTCP2_ERR_DRAINING || rc == NGTCP2_ERR_CLOSING || rc == NGTCP2_ERR_DROP_CONN) {
    failLocked(ngtcp2Failure(rc));
    return;
  }
  // Any other failure is fatal: tell the peer why, then end.
  failLocked(ngtcp2Failure(rc));
  // Has to follow failLocked, which clears this flag.
  close_pending_ = true;
  close_reason_.clear();
}

// Still runs while a close is pending. A timeout ends the connection silently through failLocked,
// which matches QUIC's idle timeout: no close packet is sent for it.
void Connection::HandleExpiryLocked(Tstamp now) {
  if (failure_ && !close_pending_) return;
  const int rc = ngtcp2_conn_handle_expiry(conn_, now);
  if (rc != 0) failLocked(ngtcp2Failure(rc));
}

// A pending close is due at once, a failed connection without one never again (UINT64_MAX);
// otherwise ngtcp2's next timer decides.
Connection::Tstamp Connection::ExpiryLocked() const {
  if (failure_) return close_pending_ ? Now() : UINT64_MAX;
  return ngtcp2_conn_get_expiry(conn_);
}

void Connection::sendCloseLocked(Tstamp now) {
  // Cleared before anything can return, so the close is attempted once and ExpiryLocked stops
  // reporting the connection as due.
  close_pending_ = false;
  if (ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) return;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, close_code_, reinterpret_cast<const uint8_t*>(close_reason_.data()),
      close_reason_.size());
  std::array<uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf.data(),
                                                            buf.size(), &ccerr, now);
  if (n > 0) host_->SendPacket(ps.path, ByteView(buf.data(), static_cast<size_t>(n)));
}

// Writes one packet: datagrams first (they are the latency-sensitive traffic), then
// stream data, then whatever QUIC itself needs. False when nothing more can go now.
bool Connection::writeOneLocked(Tstamp now, uint8_t* buf, size_t size) {
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  for (;;) {
    ngtcp2_ssize n = 0;
    dropUnfitDatagramsLocked();
    if (!datagrams_out_.empty() && handshake_done_ && DatagramsLocked()) {
      int accepted = 0;
      const ngtcp2_vec v{datagrams_out_.front().data(), datagrams_out_.front().size()};
      n = ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, buf, size, &accepted,
                                      NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &v, 1, now);
      if (accepted) datagramLeftLocked();
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n < 0 && n != NGTCP2_ERR_INVALID_ARGUMENT) {
        failLocked(ngtcp2Failure(static_cast<int>(n)));
        return false;
      }
      // Too large for the peer's limit: the size check should have stopped it.
      if (n == NGTCP2_ERR_INVALID_ARGUMENT) {
        datagramLeftLocked();
        ++datagrams_dropped_;
        continue;
      }
      if (n > 0) {
        host_->SendPacket(ps.path, ByteView(buf, static_cast<size_t>(n)));
        return true;
      }
    }
    n = writeStreamLocked(&ps.path, &pi, buf, size, now);
    if (n == NGTCP2_ERR_WRITE_MORE) continue;
    if (n < 0) {
      failLocked(ngtcp2Failure(static_cast<int>(n)));
      return false;
    }
    if (n == 0) return false;
    host_->SendPacket(ps.path, ByteView(buf, static_cast<size_t>(n)));
    return true;
  }
}

// A datagram queued while the path allowed it may no longer fit (the path's size
// shrank): at the head of the queue it would hold back every later one.
void Connection::dropUnfitDatagramsLocked() {
  if (datagrams_out_.empty() || !handshake_done_) return;
  const size_t max = MaxDatagramPayloadLocked();
  while (!datagrams_out_.empty() && datagrams_out_.front().size() > max) {
    datagramLeftLocked();
    ++datagrams_dropped_;
  }
}

ngtcp2_ssize Connection::writeStreamLocked(ngtcp2_path* path, ngtcp2_pkt_info* pi, uint8_t* buf,
                                           size_t size, Tstamp now) {
  const bool fin_due = request_.FinDue();
  SendBuffer* control = &control_.Out();
  SendBuffer* request = &request_.Out();
  SendBuffer* stream = control->HasUnsent()                   ? control
                       : request->HasUnsent() || fin_due ? request
                                                              : nullptr;
  const int64_t id = stream == control ? control_.ID() : stream ? request_.ID() : -1;
  std::array<ngtcp2_vec, kMaxVecs> vecs;
  const size_t count = stream ? stream->Unsent(vecs.data(), vecs.size()) : 0;
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += vecs[i].len;
  // The FIN goes with the last of the data, or alone once that is out.
  const bool fin = stream == request && fin_due && total == request->UnsentBytes();
  const uint32_t flags = (stream ? NGTCP2_WRITE_STREAM_FLAG_MORE : 0) |
                         (fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
  ngtcp2_ssize accepted = -1;
  ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, path, pi, buf, size, &accepted, flags, id,
                                             vecs.data(), count, now);
  if (accepted > 0) stream->MarkSent(static_cast<size_t>(accepted));
  if (fin && accepted >= 0 && static_cast<size_t>(accepted) == total) {
    request_.FinSent();
    notices_ |= kNoticeWritable;
  }
  if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR) {
    // Flow control holds this stream back; finish the packet without it.
    n = ngtcp2_conn_write_pkt(conn_, path, pi, buf, size, now);
  }
  return n;
}

bool Connection::unsentLocked() const {
  return !datagrams_out_.empty() || request_.Out().HasUnsent() || request_.FinDue() ||
         control_.Out().HasUnsent();
}

void Connection::WritePacketsLocked(Tstamp now) {
  if (close_pending_) {
    sendCloseLocked(now);
    notices_ |= kNoticeAll;
    return;
  }
  if (failure_) return;
  std::array<uint8_t, NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE> buf;
  // Room for the largest packet, not the path's current size: path MTU probes are
  // larger than that, and ngtcp2 keeps every other packet within the path's size. The
  // kernel's path MTU caps both: ngtcp2 builds no packet beyond the buffer (a probe
  // that does not fit is not sent), and retransmits what a packet too large for the
  // path carried in packets that fit.
  const size_t size = std::min(
      {buf.size(), ngtcp2_conn_get_max_tx_udp_payload_size(conn_), path_ceiling_});
  size_t written = 0;
  while (host_->SendRoom()) {
    if (!writeOneLocked(now, buf.data(), size)) break;
    ++written;
  }
  // The batch is full: what is left goes in the next pass, after the sends.
  if (!host_->SendRoom()) host_->MarkDue(this);
  // Pacing only after the handshake: during it the initial RTT estimate would hold
  // the client's Finished back. And not after a few packets with nothing more queued
  // (a ping, an acknowledgement): the time it sets for the next packet is part of the
  // connection's expiry, and would wake the endpoint's I/O thread after every such
  // send for nothing. A burst is paced, so that the next one does not follow it at
  // once.
  if (handshake_done_ && (unsentLocked() || written >= kPacedBurst)) {
    ngtcp2_conn_update_pkt_tx_time(conn_, now);
  }
  const int status = request_.Status();
  if (server_ && !ready_ && control_.PeerSettings() && status != 0 && !failure_) {
    ready_ = true;
    if (status >= 200 && status < 300) host_->ConnectionReady(this);
  }
}

}  // namespace brisdal::transport::quic
