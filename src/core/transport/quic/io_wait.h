// The wait of an endpoint's I/O thread: the socket, its waker, and a wake-up time that
// any thread may move without waking it.
//
// Other threads run passes too (a writer sending what it queued: endpoint.h), and such
// a pass often moves the earliest timer: an acknowledgement delay or a loss timer set
// earlier than the I/O thread's wait would end, or a timer the pass cleared that the
// wait would have woken for. Waking the I/O thread each time, only for it to recompute
// its deadline and wait again, was a thread switch per packet: Set moves the deadline
// of the wait in progress instead.
//
// Linux (linux/io_wait.cc): a timerfd beside the waker and the socket in one ppoll;
// Set rearms it, and the wait goes on untouched. Windows (windows/io_wait.cc): WSAPoll
// waits on sockets only, so Set keeps the time and wakes the thread when it is earlier
// than before, and the wait begins again until it.
//
// Decisions about the deadline are made under the endpoint's lock and numbered there
// (gen); the calls that carry them out run after it is released, in any order, so Set
// ignores a decision older than the one in force: the latest one made wins.
//
// The I/O thread carries out its own decision as its wait begins (WaitIO), which never
// needs a wake.
//
// Errors: OpenHandle reports the system error text. Thread-safety: Set may be called
// from any thread; WaitIO only by the I/O thread. Ownership: the timer owns its handle
// and borrows the waker.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "core/transport/fd_wait.h"
#include "core/transport/native_socket.h"

namespace brisdal::transport::quic {

class IoTimer {
 public:
  using TimePoint = Context::Clock::time_point;

  // What the timer waits with (a timerfd on Linux, nothing on Windows).
  static Result<OwnedSocket> OpenHandle();
  // handle: from OpenHandle; wake: the I/O thread's waker, which must outlive the timer.
  IoTimer(OwnedSocket handle, const WakeFd& wake) : handle_(std::move(handle)), wake_(&wake) {}
  IoTimer(const IoTimer&) = delete;
  IoTimer& operator=(const IoTimer&) = delete;

  // The wait ends at at (none: never by itself), unless a later-numbered decision was
  // carried out already.
  void Set(std::optional<TimePoint> at, uint64_t gen);

 private:
  friend WaitResult WaitIO(NativeSocket s, const WakeFd& wake, IoTimer& timer,
                           std::optional<TimePoint> at, uint64_t gen);
  // Takes the decision unless a later one was; earlier: it ends the wait sooner than
  // the one in force. False when it was not taken.
  bool take(std::optional<TimePoint> at, uint64_t gen, bool& earlier);

  const OwnedSocket handle_;             // the timerfd on Linux; unused on Windows
  [[maybe_unused]] const WakeFd* wake_;  // Windows's Set wakes the thread with it
  mutable std::mutex mu_;
  uint64_t gen_ = 0;             // guarded by mu_
  std::optional<TimePoint> at_;  // guarded by mu_
};

// Sets timer to at (decision gen, as Set, but without a wake), then waits until s is
// readable, wake was woken, or timer's time came: kReady, kWoken, kTimedOut (kFailed:
// LastSocketError() tells why).
WaitResult WaitIO(NativeSocket s, const WakeFd& wake, IoTimer& timer,
                  std::optional<IoTimer::TimePoint> at, uint64_t gen);

inline bool IoTimer::take(std::optional<TimePoint> at, uint64_t gen, bool& earlier) {
  if (gen <= gen_) return false;
  gen_ = gen;
  earlier = at && (!at_ || *at < *at_);
  at_ = at;
  return true;
}

}  // namespace brisdal::transport::quic
