// Scripted stand-ins for a transport and its connections, for tests of the racing
// dial, failover and the layers above them.
//
// A FakeTransport asks its script how each dial ends (after how long, with which
// error) and records every dial it was asked for. A dial that succeeds returns a new
// FakeConn, which carries nothing (Read reports kEOF, Write discards) and remembers
// whether it was closed. Waiting honours the dial's context unless the outcome says
// otherwise, which is how a handshake that cannot be interrupted is played.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/transport/conn.h"
#include "core/transport/dial_config.h"
#include "core/transport/transport.h"

namespace brisdal::transport {

class FakeConn : public Conn {
 public:
  FakeConn(transport::Profile profile, NetAddr remote)
      : profile_(std::move(profile)), remote_(std::move(remote)) {}

  bool Closed() const { return closed_.load(); }

  Error Close() override;
  NetAddr LocalAddr() const override { return NetAddr{remote_.Network, "local"}; }
  transport::Profile Profile() const override { return profile_; }
  Result<Bytes> Read(const Context& ctx) override;
  NetAddr RemoteAddr() const override { return remote_; }
  Error SetReadDeadline(Deadline) override { return Error(); }
  Error SetWriteDeadline(Deadline) override { return Error(); }
  Error Write(const Context& ctx, ByteView message) override;

 private:
  const transport::Profile profile_;
  const NetAddr remote_;
  std::atomic<bool> closed_{false};
};

// How one fake dial ends.
struct FakeOutcome {
  std::chrono::milliseconds Delay{0};  // how long the dial takes
  Error Err{};                         // the dial's error; none: a new FakeConn
  bool IgnoreCancel = false;           // take the whole delay even when ctx ends
};

class FakeTransport : public Transport {
 public:
  using Script = std::function<FakeOutcome(const DialConfig&)>;

  struct DialRecord {
    DialConfig Config{};
    Context::Clock::time_point Start{};
  };

  FakeTransport(transport::Profile profile, Script script)
      : profile_(std::move(profile)), script_(std::move(script)) {}

  Result<std::shared_ptr<Conn>> Dial(const Context& ctx, const DialConfig& config) override;
  // Not used by the client; fails.
  Result<std::unique_ptr<Listener>> Listen(const Context& ctx, std::string_view address,
                                           const std::any& config) override;
  transport::Profile Profile() const override { return profile_; }

  // Every dial so far, in the order they started.
  std::vector<DialRecord> Dials() const;
  // Every connection a dial returned, in the order they were made.
  std::vector<std::shared_ptr<FakeConn>> Conns() const;

 private:
  const transport::Profile profile_;
  const Script script_;
  mutable std::mutex mu_;
  std::vector<DialRecord> dials_;                 // guarded by mu_
  std::vector<std::shared_ptr<FakeConn>> conns_;  // guarded by mu_
};

}  // namespace brisdal::transport
