// A process-wide timer service: runs short callbacks at given steady-clock times on one
// shared timer thread, so that deadlines fire without a thread or a polling loop each.
//
// The service is a function-local static created on first use; its destructor (at process
// exit) stops the timer thread and joins it. Objects that schedule timers must therefore
// not do so from static destructors that run after it.
//
// Callbacks run on the timer thread, one at a time, and must be quick and must not block:
// a slow callback delays every later timer. They may schedule and cancel timers.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace brisdal {

class TimerService {
 public:
  using Clock = std::chrono::steady_clock;
  using TimerId = uint64_t;

  // The one instance; starts the timer thread on first use.
  static TimerService& Get();

  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // Runs fn on the timer thread once `when` has passed (at once if it already has).
  // Never returns 0.
  TimerId Schedule(Clock::time_point when, std::function<void()> fn);

  // Removes a timer that has not fired yet. A callback that is already running is not
  // waited for: callbacks must hold their own reference to whatever they touch.
  void Cancel(TimerId id);

 private:
  TimerService();
  void loop();

  using Key = std::pair<Clock::time_point, TimerId>;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;                                  // guarded by mu_
  TimerId next_id_ = 1;                                // guarded by mu_
  std::map<Key, std::function<void()>> queue_;         // guarded by mu_, earliest first
  std::map<TimerId, Clock::time_point> when_by_id_;    // guarded by mu_
  std::thread thread_;                                 // started last, joined by ~TimerService
};

}  // namespace brisdal
