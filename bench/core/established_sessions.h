// A client and a node session over the in-memory pair, handshaken and established, with
// the node's read loop running and counting the DATA records it receives: what the
// benchmarks that push records from a client have in common.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "core/session/session.h"
#include "core/transport/mem_pair.h"

namespace brisdal::bench {

class EstablishedSessions {
 public:
  EstablishedSessions(session::Config client_cfg, bool datagrams,
                      session::Config node_cfg = session::DefaultConfig()) {
    auto [a, b] = transport::NewMemPair({.Datagrams = datagrams});
    client_conn_ = a;
    client_cfg.IsClient = true;
    node_cfg.IsClient = false;
    client_ = session::Session::New(client_cfg);
    node_ = session::Session::New(node_cfg);
    if (client_->Connect(Background(), a) || node_->Connect(Background(), b)) std::abort();
    std::thread node_handshake([&] {
      if (node_->RunHandshake(Background())) std::abort();
    });
    if (client_->RunHandshake(Background())) std::abort();
    node_handshake.join();
    if (node_->HandleAuthOK(Background()) || client_->WaitEstablished(Background())) std::abort();
    node_->OnData([this](ByteView) {
      if (received_.fetch_add(1) + 1 == target_.load()) {
        std::lock_guard<std::mutex> lock(mu_);
        cv_.notify_all();
      }
      return Error();
    });
    auto [ctx, stop] = WithCancel(Background());
    stop_ = stop;
    loop_ = std::thread([this, ctx = ctx] { (void)node_->ReadLoop(ctx); });
  }

  ~EstablishedSessions() {
    stop_();
    loop_.join();
  }

  session::Session& Client() { return *client_; }
  // The client's end of the pair (its datagram faults, say).
  transport::MemConn& ClientConn() { return *client_conn_; }

  // Calls send, which makes n DATA records reach the node, and returns once the node has
  // received them all.
  template <class Send>
  void SendAndWait(int n, Send send) {
    const uint64_t target = received_.load() + static_cast<uint64_t>(n);
    target_.store(target);
    send();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return received_.load() >= target; });
  }

 private:
  std::shared_ptr<transport::MemConn> client_conn_;
  std::shared_ptr<session::Session> client_;
  std::shared_ptr<session::Session> node_;
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> target_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  CancelFunc stop_;
  std::thread loop_;
};

}  // namespace brisdal::bench
