#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/timer.h"

namespace brisdal {

const Error kCanceled = Error::New("context canceled");
const Error kDeadlineExceeded = Error::New("context deadline exceeded");

namespace context_detail {

// The shared state behind a Context that can end. Callbacks are fired one at a time by
// the thread that ends the context, each outside the lock, so that a callback may use
// the context freely and a handle destroyed meanwhile can drop callbacks not yet fired.
class State : public std::enable_shared_from_this<State> {
 public:
  using TimePoint = Context::Clock::time_point;

  explicit State(std::optional<TimePoint> deadline) : deadline_(deadline) {}

  std::optional<TimePoint> deadline() const { return deadline_; }

  bool done() const { return done_.load(std::memory_order_acquire); }

  Error err() {
    if (!done()) return {};
    std::lock_guard<std::mutex> lock(mu_);
    return err_;
  }

  Error wait() {
    std::unique_lock<std::mutex> lock(mu_);
    done_cv_.wait(lock, [&] { return bool(err_); });
    return err_;
  }

  Error waitFor(Context::Clock::duration d) {
    std::unique_lock<std::mutex> lock(mu_);
    done_cv_.wait_for(lock, d, [&] { return bool(err_); });
    return err_;
  }

  // Ends the context with err unless it has ended already.
  void cancel(const Error& err);

  ContextCallback addCallback(std::function<void()> fn);
  void removeCallback(uint64_t id);

  // Keeps the registration that ends this context with its parent.
  void setParentLink(ContextCallback link);
  // Keeps the timer that ends this context at its deadline.
  void setTimer(TimerService::TimerId id);

 private:
  void fireCallbacks();

  const std::optional<TimePoint> deadline_;
  std::atomic<bool> done_{false};

  std::mutex mu_;
  std::condition_variable done_cv_;   // signalled once, when err_ is set
  std::condition_variable fired_cv_;  // signalled after each callback returns
  Error err_;                         // guarded by mu_; set once
  std::map<uint64_t, std::function<void()>> callbacks_;  // guarded by mu_, in order
  uint64_t next_id_ = 1;                                 // guarded by mu_
  uint64_t firing_id_ = 0;                               // guarded by mu_; 0: none
  std::thread::id firing_thread_;                        // guarded by mu_
  ContextCallback parent_link_;                          // guarded by mu_
  TimerService::TimerId timer_ = 0;                      // guarded by mu_
};

void State::cancel(const Error& err) {
  ContextCallback parent_link;
  TimerService::TimerId timer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (err_) return;
    err_ = err;
    done_.store(true, std::memory_order_release);
    parent_link = std::move(parent_link_);
    timer = timer_;
  }
  done_cv_.notify_all();
  fireCallbacks();
  // Detaching from the parent and dropping the timer happen outside the lock; both may
  // wait for or race with a callback that calls cancel() again, which returns at once.
  parent_link.Reset();
  if (timer != 0) TimerService::Get().Cancel(timer);
}

void State::fireCallbacks() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!callbacks_.empty()) {
    auto first = callbacks_.begin();
    std::function<void()> fn = std::move(first->second);
    firing_id_ = first->first;
    firing_thread_ = std::this_thread::get_id();
    callbacks_.erase(first);
    lock.unlock();
    fn();
    fn = nullptr;  // its captures may unregister from this state: release them unlocked
    lock.lock();
    firing_id_ = 0;
    fired_cv_.notify_all();
  }
}

ContextCallback State::addCallback(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!err_) {
      uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return ContextCallback(shared_from_this(), id);
    }
  }
  fn();
  return {};
}

void State::removeCallback(uint64_t id) {
  std::unique_lock<std::mutex> lock(mu_);
  if (callbacks_.erase(id) != 0) return;
  const auto self = std::this_thread::get_id();
  fired_cv_.wait(lock, [&] { return firing_id_ != id || firing_thread_ == self; });
}

void State::setParentLink(ContextCallback link) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!err_) {
      parent_link_ = std::move(link);
      return;
    }
  }
  // Ended meanwhile: cancel() has detached already, so detach here (outside the lock).
  link.Reset();
}

void State::setTimer(TimerService::TimerId id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!err_) {
      timer_ = id;
      return;
    }
  }
  TimerService::Get().Cancel(id);
}

}  // namespace context_detail

using context_detail::State;

ContextCallback::ContextCallback(std::shared_ptr<State> state, uint64_t id)
    : state_(std::move(state)), id_(id) {}

ContextCallback::ContextCallback(ContextCallback&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

ContextCallback& ContextCallback::operator=(ContextCallback&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ContextCallback::~ContextCallback() { Reset(); }

void ContextCallback::Reset() {
  if (!state_) return;
  state_->removeCallback(id_);
  state_.reset();
  id_ = 0;
}

Error Context::Err() const { return state_ ? state_->err() : Error(); }

bool Context::Done() const { return state_ && state_->done(); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  return state_ ? state_->deadline() : std::nullopt;
}

Error Context::Wait() const {
  if (state_) return state_->wait();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

Error Context::WaitFor(Clock::duration d) const {
  if (state_) return state_->waitFor(d);
  std::this_thread::sleep_for(d);
  return {};
}

ContextCallback Context::OnDone(std::function<void()> fn) const {
  if (!state_) return {};
  return state_->addCallback(std::move(fn));
}

std::pair<Context, CancelFunc> Context::newChild(const Context& parent,
                                                 std::optional<Clock::time_point> deadline) {
  const std::optional<Clock::time_point> inherited = parent.Deadline();
  const bool own_deadline = deadline && (!inherited || *deadline < *inherited);
  auto state = std::make_shared<State>(own_deadline ? deadline : inherited);
  CancelFunc cancel = [state] { state->cancel(kCanceled); };

  // The links hold the child weakly: an abandoned child is freed, and its destructor
  // unregisters it from the parent.
  std::weak_ptr<State> weak = state;
  if (parent.state_) {
    State* parent_state = parent.state_.get();
    state->setParentLink(parent.OnDone([weak, parent_state] {
      if (auto child = weak.lock()) child->cancel(parent_state->err());
    }));
  }
  if (own_deadline) {
    if (*deadline <= Clock::now()) {
      state->cancel(kDeadlineExceeded);
    } else {
      state->setTimer(TimerService::Get().Schedule(*deadline, [weak] {
        if (auto child = weak.lock()) child->cancel(kDeadlineExceeded);
      }));
    }
  }
  return {Context(std::move(state)), std::move(cancel)};
}

Context Background() { return Context(); }

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return Context::newChild(parent, std::nullopt);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline) {
  return Context::newChild(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           Context::Clock::duration timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

}  // namespace brisdal
