// Test helpers for sessions: a client and a node over an in-memory pair, read loops
// run on their own threads, and a collector of what the callbacks saw.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "core/session/config.h"
#include "core/session/session.h"
#include "core/transport/mem_pair.h"

namespace brisdal::session::testing {

using namespace std::chrono_literals;
using Clock = Context::Clock;
using control::MessageType;

// A bound no healthy test comes near; waits end as soon as their condition holds.
inline constexpr auto kPatience = 10s;

// Waits up to kPatience for cond; true when it held in time.
template <class Cond>
bool Eventually(Cond cond) {
  const auto until = Clock::now() + kPatience;
  while (!cond()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A config for tests: no padding surprises unless asked, no rekeys, no keepalive, no
// liveness probes.
inline Config TestConfig(bool is_client) {
  Config cfg = DefaultConfig();
  cfg.IsClient = is_client;
  cfg.LivenessTimeout = Duration(0);
  cfg.RekeyInterval = std::chrono::hours(24);
  cfg.RekeyPacketCount = 1ull << 62;
  cfg.RekeyByteCount = 1ull << 62;
  return cfg;
}

// Collects what a session's callbacks see.
class Inbox {
 public:
  DataHandler OnData() {
    return [this](ByteView payload) {
      std::lock_guard<std::mutex> lock(mu_);
      data_.emplace_back(payload.begin(), payload.end());
      cv_.notify_all();
      return Error();
    };
  }
  ControlHandler OnControl() {
    return [this](control::MessageType type, ByteView payload) {
      std::lock_guard<std::mutex> lock(mu_);
      control_.push_back({type, Bytes(payload.begin(), payload.end())});
      cv_.notify_all();
      return Error();
    };
  }

  // Waits until at least n DATA payloads arrived.
  bool WaitData(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return data_.size() >= n; });
  }
  // Waits for a control message of type.
  bool WaitControl(control::MessageType type) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return countLocked(type) > 0; });
  }

  std::vector<Bytes> Received() const {
    std::lock_guard<std::mutex> lock(mu_);
    return data_;
  }
  size_t Count(control::MessageType type) const {
    std::lock_guard<std::mutex> lock(mu_);
    return countLocked(type);
  }

 private:
  size_t countLocked(control::MessageType type) const {
    size_t n = 0;
    for (const auto& [t, payload] : control_) n += t == type ? 1 : 0;
    return n;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Bytes> data_;
  std::vector<std::pair<control::MessageType, Bytes>> control_;
};

// ReadLoop on its own thread until it ends or Stop.
class Loop {
 public:
  explicit Loop(std::shared_ptr<Session> s) : session_(std::move(s)) {
    auto [ctx, cancel] = WithCancel(Background());
    cancel_ = cancel;
    result_ =
        std::async(std::launch::async, [s = session_, ctx = ctx] { return s->ReadLoop(ctx); });
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop() { (void)Stop(); }

  // The loop's error once it ends by itself (nullopt while it still runs after the wait).
  std::optional<Error> WaitEnd(std::chrono::milliseconds wait = kPatience) {
    if (ended_) return *ended_;
    if (result_.wait_for(wait) != std::future_status::ready) return std::nullopt;
    ended_ = result_.get();
    return *ended_;
  }
  bool Running() { return !WaitEnd(0ms).has_value(); }

  Error Stop() {
    cancel_();
    return *WaitEnd();
  }

 private:
  std::shared_ptr<Session> session_;
  CancelFunc cancel_;
  std::future<Error> result_;
  std::optional<Error> ended_;
};

// A client and a node session over one in-memory pair.
struct Pair {
  std::shared_ptr<transport::MemConn> clientConn;
  std::shared_ptr<transport::MemConn> nodeConn;
  std::shared_ptr<Session> client;
  std::shared_ptr<Session> node;
};

// Both sessions connected and through the handshake (AUTHENTICATING).
inline Pair HandshakenPair(Config client_cfg, Config node_cfg,
                           transport::MemPairOptions options = {}) {
  Pair p;
  std::tie(p.clientConn, p.nodeConn) = transport::NewMemPair(options);
  p.client = Session::New(std::move(client_cfg));
  p.node = Session::New(std::move(node_cfg));
  EXPECT_FALSE(p.client->Connect(Background(), p.clientConn));
  EXPECT_FALSE(p.node->Connect(Background(), p.nodeConn));
  auto node_done =
      std::async(std::launch::async, [&] { return p.node->RunHandshake(Background()); });
  Error client_err = p.client->RunHandshake(Background());
  Error node_err = node_done.get();
  EXPECT_FALSE(client_err) << client_err.Text();
  EXPECT_FALSE(node_err) << node_err.Text();
  return p;
}

// Both sessions ESTABLISHED: the node accepts, the client reads the AUTH_OK.
inline Pair EstablishedPair(Config client_cfg, Config node_cfg,
                            transport::MemPairOptions options = {}) {
  Pair p = HandshakenPair(std::move(client_cfg), std::move(node_cfg), options);
  Error accepted = p.node->HandleAuthOK(Background());
  EXPECT_FALSE(accepted) << accepted.Text();
  Error established = p.client->WaitEstablished(Background());
  EXPECT_FALSE(established) << established.Text();
  return p;
}

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace brisdal::session::testing
