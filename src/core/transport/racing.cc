// Registry::DialWithRacing: the primary and fallback dials and their timer.
#include <chrono>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "base/chan.h"
#include "base/errorf.h"
#include "base/select.h"
#include "base/timer.h"
#include "core/transport/registry.h"

namespace brisdal::transport {
namespace {

// What one dial produced: a connection or an error.
struct Attempt {
  std::shared_ptr<Conn> conn;
  Error err;
};

// Room for both dials' attempts, so that no dial task ever blocks on delivering.
using Results = Chan<Attempt>;
constexpr size_t kMaxDials = 2;

// The fallback delay as a channel that receives one value when it has passed, until
// stopped. The timer callback holds its own reference to the channel.
class FallbackTimer {
 public:
  explicit FallbackTimer(std::chrono::nanoseconds delay) : fired_(std::make_shared<Chan<bool>>(1)) {
    id_ = TimerService::Get().Schedule(TimerService::Clock::now() + delay,
                                       [fired = fired_] { fired->TrySend(true); });
  }
  ~FallbackTimer() { Stop(); }
  FallbackTimer(const FallbackTimer&) = delete;
  FallbackTimer& operator=(const FallbackTimer&) = delete;

  void Stop() {
    if (!fired_) return;
    TimerService::Get().Cancel(id_);
    fired_.reset();
  }
  // Null once stopped: Select never picks a null channel.
  Chan<bool>* channel() const { return fired_.get(); }

 private:
  std::shared_ptr<Chan<bool>> fired_;
  TimerService::TimerId id_ = 0;
};

// One racing dial: up to two dial tasks, both on the registry's task group, talking
// to the caller only through the results queue.
class Race {
 public:
  Race(const Registry& registry, TaskGroup& tasks, const Context& ctx, const RacingConfig& racing,
       const DialConfig& config)
      : registry_(registry), tasks_(tasks), racing_(racing), config_(config) {
    std::tie(dial_ctx_, cancel_) = WithCancel(ctx);
  }
  // Aborts the dial that lost, or both when ctx ended first.
  ~Race() { cancel_(); }
  Race(const Race&) = delete;
  Race& operator=(const Race&) = delete;

  Result<std::shared_ptr<Conn>> Run(const Context& ctx) {
    startDial(racing_.Primary);
    const auto delay = racing_.FallbackDelay < std::chrono::nanoseconds(1) ? kDefaultFallbackDelay
                                                                           : racing_.FallbackDelay;
    FallbackTimer timer(delay);
    Error last_err;
    while (outstanding_ > 0) {
      std::optional<Attempt> attempt;
      bool delay_passed = false;
      Result<size_t> fired = Select(
          ctx, Recv(results_.get(), [&](std::optional<Attempt> a) { attempt = std::move(a); }),
          Recv(timer.channel(), [&](std::optional<bool>) { delay_passed = true; }));
      if (!fired) {
        drain();
        return Fail(fired.error());
      }
      if (delay_passed) {
        startFallback(timer);
        continue;
      }
      // The results queue is never closed, so a fired receive holds an attempt.
      outstanding_--;
      if (attempt->conn) {
        drain();
        return std::move(attempt->conn);
      }
      last_err = attempt->err;
      startFallback(timer);
    }
    return Fail(last_err);
  }

 private:
  void startDial(const transport::Profile& profile) {
    outstanding_++;
    auto task = [registry = &registry_, ctx = dial_ctx_, profile, config = config_,
                 results = results_]() mutable {
      results->TrySend(dialOne(*registry, ctx, profile, std::move(config)));
    };
    if (Error err = tasks_.Go(std::move(task))) results_->TrySend(Attempt{nullptr, err});
  }

  static Attempt dialOne(const Registry& registry, const Context& ctx,
                         const transport::Profile& profile, DialConfig config) {
    std::shared_ptr<Transport> transport = registry.Get(profile);
    if (!transport) return Attempt{nullptr, Errorf("transport not registered: %s", profile)};
    config.Profile = profile;
    Result<std::shared_ptr<Conn>> conn = transport->Dial(ctx, config);
    if (!conn) return Attempt{nullptr, conn.error()};
    return Attempt{std::move(*conn), Error()};
  }

  void startFallback(FallbackTimer& timer) {
    if (fallback_started_ || racing_.Fallback.empty() || racing_.Fallback == racing_.Primary) {
      return;
    }
    fallback_started_ = true;
    timer.Stop();
    startDial(racing_.Fallback);
  }

  // Hands the dials still outstanding to a task that closes every connection they
  // produce. Each dial delivers exactly one attempt, so the task ends.
  void drain() {
    cancel_();
    if (outstanding_ == 0) return;
    auto task = [results = results_, count = outstanding_] {
      for (int i = 0; i < count; i++) {
        Result<Attempt> late = results->Receive(Background());
        if (late && late->conn) (void)late->conn->Close();
      }
    };
    // Without a thread of its own the drain runs here; the dials are cancelled, so it
    // does not wait long.
    if (tasks_.Go(task)) task();
  }

  const Registry& registry_;
  TaskGroup& tasks_;
  Context dial_ctx_;   // the dials' context, a child of the caller's
  CancelFunc cancel_;  // cancels dial_ctx_; called on every way out
  const RacingConfig& racing_;
  const DialConfig config_;
  const std::shared_ptr<Results> results_ = std::make_shared<Results>(kMaxDials);
  int outstanding_ = 0;
  bool fallback_started_ = false;
};

}  // namespace

Result<std::shared_ptr<Conn>> Registry::DialWithRacing(const Context& ctx,
                                                       const RacingConfig& racing,
                                                       const DialConfig& config) {
  return Race(*this, tasks_, ctx, racing, config).Run(ctx);
}

}  // namespace brisdal::transport
