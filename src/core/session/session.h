// Session: one end of a hux session over one transport connection. The same type
// serves both roles: the client (Config::IsClient set) and the node.
//
// Client order: New -> Connect -> RunHandshake -> OnControl -> Transcript -> SendAuth
// -> WaitEstablished -> ReadLoop (with OnData, keepalive and pumps) -> Close.
// Node order: New -> Connect -> RunHandshake -> ReadLoop, answering AUTH from the
// control callback with HandleAuthOK (or SendControl AUTH_FAIL and Close), then
// SendControl TYPECONFIG.
//
// After the handshake every message travels as a sealed wire record: DATA as a
// datagram when the connection offers them (unless ForceStreamData), everything else
// on the stream, except that a PONG goes back the way its PING came.
//
// With LivenessTimeout set, a read loop in ESTABLISHED or REKEYING keeps a watchdog
// (liveness.h): while records go out and nothing authenticated comes back it probes
// with a PING the way DATA goes, and once the peer has not answered for the bound it
// ends the loop with "session: no answer from node in 10s" (kNoAnswer), which the
// owner treats as any other loss of the session. Either side rekeys after a time, a record count or a byte count,
// but no sooner than Config::RekeyFloor after the last rekey; records of the previous
// epoch still open for a grace period.
//
// Errors: the fixed values of core/session/errors.h and the record layer's kinds
// (aead authentication failed, replay detected, frame errors), wrapped with their
// causes; the transport's errors as they come. A read loop ends at the first record
// that fails any check (except a stale datagram, see StaleDatagramDrops), and at a
// message the peer's role never sends (a node takes no AUTH_OK, AUTH_FAIL or
// TYPECONFIG, a client no AUTH): "unexpected message".
//
// Thread-safety: every public member may be called from any thread. Senders may run
// on many threads at once; one read loop runs at a time (a ReadLoop waits for the
// one before it, the authentication reader included), and all record processing,
// callbacks included, happens on its thread; only the sealing of a large batch and the
// opening of a burst of datagrams are shared with the worker pool's helpers
// (Config::CryptoWorkers), and both wait for them. One lock guards every field;
// no transport call and no callback runs with it held, except that Close closes the
// transport under it. Callbacks may call any send operation, and Close.
//
// Ownership: a session is shared (std::shared_ptr). It owns every task it starts (the
// authentication reader, PONG, REKEY and REKEY_ACK senders, rekey watchdogs, liveness
// probes; a read loop's liveness watchdog is joined before the loop returns); Close
// joins them (the destructor, when Close ran on one of them). Close closes the
// connection; the destructor closes the session if its owner did not.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "core/control/message_type.h"
#include "core/keys/aead.h"
#include "core/keys/ephemeral.h"
#include "core/keys/session_keys.h"
#include "core/packet/handshake.h"
#include "core/packet/wire_record.h"
#include "core/replay/window.h"
#include "core/session/config.h"
#include "core/session/liveness.h"
#include "core/session/state.h"
#include "core/transport/conn.h"
#include "core/transport/task_group.h"
#include "core/transport/turn.h"

namespace brisdal::session {

// Receives each DATA payload; the bytes are valid only during the call.
using DataHandler = std::function<Error(ByteView payload)>;
// Called on the read loop's thread once it has handed over every DATA that arrived and
// is about to wait for more: the moment to send what the data handler gathered. An
// error ends the read loop, as the data handler's does.
using DrainedHandler = std::function<Error()>;
// Sees every control message the peer's role may send before the session's own
// handling; an error skips that handling and ends the read loop. The bytes are valid
// only during the call.
using ControlHandler = std::function<Error(control::MessageType type, ByteView payload)>;

// Called for a datagram of SendDataBatch that the transport refused (index into the
// payloads, the transport's error): true skips it and sends the rest, false ends the
// batch with that error.
using RefusedHandler = std::function<bool(size_t index, const Error& err)>;

// The buffers SendDataBatch builds its records in, kept by the caller from one batch to
// the next so that sending allocates nothing. Contents are the session's.
struct SendScratch {
  Bytes buffer;
  std::vector<size_t> ends;
  std::vector<std::span<uint8_t>> records;
  std::vector<ByteView> views;
};

// Counters read together; they run for the session's whole life, across rekeys.
struct Stats {
  uint64_t SentPackets = 0;
  uint64_t SentBytes = 0;
  uint64_t RecvPackets = 0;
  uint64_t RecvBytes = 0;
  uint32_t Epoch = 0;
  session::State State = session::State::kNew;
};

class Session {
 public:
  using Clock = Context::Clock;

  // A session in NEW. A ReplayWindow of 0 becomes 1024; a padding policy that is not
  // entirely empty and fails Validate is replaced by DefaultPaddingPolicy. Never fails.
  static std::shared_ptr<Session> New(Config cfg);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Attaches the transport. Outside NEW: "%w: connect from %s".
  Error Connect(const Context& ctx, std::shared_ptr<transport::Conn> conn);

  // Runs the client or node handshake within HandshakeTimeout and ends in
  // AUTHENTICATING. Outside TRANSPORT_CONNECTED: "%w: handshake from %s". On a
  // handshake error the state stays TRANSPORT_CONNECTED; the caller closes.
  Error RunHandshake(const Context& ctx);

  // A copy of HandshakeInit || HandshakeResp as exchanged (what the client signs).
  Bytes Transcript() const;

  // Client: sends the AUTH payload; only in AUTHENTICATING.
  Error SendAuth(const Context& ctx, ByteView payload);

  // Client: reads the stream until the node accepts the authentication. Errors
  // "authentication failed", "authentication timeout" (wrapping the cancellation when
  // ctx was cancelled), "ticket rejected", "session closed" and their wrapped forms.
  Error WaitEstablished(const Context& ctx);

  // Node: moves AUTHENTICATING to ESTABLISHED, then sends AUTH_OK, so that DATA the
  // client sends on AUTH_OK is already accepted. On a client: "%w: auth_ok from client".
  Error HandleAuthOK(const Context& ctx);
  // Node: moves AUTHENTICATING to ESTABLISHED without sending anything.
  Error MarkEstablished();

  // Sends one DATA message; only in ESTABLISHED and REKEYING ("session not
  // established" otherwise).
  Error SendData(const Context& ctx, ByteView payload);
  // SendData for each payload in order, with one pass under the lock and one hand-over
  // to the transport for the lot (where it takes datagrams). A datagram the transport
  // refuses goes to refused, which decides whether the rest still go (the path's
  // datagram-too-large error, say); any other error ends the batch and is returned.
  // The record layer's errors (padding, size) fail the whole batch before any is sent.
  // A batch of kParallelRecords or more is sealed on the worker pool too, and written
  // once every record is sealed, in sequence order.
  Error SendDataBatch(const Context& ctx, std::span<const ByteView> payloads,
                      SendScratch& scratch, const RefusedHandler& refused);
  // From now on padding makes no record larger than limit (at first Config::MTU's bound);
  // a limit only ever lowers it. The tunnel's datagram budget sets it, so that padding
  // fills only the room a datagram has left.
  void LimitRecordSize(int64_t limit);
  // Sends PING with an empty payload.
  Error SendPing(const Context& ctx);
  // Sends a control message through the padded path: AUTH only in AUTHENTICATING,
  // any other type in any state that has keys. The node sends its verdicts, its
  // configuration and CLOSE this way.
  Error SendControl(const Context& ctx, control::MessageType type, ByteView payload);

  // Receives and dispatches records until an error or the end of ctx: both carriers
  // when the connection has datagrams enabled, else the stream. It always ends with an
  // error: ctx's, the transport's, or that of the first record that fails a check. A
  // loop stopped by ctx or a read error loses nothing it read from the stream: the
  // next call processes it first. A record that failed its checks in the authentication
  // reader after WaitEstablished returned ends every later call at once.
  Error ReadLoop(const Context& ctx);

  // The next keepalive delay: KeepaliveInterval plus a uniform draw in [0, jitter],
  // where the jitter is KeepaliveJitter, or 5 s from an interval of 5 s up, else a
  // fifth of the interval. "keepalive disabled" below 1 ns; the random source's error.
  Result<Duration> KeepaliveDelay() const;

  session::State State() const;
  session::Stats Stats() const;
  // Datagrams of this side's own pending rekey's new epoch that arrived before the
  // rekey's answer and were dropped.
  uint64_t EarlyDatagramDrops() const;
  // Datagrams dropped after authentication as duplicates, as too old for the replay
  // window, or of an epoch that no longer opens: the previous one after its grace, or
  // an older one (the stream's records end the read loop instead).
  uint64_t StaleDatagramDrops() const;

  // Installs or replaces a callback; null removes it.
  void OnData(DataHandler handler);
  void OnDataDrained(DrainedHandler handler);
  void OnControl(ControlHandler handler);

  // Ends (with kCanceled) once the session closes.
  Context Done() const { return closed_; }
  // The last error of a background rekey send or watchdog.
  Error RekeyLastError() const;

  // Moves to CLOSED, wipes every secret, fires Done and closes the transport (its
  // error is returned). Sends nothing to the peer. Safe to repeat: a later call only
  // wipes and signals again.
  Error Close(const Context& ctx);

 private:
  // A rekey in progress.
  struct RekeyState {
    uint32_t newEpoch = 0;
    keys::EphemeralKeypair localEphemeral;
    keys::KeyBytes peerPubKey{};
    bool initiated = false;  // this side sent the REKEY
  };
  // The rekey this side last answered, to recognise its retransmission.
  struct AnsweredRekey {
    uint32_t newEpoch = 0;
    keys::KeyBytes peerPubKey{};
  };
  // What the lock granted a send of count records: keys, sequence numbers, route, and a
  // rekey to start.
  struct Admitted;
  // Where a sealed record goes, taken under the lock.
  struct Route {
    std::shared_ptr<transport::Conn> conn;
    std::shared_ptr<transport::DatagramConn> datagrams;  // null without datagram support
    std::shared_ptr<Chan<bool>> streamGate;  // closed once stream writes may go; may be null
    bool forceStream = false;
    bool dataCarrier = false;  // a control message that travels the way DATA does
  };
  struct Admitted {
    std::shared_ptr<const keys::AEADContext> aead;
    uint32_t epoch = 0;
    uint64_t firstSequence = 0;
    Route route;
    std::optional<Bytes> rekey;
    uint32_t rekeyEpoch = 0;
  };
  // The receive side chosen for a record.
  struct RecvSide {
    std::shared_ptr<const keys::AEADContext> aead;
    replay::Window* window;
  };
  // A datagram of a batch opened beside the others (open_batch.cc).
  struct BatchedDatagram {
    uint32_t epoch = 0;
    uint64_t sequence = 0;
    ByteView ciphertext;
    // The key it was opened with; null when left to the one-at-a-time path.
    std::shared_ptr<const keys::AEADContext> aead;
    size_t plaintextAt = 0;  // where its inner frame is in ReadBuffers::batchPlaintext
    Error opened;            // the open's failure
  };
  // Scratch memory of one read loop call.
  struct ReadBuffers {
    Bytes stream;     // reassembly of stream messages
    Bytes plaintext;  // the opened inner frame of the record in hand
    std::vector<BatchedDatagram> batch;  // the datagram batch being opened
    Bytes batchPlaintext;                // the inner frames of batch, one after another
  };

  explicit Session(Config cfg);

  // lifecycle (session.cc)
  Error transitionLocked(session::State to) REQUIRES(mu_);
  void failClosedLocked() REQUIRES(mu_);
  void wipeSecretsLocked() REQUIRES(mu_);
  void signalClosedLocked() REQUIRES(mu_) { close_signal_(); }
  Error applyKeysLocked(keys::SessionKeys keys) REQUIRES(mu_);
  // Starts a task the session owns.
  Error goTask(std::function<void()> task);

  // handshake (handshake.cc)
  Error runClientHandshake(const Context& ctx, transport::Conn& conn);
  Error runNodeHandshake(const Context& ctx, transport::Conn& conn);
  Error finishHandshake(uint32_t epoch, ByteView init, ByteView resp,
                        const packet::PublicKeyBytes& peer);

  // authentication wait (auth_wait.cc)
  Error stopAuthReader(const CancelFunc& cancel, Chan<Error>& result,
                       const std::shared_ptr<transport::Conn>& conn);

  // sending (send.cc)
  // data_carrier: send a control message the way DATA goes (a liveness probe and its
  // answer, which must prove the datagram carrier).
  Error sendEncrypted(const Context& ctx, control::MessageType type, ByteView payload,
                      bool data_carrier = false);
  // The checks, count sequence numbers, the counters, the rekey decision, the route and
  // the liveness bound's note of the send, under the lock; build_error (the record
  // layer's) comes after the state checks.
  Result<Admitted> admit(control::MessageType type, size_t count, size_t payload_bytes,
                         const Error& build_error, bool data_carrier = false);
  Error buildDataRecords(std::span<const ByteView> payloads, SendScratch& scratch,
                         size_t& payload_bytes) const;
  // Seals every record of the batch, beside the worker pool from kParallelRecords up.
  Error sealBatch(const Admitted& admitted, SendScratch& scratch) const;
  Error writeBatch(const Context& ctx, const Route& route, SendScratch& scratch,
                   const RefusedHandler& refused) const;
  int64_t recordLimit() const { return record_limit_.load(std::memory_order_relaxed); }
  Error sendSealed(const Context& ctx, const keys::AEADContext* aead, uint32_t epoch,
                   uint64_t sequence, control::MessageType type, ByteView payload);
  Result<uint64_t> allocateSendSeqLocked() REQUIRES(mu_);
  Route routeLocked(uint32_t epoch) const REQUIRES(mu_);
  Error writeWire(const Context& ctx, const Route& route, control::MessageType type,
                  ByteView record) const;

  // receiving (receive.cc)
  // One read loop at a time: the caller's or the authentication reader. Waits for the
  // turn until ctx ends.
  Error takeReadTurn(const Context& ctx);
  void giveBackReadTurn();
  // A record failure of a read loop whose caller is gone: the next read loop's error.
  void keepReadFailure(const Error& err);
  // *stopped_out (when given) tells whether ctx or the transport ended the loop rather
  // than a record.
  Error readLoopStream(const Context& ctx, transport::Conn& conn, bool* stopped_out = nullptr);
  // The buffers of one read loop call, starting with what the last call read from the
  // stream but did not process; and keeping that for the next call.
  ReadBuffers startBuffers();
  void keepUnprocessed(Bytes stream);
  Error readLoopMultiplex(const Context& ctx, transport::DatagramConn& conn);
  // The read loop of whichever carriers the connection has.
  Error readCarriers(const Context& ctx, transport::Conn& conn,
                     transport::DatagramConn* datagrams);

  // liveness watch (watch.cc)
  // readCarriers beside a watchdog that ends it with the liveness error once the peer
  // stops answering.
  Error readWatched(const Context& ctx, transport::Conn& conn, transport::DatagramConn* datagrams);
  // Checks the peer's liveness every tick until ctx ends (success) or it is lost (why),
  // sending the probes it asks for.
  Error watchLiveness(const Context& ctx);
  // A PING the way DATA goes, on a task of its own.
  void sendProbe();
  // Tells the drained handler, if there is one.
  Error dataDrained();
  Error appendAndDrain(ReadBuffers& buffers, ByteView message);
  // Processes the whole records at the start of data; returns the incomplete rest.
  Result<ByteView> drainWireBuffer(ReadBuffers& buffers, ByteView data);
  Error processDatagramWire(ReadBuffers& buffers, ByteView datagram);
  // The one record a datagram carries; a datagram with more after it is refused.
  static Result<packet::WireRecord> decodeDatagram(ByteView datagram);
  // What a record's ciphertext opens to, in bytes (0 when shorter than a tag: it fails
  // to open).
  static size_t openedSize(ByteView ciphertext);
  Error processDatagrams(ReadBuffers& buffers, const std::vector<Bytes>& datagrams);
  Error processRecord(ReadBuffers& buffers, uint32_t epoch, uint64_t sequence, ByteView ciphertext,
                      bool is_datagram);
  // The key a record of epoch opens with; null when it is dropped unopened (and counted:
  // a datagram of an expired epoch, or an early one of this side's pending rekey).
  Result<std::shared_ptr<const keys::AEADContext>> openerLocked(uint32_t epoch, bool is_datagram)
      REQUIRES(mu_);
  // Opens the record into plaintext, then admits and dispatches it.
  Error openAndAccept(Bytes& plaintext, const keys::AEADContext& aead, uint32_t epoch,
                      uint64_t sequence, ByteView ciphertext, bool is_datagram);
  // The replay check and the counters of an opened record: true when it goes on to
  // dispatch, false when it is dropped (and counted) as a stale datagram.
  Result<bool> admitOpenedLocked(uint32_t epoch, uint64_t sequence, size_t plaintext_size,
                                 bool is_datagram) REQUIRES(mu_);
  Error dispatchOpened(ByteView plaintext, bool is_datagram);

  // batches of datagrams (open_batch.cc)
  // Decodes the batch and picks each record's key, under one lock; the error of the
  // first malformed datagram (nothing from it on is taken).
  Error prepareBatch(ReadBuffers& buffers, const std::vector<Bytes>& datagrams);
  void openBatch(ReadBuffers& buffers) const;
  // What processRecord does for one opened datagram, in arrival order.
  Error acceptBatched(ReadBuffers& buffers, const BatchedDatagram& datagram);
  Error processDatagramBatch(ReadBuffers& buffers, const std::vector<Bytes>& datagrams);
  Result<RecvSide> recvContextLocked(uint32_t epoch) REQUIRES(mu_);
  bool isEarlyDatagramLocked(uint32_t epoch) const REQUIRES(mu_);
  // A datagram, once authenticated, of an epoch that no longer opens: the previous one
  // after its grace, or an older one.
  bool isExpiredEpochDatagramLocked(uint32_t epoch) const REQUIRES(mu_);

  // dispatch (dispatch.cc)
  Error handleMessage(control::MessageType type, ByteView payload, bool is_datagram);
  Error handleBuiltin(control::MessageType type, ByteView payload, bool is_datagram);
  // The PONG goes back the way its PING came, so that a probe sent as a datagram is
  // answered as one.
  void answerPing(ByteView payload, bool is_datagram);

  // rekeying (rekey.cc)
  Result<std::optional<Bytes>> maybeStartRekeyLocked() REQUIRES(mu_);
  Result<Bytes> prepareRekeyLocked() REQUIRES(mu_);
  void sendRekeyAsync(Bytes payload, uint32_t new_epoch);
  Error sendRekeyControl(const Context& ctx, ByteView payload, uint32_t new_epoch);
  void recordRekeyFailure(const Error& err);
  void startRekeyWatchdogLocked() REQUIRES(mu_);
  void cancelRekeyWatchdogLocked() REQUIRES(mu_);
  void rekeyWatchdog(uint64_t generation, const Context& wait);
  Error handleRekeyLocked(ByteView payload) REQUIRES(mu_);
  Error awaitRekeyAckWritten();
  void abandonOwnRekeyLocked() REQUIRES(mu_);
  void startRekeyAckSenderLocked(Bytes payload, std::shared_ptr<const keys::AEADContext> aead,
                                 uint32_t epoch, uint64_t sequence,
                                 std::shared_ptr<Chan<bool>> after) REQUIRES(mu_);
  void openAckGate(const std::shared_ptr<Chan<bool>>& gate);
  Error handleRekeyAckLocked(ByteView payload) REQUIRES(mu_);
  Error completeRekeyLocked(uint32_t new_epoch, const keys::KeyBytes& peer_public) REQUIRES(mu_);
  bool rekeyPendingInitiatedLocked() const REQUIRES(mu_);
  Duration rekeyAckTimeout() const;
  // The last rekey completed less than floor ago.
  bool rekeyWithinLocked(Duration floor) const REQUIRES(mu_);

  // Batches of at least this many records are sealed or opened on the worker pool too,
  // kGrain records at a time; smaller ones (a ping, a trickle) gain nothing from a
  // hand-off and stay on the caller's thread.
  static constexpr size_t kParallelRecords = 8;
  static constexpr size_t kGrain = 4;

  // Set in the constructor and never changed: read without the lock.
  const Config cfg_;
  WorkerPool* const workers_;  // cfg_.CryptoWorkers or the process's pool
  std::atomic<int64_t> record_limit_;  // LimitRecordSize

  mutable Mutex mu_;
  session::State state_ GUARDED_BY(mu_) = session::State::kNew;
  std::shared_ptr<transport::Conn> conn_ GUARDED_BY(mu_);
  // conn_ when it can carry datagrams
  std::shared_ptr<transport::DatagramConn> datagram_conn_ GUARDED_BY(mu_);
  bool data_on_datagrams_ GUARDED_BY(mu_) = false;  // DATA travels as datagrams on conn_
  // Set in the constructor when LivenessTimeout is on.
  std::optional<Liveness> liveness_ GUARDED_BY(mu_);
  uint32_t epoch_ GUARDED_BY(mu_) = 0;
  uint64_t send_seq_ GUARDED_BY(mu_) = 0;
  std::unique_ptr<replay::Window> recv_replay_ GUARDED_BY(mu_);
  std::shared_ptr<const keys::AEADContext> send_aead_ GUARDED_BY(mu_);
  std::shared_ptr<const keys::AEADContext> recv_aead_ GUARDED_BY(mu_);
  keys::SessionKeys session_keys_ GUARDED_BY(mu_);
  // Since the last key change: what the rekey thresholds count.
  uint64_t send_packets_ GUARDED_BY(mu_) = 0;
  uint64_t send_bytes_ GUARDED_BY(mu_) = 0;
  // For the session's whole life: what Stats reports.
  uint64_t total_sent_packets_ GUARDED_BY(mu_) = 0;
  uint64_t total_sent_bytes_ GUARDED_BY(mu_) = 0;
  uint64_t recv_packets_ GUARDED_BY(mu_) = 0;
  uint64_t recv_bytes_ GUARDED_BY(mu_) = 0;
  Clock::time_point last_rekey_ GUARDED_BY(mu_){};
  // When the last rekey completed, on cfg_.RekeyClock (none yet: no floor applies).
  std::optional<Clock::time_point> last_rekey_done_ GUARDED_BY(mu_);
  std::optional<keys::EphemeralKeypair> local_ephemeral_ GUARDED_BY(mu_);
  keys::KeyBytes peer_pub_key_ GUARDED_BY(mu_){};
  Bytes transcript_ GUARDED_BY(mu_);
  keys::KeyBytes shared_secret_ GUARDED_BY(mu_){};
  uint32_t prev_epoch_ GUARDED_BY(mu_) = 0;
  std::shared_ptr<const keys::AEADContext> prev_recv_aead_ GUARDED_BY(mu_);
  std::unique_ptr<replay::Window> prev_replay_ GUARDED_BY(mu_);
  std::optional<Clock::time_point> prev_deadline_ GUARDED_BY(mu_);
  std::optional<Clock::time_point> last_pong_ GUARDED_BY(mu_);
  bool pong_in_flight_ GUARDED_BY(mu_) = false;  // a PONG task is writing
  bool probe_in_flight_ GUARDED_BY(mu_) = false;  // a liveness probe's task is writing
  std::optional<RekeyState> rekey_pending_ GUARDED_BY(mu_);
  uint64_t rekey_watch_gen_ GUARDED_BY(mu_) = 0;
  std::optional<Clock::time_point> rekey_deadline_ GUARDED_BY(mu_);
  CancelFunc rekey_watch_cancel_ GUARDED_BY(mu_);  // ends the current watchdog's wait
  int rekey_attempts_ GUARDED_BY(mu_) = 0;
  Error rekey_last_err_ GUARDED_BY(mu_);
  std::optional<AnsweredRekey> last_answered_ GUARDED_BY(mu_);
  // Open while this side's REKEY_ACK, sealed under the old keys, is not yet written:
  // records of the new epoch wait for it before they go onto the stream, so that none
  // overtakes the answer that introduces its keys.
  std::shared_ptr<Chan<bool>> ack_gate_ GUARDED_BY(mu_);
  uint32_t ack_gate_epoch_ GUARDED_BY(mu_) = 0;
  // Closed once the REKEY this side is writing has been written (null: none yet).
  std::shared_ptr<Chan<bool>> rekey_in_flight_ GUARDED_BY(mu_);
  uint64_t early_datagram_drops_ GUARDED_BY(mu_) = 0;
  uint64_t stale_datagram_drops_ GUARDED_BY(mu_) = 0;
  // Stream bytes a read loop that was stopped had read but not processed (a partial
  // record, or messages its reader held): the next read loop starts with them.
  Bytes unprocessed_stream_ GUARDED_BY(mu_);
  // The record failure that ended the authentication reader after the wait: every
  // later read loop ends with it.
  Error read_failure_ GUARDED_BY(mu_);
  std::shared_ptr<const DataHandler> on_data_ GUARDED_BY(mu_);
  std::shared_ptr<const DrainedHandler> on_data_drained_ GUARDED_BY(mu_);
  std::shared_ptr<const ControlHandler> on_control_ GUARDED_BY(mu_);

  // The closed signal: set once in the constructor, fired (idempotently) under mu_.
  Context closed_;
  CancelFunc close_signal_;
  transport::Turn read_turn_;  // held while a read loop runs (thread-safe itself)
  transport::TaskGroup tasks_;  // thread-safe itself
};

}  // namespace brisdal::session
