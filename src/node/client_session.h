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
// the client go through its ClientSender (client_sender.h), which never holds up the
// device's reader: sent on the router's thread as datagrams, or queued for a writer of
// its own when DATA goes on the stream.
//
// Event log (component "SESSION", key=value messages): authenticated (remote, transport,
// ticket subject, device key fingerprint), assigned (vpn_ip), rekey, spoofed_source (the
// first one), closed (reason and counters). A session that ends before it authenticated
// (a refused AUTH, no first message in time, evicted, gone) is told to
// NodeServices::Unauthenticated instead, which folds them per source.
//
// Thread-safety: Run runs once, on a thread of the node's. Ownership: shared by the
// node's task; the session, its connection and its sender are Run's, all closed or
// stopped before it returns (the router's table holds the sender only until then).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/ip_addr.h"
#include "core/auth/ticket/claims.h"
#include "core/session/session.h"
#include "core/transport/conn.h"
#include "diag/aggregated_log.h"
#include "node/address_pool.h"
#include "node/client_sender.h"
#include "node/config.h"
#include "node/router.h"

namespace brisdal::node {

// What the sessions of one node share.
struct NodeServices {
  const Settings& Config;
  node::Router& Router;
  AddressPool& Pool;
  diag::AggregatedLog& Unauthenticated;
};

class ClientSession final : public std::enable_shared_from_this<ClientSession> {
 public:
  // on_auth_done is called exactly once, when the authentication phase ends either way.
  ClientSession(uint64_t id, std::shared_ptr<transport::Conn> conn, NodeServices services,
                std::function<void()> on_auth_done);
  ~ClientSession();

  // Serves the client until it leaves, fails, or ctx ends (the node's shutdown).
  void Run(const Context& ctx);

  // Ends a session still authenticating (before Run, too); one authenticated already
  // is left alone. Any thread.
  void Evict();

 private:
  struct Counters {
    std::atomic<uint64_t> rxPackets{0}, rxBytes{0};  // from the client, to the device
    std::atomic<uint64_t> dataRecords{0};            // DATA records received
    // dropped: the client's, refused by the device (the sender counts its own)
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

  // Made on authentication, when the router learns of it; stopped by Run.
  std::shared_ptr<ClientSender> sender_;

  std::mutex evict_mu_;
  bool evicted_ = false;  // guarded by evict_mu_
  CancelFunc cancel_run_;  // guarded by evict_mu_; set by Run

  std::mutex reason_mu_;
  std::string reason_;  // guarded by reason_mu_; the first reason given wins
  Counters counters_;
};

}  // namespace brisdal::node
