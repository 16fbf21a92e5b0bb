// A UDP socket and the I/O thread that owns it, serving QUIC connections: one for a
// client, any number for a server, routed by destination connection ID.
//
// The I/O thread does all packet work, in passes:
//
//   receive   (no lock)        read what waits on the socket into the receive arena
//   under mu_                  feed it to the connections (a server accepts a client's
//                              first Initial as a new connection), run the timers, build
//                              what the connections have queued into the send batch, and
//                              take each connection's notices (what its users wait for)
//   send      (no lock)        the batch's runs, one sendmsg with segmentation each
//   notify    (no lock)        each connection's waiters, once per pass and only those
//                              whose wait something changed
//
// No system call runs under mu_, so a user queueing data never waits for one. The
// endpoint's own fields are annotated for clang's thread-safety analysis; a
// Connection's are guarded by the same Mutex() but reached through ConnectionHost, so
// its Locked members state the rule without the compiler checking it. Users
// queue under Mutex() and call Wake (a wake asked for while a pass is pending costs
// nothing), or Push for what is latency's and not bulk's (a lone datagram): when no
// pass is running, the user's own thread runs one without the receive (timers and
// sends), so the packet leaves with no thread hand-over; when a pass is running, Push
// wakes the I/O thread for another, as Wake does.
//
// The I/O thread waits on the socket, its waker and its wake-up time, the earliest of
// the connections' timers (io_wait.h). A pass on a user's thread that moves that time
// (an acknowledgement or loss timer set, or one cleared) rearms it without waking the
// I/O thread (on Linux; on Windows an earlier time still wakes it to wait again): a
// ping then crosses no switch of the I/O thread at all.
//
// A client's dial drives its connection on the dialling thread (Drive) until the dial
// is over, and only then hands the socket to the I/O thread (started meanwhile): the
// answer the dial waits for then needs no hand-over between threads. Whichever thread
// runs passes (the dialler before Handover, the I/O thread after) owns the receive
// arena, the send batch and the notices; only one does at a time.
//
// A server takes on a new client only within its ListenLimits: at most MaxConnections
// in all (the Initials of others are dropped, and their clients send them again); with
// RetryAbove or MaxHandshaking or more handshaking, a client's first Initial gets a
// Retry, and only an Initial carrying a valid token (its address proven) makes a
// connection. Handshakes, up to the CONNECT's answer, are bounded per source and in
// all (handshake_table.h): a source at its share is dropped, and an address-proven
// newcomer at a full table closes the oldest handshake. Each client let go so (and
// each handshake that fails or times out) is reported to Limits.OnDropped on the I/O
// thread, under Mutex().
//
// A server answers a short-header packet for a connection ID it does not know with a
// stateless reset (stateless_reset.h); a client hands such a packet to its connection,
// which ends at once when it is a valid reset from its server.
//
// Every packet is sent with Don't Fragment (path_mtu.h). A packet the kernel refuses
// as too large for the path, or a router's report on a client's connected socket,
// makes the endpoint ask the kernel for the path's MTU and hand it to the connections
// to that host (Connection::SetPathCeilingLocked) after the pass's sends.
//
// Stop ends the thread: every connection still open is closed (its peer is told) and
// later calls on it fail with kConnClosed. Stop is safe to repeat; the destructor
// stops. Thread-safety: every member may be called from any thread, except that Stop
// must not be called from the I/O thread and Drive only by one thread, before
// Handover.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "core/transport/listen_limits.h"
#include "core/transport/quic/connection.h"
#include "core/transport/quic/handshake_table.h"
#include "core/transport/quic/io_wait.h"
#include "core/transport/quic/send_batch.h"
#include "core/transport/quic/stateless_reset.h"
#include "core/transport/fd_wait.h"

namespace brisdal::transport::quic {

struct ServerSide {
  tlsstream::Credentials Creds;
  ServerOptions Options;
  ListenLimits Limits;
  // Called under Mutex() for each connection whose CONNECT was accepted.
  std::function<void(std::shared_ptr<Connection>)> OnReady;
  // The static secret of the stateless-reset tokens; without one, a random one for this
  // endpoint's life (a restart then cannot reset its old clients).
  std::optional<quic::ResetSecret> ResetSecret;
};

class Endpoint final : public ConnectionHost {
 public:
  // A socket connected to remote.
  static Result<std::shared_ptr<Endpoint>> Client(const SocketAddress& remote);
  // A socket bound to local.
  static Result<std::shared_ptr<Endpoint>> Server(const SocketAddress& local,
                                                  ServerSide side);
  ~Endpoint() override;

  // Runs a first pass here, then starts the I/O thread; a client's thread waits for
  // Handover. Not under Mutex().
  Error Start();
  // Runs passes on the calling thread until ready() holds (called under Mutex()), conn
  // failed (its failure), or ctx is done (its error). Returns as soon as what arrived
  // made ready() hold; what is then due to be sent is left to the I/O thread. Not
  // under Mutex().
  Error Drive(const Context& ctx, const Connection& conn, const std::function<bool()>& ready);
  // Lets the I/O thread take over; Stop does too.
  void Handover();
  void Stop();
  brisdal::Mutex& Mutex() RETURN_CAPABILITY(mu_) { return mu_; }
  // Asks the I/O thread for a pass; wakes it only when no pass is pending already.
  void Wake() const override;
  // Sends what users queued: on the calling thread when no pass is running (the I/O
  // thread waits), so that the packets leave without a hand-over to it; otherwise the
  // running pass or the next one takes them (Wake). For a lone packet: a batch is
  // built and sent by the I/O thread while its writer prepares the next. Not under
  // Mutex().
  void Push();
  const SocketAddress& Local() const { return local_; }
  void AddConnectionLocked(std::shared_ptr<Connection> conn) REQUIRES(mu_);

  void SendPacket(const ngtcp2_path& path, ByteView packet) override;
  bool SendRoom() const override { return batch_.HasRoom(); }
  // These are called by a connection, under Mutex().
  void MarkDue(Connection* conn) override REQUIRES(mu_) { due_.insert(conn); }
  void AddConnectionID(const ngtcp2_cid& cid, Connection* conn) override REQUIRES(mu_);
  void FillResetToken(const ngtcp2_cid& cid, uint8_t* token) const override REQUIRES(mu_);
  void RemoveConnectionID(const ngtcp2_cid& cid) override REQUIRES(mu_);
  void ConnectionReady(Connection* conn) override REQUIRES(mu_);

 private:
  // The I/O thread's wake-up time, as decided under mu_ and carried out after it.
  struct TimerSet {
    std::optional<Context::Clock::time_point> at;
    uint64_t gen = 0;
  };

  Endpoint(OwnedSocket socket, WakeFd wake, OwnedSocket timer, SocketAddress local,
           std::optional<SocketAddress> remote, std::optional<ServerSide> server);
  // Opens the waker and the timer, then constructs.
  static Result<std::shared_ptr<Endpoint>> make(OwnedSocket socket, SocketAddress local,
                                                std::optional<SocketAddress> remote,
                                                std::optional<ServerSide> server);

  void run();
  // One pass: what arrived, timers, what is due to be sent; then the sends and the
  // notices, outside the lock.
  void pass();
  // Reads what waits on the socket into the arena (no lock).
  void receive();
  // Feeds what receive read to the connections.
  void feedLocked(Connection::Tstamp now) REQUIRES(mu_);
  // Sends what is batched, then tells the connections to each host that the kernel
  // refused a packet to (too large for the path) the path's new ceiling; true when it
  // did (they are due again).
  bool flush();
  // Wakes the users of the connections whose notices the pass took.
  void notify();
  // Notes that the path to dest is smaller than a packet sent to it.
  void pathTooSmall(const SocketAddress& dest);
  // When the next pass is due.
  std::optional<Context::Clock::time_point> nextExpiryLocked() const REQUIRES(mu_);
  // The I/O thread's wake-up time set to the earliest timer, if that is not what it is
  // (always: even so); carried out by setTimer after mu_ is released.
  std::optional<TimerSet> retimeLocked(bool always) REQUIRES(mu_);
  void setTimer(const std::optional<TimerSet>& set);
  Connection::Tstamp earliestLocked() const REQUIRES(mu_);
  void packetLocked(ByteView packet, const SocketAddress& from, Connection::Tstamp now)
      REQUIRES(mu_);
  // A packet for no connection we know.
  void unknownLocked(ByteView packet, const ngtcp2_version_cid& vc, const SocketAddress& from,
                     Connection::Tstamp now) REQUIRES(mu_);
  void acceptLocked(ByteView packet, const SocketAddress& from, Connection::Tstamp now)
      REQUIRES(mu_);
  // Answers a client's Initial with a Retry whose token proves, when it comes back,
  // that the client receives at from.
  void sendRetryLocked(const ngtcp2_pkt_hd& hd, const SocketAddress& from,
                       Connection::Tstamp now) REQUIRES(mu_);
  void droppedLocked(const SocketAddress& remote, const Error& why) const REQUIRES(mu_);
  // Serves the connections that are due or whose timer expired; a pass touches no
  // other connection.
  void serviceLocked(Connection::Tstamp now) REQUIRES(mu_);
  void serveLocked(Connection* conn, Connection::Tstamp now) REQUIRES(mu_);
  // Files conn under its next expiry.
  void scheduleLocked(Connection* conn) REQUIRES(mu_);
  void removeLocked(Connection* conn) REQUIRES(mu_);

  // A datagram (with UDP_GRO, a run of packets of one sender) in the receive arena.
  struct Arrived {
    size_t at = 0;
    size_t size = 0;
    size_t segment = 0;
    SocketAddress from;
  };
  // A connection whose users are to be woken after the pass, and for what.
  struct Notice {
    std::shared_ptr<Connection> conn;
    uint8_t what = 0;
  };

  const OwnedSocket socket_;
  const WakeFd wake_;
  IoTimer timer_;  // the I/O thread's wake-up time
  const SocketAddress local_;
  const std::optional<SocketAddress> remote_;  // a client's peer
  const std::optional<ServerSide> server_;
  std::atomic<bool> stop_{false};
  mutable std::atomic<bool> wake_pending_{false};
  std::thread thread_;
  bool handed_over_ GUARDED_BY(mu_);  // a server's thread runs at once
  std::condition_variable handover_;

  // Held by the thread running a pass, which owns the fields after it (see above).
  brisdal::Mutex runner_mu_ ACQUIRED_BEFORE(mu_);
  SendBatch batch_;
  std::vector<SocketAddress> too_big_;  // pathTooSmall
  Bytes arena_;
  std::vector<Arrived> arrived_;
  std::vector<Notice> notices_;

  brisdal::Mutex mu_;
  // When the waiting I/O thread wakes (its timer_), and the number of that decision.
  Connection::Tstamp io_deadline_ GUARDED_BY(mu_) = 0;
  uint64_t timer_gen_ GUARDED_BY(mu_) = 0;
  std::map<std::string, Connection*> ids_ GUARDED_BY(mu_);
  std::map<Connection*, std::shared_ptr<Connection>> conns_ GUARDED_BY(mu_);
  HandshakeTable handshaking_ GUARDED_BY(mu_);  // of conns_, a server's
  std::set<Connection*> due_ GUARDED_BY(mu_);
  // By expiry, and each one's entry in timers_.
  std::set<std::pair<Connection::Tstamp, Connection*>> timers_ GUARDED_BY(mu_);
  std::map<Connection*, Connection::Tstamp> timer_of_ GUARDED_BY(mu_);
  std::array<uint8_t, 32> retry_secret_ GUARDED_BY(mu_){};  // keys this endpoint's Retry tokens
  std::optional<StatelessReset> reset_ GUARDED_BY(mu_);     // a server's
};

}  // namespace brisdal::transport::quic
