// ClientSession: the node's side of one client connection, from accept to close.
//
//   handshake -> AUTH (VerifyAuth: ticket signature and times, device signature over
//   this session's transcript; the node scope when the node has an id) -> an address
//   from the pool -> AUTH_OK and TYPECONFIG -> DATA both ways through the router
//
// A refused AUTH gets AUTH_FAIL, then CLOSE. The session's first message must arrive
// within FirstMessageTimeout of accept, and authentication be over within AuthTimeout,
// handshake included. Until then the node may Evict the session to make room. A client that sends what only a
// node sends (the session refuses those), a second AUTH, or DATA before it is
// authenticated is closed. Every session that has keys gets CLOSE when it ends for any
// reason but the client's own CLOSE; the node's shutdown ends every session that way.
//
// DATA from the client reaches the device only from its assigned address; packets for
// the client wait in a queue of kOutboundQueue (further ones are dropped) for a writer
// thread, so a client that does not read never holds up the device's reader; the writer
// takes all that waits (up to kWriteBatch) and hands it to the session as one batch.
//
// Event log (component "SESSION", key=value messages): authenticated (remote, transport,
// ticket subject, device key fingerprint), assigned (vpn_ip), rekey, spoofed_source (the
// first one), closed (reason and counters). A session that ends before it authenticated
// (a refused AUTH, no first message in time, evicted, gone) is told to
// NodeServices::Unauthenticated instead, which folds them per source.
//
// Thread-safety: Run runs once, on a thread of the node's; Deliver is called by the
// router's thread. Ownership: shared by the node's task and the router's table; the
// session, its connection and the writer thread are Run's, all closed or joined before
// it returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/chan.h"
#include "base/context.h"
#include "base/ip_addr.h"
#include "core/auth/ticket/claims.h"
#include "core/session/session.h"
#include "core/transport/conn.h"
#include "diag/aggregated_log.h"
#include "node/address_pool.h"
#include "node/config.h"
#include "node/router.h"

namespace brisdal::node {

inline constexpr size_t kOutboundQueue = 256;
// Packets for the client the writer hands to the session at once, at most.
inline constexpr size_t kWriteBatch = 64;

// What the sessions of one node share.
struct NodeServices {
  const Settings& Config;
  node::Router& Router;
  AddressPool& Pool;
  diag::AggregatedLog& Unauthenticated;
};

class ClientSession final : public Peer, public std::enable_shared_from_this<ClientSession> {
 public:
  // on_auth_done is called exactly once, when the authentication phase ends either way.
  ClientSession(uint64_t id, std::shared_ptr<transport::Conn> conn, NodeServices services,
                std::function<void()> on_auth_done);
  ~ClientSession() override;

  // Serves the client until it leaves, fails, or ctx ends (the node's shutdown).
  void Run(const Context& ctx);

  bool Deliver(Bytes packet) override;

  // Ends a session still authenticating (before Run, too); one authenticated already
  // is left alone. Any thread.
  void Evict();

 private:
  struct Counters {
    std::atomic<uint64_t> rxPackets{0}, rxBytes{0};  // from the client, to the device
    std::atomic<uint64_t> txPackets{0}, txBytes{0};  // to the client
    std::atomic<uint64_t> dataRecords{0};            // DATA records received
    std::atomic<uint64_t> spoofed{0}, malformed{0}, dropped{0};
  };

  session::Config sessionConfig() const;
  // ctx, also ended by Evict.
  Context runContext(const Context& node_ctx);
  Error onControl(control::MessageType type, ByteView payload);
  Error onData(ByteView payload);
  Error handleAuth(ByteView payload);
  Error refuse(const Error& why);
  Error admit(const ticket::Claims& claims);
  void authDone();
  void writeLoop();
  // A send refused as too large for the path: counted as dropped (true); any other
  // refusal is the writer's end (false).
  bool tooLarge(const Error& err);
  void setReason(std::string reason);
  std::string reasonFor(const Error& loop_err, const Context& node_ctx);
  void finish(const Error& loop_err, const Context& node_ctx);
  void logClosed(const std::string& reason);

  const uint64_t id_;
  const std::shared_ptr<transport::Conn> conn_;
  const NodeServices services_;
  const std::function<void()> on_auth_done_;
  const std::string remote_;
  const Context::Clock::time_point accepted_at_;

  std::shared_ptr<session::Session> session_;  // set by Run before any callback
  bool auth_seen_ = false;                     // read loop thread only
  bool client_closed_ = false;                 // the client sent CLOSE; read loop thread only
  std::atomic<bool> authenticated_{false};
  std::once_flag auth_done_once_;
  IPAddr assigned_;  // written on the read loop thread before the router knows the session

  Chan<Bytes> outbound_{kOutboundQueue};
  Context writer_ctx_;
  CancelFunc stop_writer_;
  std::thread writer_;  // started on authentication; joined by Run

  std::mutex evict_mu_;
  bool evicted_ = false;  // guarded by evict_mu_
  CancelFunc cancel_run_;  // guarded by evict_mu_; set by Run

  std::mutex reason_mu_;
  std::string reason_;  // guarded by reason_mu_; the first reason given wins
  Counters counters_;
};

}  // namespace brisdal::node
