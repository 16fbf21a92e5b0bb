// Node: the reference node serving clients over TLS (TCP) and QUIC (UDP) on one
// address and port, forwarding their packets through its tunnel device.
//
// Start binds both listeners (with port 0, the TCP listener's port is taken for UDP
// too), starts one accept thread per listener and the router's device reader. Each
// accepted connection is served by a ClientSession on a thread of its own, within the
// limits: at most MaxSessions connections and MaxAuthenticating unauthenticated ones at
// once; a connection over either limit is closed at once and logged ("NODE" "rejected").
// The listeners' own limits follow: MaxAuthenticating transport handshakes at once,
// each within AuthTimeout, and room for both kinds of connection.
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
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "core/transport/conn.h"
#include "core/transport/task_group.h"
#include "node/address_pool.h"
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
  void admit(std::shared_ptr<transport::Conn> conn);
  void authDone();
  void sessionDone();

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
  int live_ = 0;            // guarded by mu_
  int authenticating_ = 0;  // guarded by mu_
  uint64_t next_id_ = 0;    // guarded by mu_
  bool shut_down_ = false;  // guarded by mu_
};

}  // namespace brisdal::node
