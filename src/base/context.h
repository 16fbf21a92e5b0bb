// Context: the cancellation token every blocking call takes.
//
// A Context is a cheap handle to shared state. It ends once: when its cancel function is
// called, when its deadline passes, or when its parent ends (a child never ends its
// parent). After that Err() reports why, forever:
//
//   kCanceled          "context canceled"           a cancel function was called
//   kDeadlineExceeded  "context deadline exceeded"  the deadline passed
//
// A child takes its parent's error when the parent ends. Code that wraps these errors
// keeps them testable with Is(err, kCanceled).
//
// Blocked work is woken either by waiting on the context (Wait, WaitFor) or by a callback
// registered with OnDone, which is how a blocked read or a child process is interrupted.
// Deadlines fire through the process-wide TimerService (base/timer.h), whose thread is
// owned by a function-local static and joined at exit; nothing polls.
//
// Background() (also the default-constructed Context) never ends and costs nothing.
// Always call the cancel function of WithCancel/WithDeadline/WithTimeout once the work is
// over: it detaches the child from its parent and drops its timer at once.
//
// Thread-safety: every function may be called from any thread; cancel functions are
// idempotent. Contexts must not be used from static destructors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace brisdal {

extern const Error kCanceled;
extern const Error kDeadlineExceeded;

namespace context_detail {
class State;
}

// The registration of an OnDone callback. Destroying it (or Reset) unregisters the
// callback; when the callback is running on another thread at that moment, it waits for
// it to return, so the callback never touches an object destroyed after its handle.
// Destroying the handle from inside its own callback does not wait.
class [[nodiscard]] ContextCallback {
 public:
  ContextCallback() = default;
  ContextCallback(ContextCallback&& other) noexcept;
  ContextCallback& operator=(ContextCallback&& other) noexcept;
  ContextCallback(const ContextCallback&) = delete;
  ContextCallback& operator=(const ContextCallback&) = delete;
  ~ContextCallback();

  // Unregisters now (as the destructor does); safe to repeat.
  void Reset();

 private:
  friend class context_detail::State;
  ContextCallback(std::shared_ptr<context_detail::State> state, uint64_t id);

  std::shared_ptr<context_detail::State> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Background: never ends.
  Context() = default;

  // Empty while the context runs; then kCanceled or kDeadlineExceeded (or the error the
  // parent ended with).
  Error Err() const;
  bool Done() const;

  // The earliest deadline of this context and its ancestors, if any has one.
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends and returns Err(). Never returns for Background().
  Error Wait() const;

  // Blocks until the context ends or d has elapsed, whichever comes first. Returns Err()
  // when the context ended, empty when d elapsed: the "sleep d unless cancelled" step.
  Error WaitFor(Clock::duration d) const;

  // Runs fn once when the context ends: on the thread that cancels it (the timer thread
  // for a deadline), or at once on this thread when it has ended already. fn must be
  // quick and must not block. Never runs for Background().
  ContextCallback OnDone(std::function<void()> fn) const;

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                                Clock::time_point deadline);
  // A child ending with parent, at deadline when given, and through the returned function.
  static std::pair<Context, std::function<void()>> newChild(
      const Context& parent, std::optional<Clock::time_point> deadline);
  explicit Context(std::shared_ptr<context_detail::State> state) : state_(std::move(state)) {}

  std::shared_ptr<context_detail::State> state_;  // null for Background
};

// Ends a context with kCanceled; idempotent, callable from any thread.
using CancelFunc = std::function<void()>;

Context Background();

// A child of parent that also ends when cancel is called.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);

// A child of parent that also ends with kDeadlineExceeded at deadline (at once when it
// has passed). The parent's deadline still applies when it is earlier.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           Context::Clock::duration timeout);

}  // namespace brisdal
