// Node: the reference node serving clients over TLS (TCP) and QUIC (UDP) on one
// address and port, forwarding their packets through its tunnel device.
//
// Start binds both listeners (with port 0, the TCP listener's port is taken for UDP
// too), starts one accept thread per listener and the router's device reader. Each
// accepted connection is served by a ClientSession on a thread of its own, within the
// limits: at most MaxSessions connections, and MaxAuthenticating unauthenticated ones of
// which MaxAuthenticatingPerSource from one source (an IPv4 address, an IPv6 /64). A
// connection over MaxSessions or its source's share is closed at once; at
// MaxAuthenticating the oldest unauthenticated session is evicted to make room, so
// clients that never authenticate cannot keep others out. The listeners' own limits
// follow: the same shares for transport handshakes, each within FirstMessageTimeout,
// and room for both kinds of connection.
//
// Event log ("NODE"): refused connections ("rejected"), handshakes that failed or were
// turned away ("handshake_failed"), failed accepts ("accept_failed") and sessions that
// ended before they authenticated ("unauthenticated", with the reason: a refused AUTH,
// no first message in time, evicted) are WARN lines folded per source into one count a
// minute (diag/aggregated_log.h), whose summaries the accept threads write when due.
//
// Shutdown: the accept threads stop, every session sends CLOSE and closes, then the
// listeners, then the device; every thread is joined. Safe to repeat; the destructor
// shuts down.
//
// Errors (Start): "node: listen tcp %s: %w", "node: listen udp %s: %w", the address
// pool's. Thread-safety: every member may be called from any thread.
// Ownership: the node owns its listeners, sessions and threads, and closes the device
// it is given.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "core/transport/conn.h"
#include "core/transport/source_limit.h"
#include "core/transport/task_group.h"
#include "diag/aggregated_log.h"
#include "node/address_pool.h"
#include "node/client_session.h"
#include "node/config.h"
#include "node/router.h"
#include "tun/device.h"

namespace brisdal::node {

class Node {
 public:
  static Result<std::unique_ptr<Node>> Start(Settings settings, std::shared_ptr<tun::Device> device);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // The bound addresses ("127.0.0.1:40123"); the same port for both.
  transport::NetAddr TCPAddr() const { return tcp_->Addr(); }
  transport::NetAddr UDPAddr() const { return udp_->Addr(); }

  // Sessions being served, and those of them not yet authenticated.
  int Sessions() const;
  int Authenticating() const;

  void Shutdown();

 private:
  Node(Settings settings, std::shared_ptr<tun::Device> device, AddressPool pool);

  Error listen();
  void acceptLoop(transport::Listener& listener);
  // A new connection's place: its session (and the one evicted to make room), or why
  // it has none.
  struct Admission {
    std::shared_ptr<ClientSession> client{};
    std::shared_ptr<ClientSession> evicted{};
    transport::SourceLimit::ID slot = 0;
    std::string refused{};
  };

  void admit(std::shared_ptr<transport::Conn> conn);
  // Takes conn when it admits it.
  Admission admitLocked(std::shared_ptr<transport::Conn>& conn, const std::string& source);
  std::shared_ptr<ClientSession> takeWaitingLocked(transport::SourceLimit::ID slot);
  void authDone(transport::SourceLimit::ID slot);
  void sessionDone();
  // Writes the summaries that are due; when the next one will be.
  std::optional<Context::Clock::time_point> flushLogs();

  const Settings settings_;
  const std::shared_ptr<tun::Device> device_;
  AddressPool pool_;
  node::Router router_;
  std::unique_ptr<transport::Listener> tcp_, udp_;

  Context ctx_;  // ends at Shutdown
  CancelFunc cancel_;
  std::thread router_thread_;
  std::vector<std::thread> accept_threads_;
  transport::TaskGroup sessions_;

  mutable std::mutex mu_;
  int live_ = 0;                                // guarded by mu_
  transport::SourceLimit authenticating_;       // guarded by mu_
  // The sessions authenticating_ holds a place for, to evict; guarded by mu_.
  std::map<transport::SourceLimit::ID, std::weak_ptr<ClientSession>> waiting_;
  uint64_t next_id_ = 0;    // guarded by mu_
  bool shut_down_ = false;  // guarded by mu_

  diag::AggregatedLog rejected_, dropped_, accept_failed_, unauthenticated_;
};

}  // namespace brisdal::node
