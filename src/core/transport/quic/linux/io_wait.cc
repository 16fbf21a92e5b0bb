#include "core/transport/quic/io_wait.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/errno_text.h"
#include "base/errorf.h"

namespace brisdal::transport::quic {

// std::chrono::steady_clock is CLOCK_MONOTONIC here, as the timerfd's.
Result<OwnedSocket> IoTimer::OpenHandle() {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return Fail(Errorf("quic: timerfd: %s", ErrnoText(errno)));
  return OwnedSocket(fd);
}

namespace {

void arm(NativeSocket timerfd, std::optional<IoTimer::TimePoint> at) {
  itimerspec spec{};  // all zero: disarmed
  if (at) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch()).count();
    // Zero would disarm it: a time at or before the clock's start is its first
    // nanosecond, which has passed.
    if (ns > 0) {
      spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    } else {
      spec.it_value.tv_nsec = 1;
    }
  }
  // Rearming also forgets an expiry not yet read: a wait never ends for a time replaced.
  (void)::timerfd_settime(static_cast<int>(timerfd), TFD_TIMER_ABSTIME, &spec, nullptr);
}

}  // namespace

// The wait in progress takes the new time by itself: no wake.
void IoTimer::Set(std::optional<TimePoint> at, uint64_t gen) {
  std::lock_guard<std::mutex> lock(mu_);
  bool earlier = false;
  if (take(at, gen, earlier)) arm(handle_.Get(), at_);
}

WaitResult WaitIO(NativeSocket s, const WakeFd& wake, IoTimer& timer,
                  std::optional<IoTimer::TimePoint> at, uint64_t gen) {
  timer.Set(at, gen);
  pollfd fds[3] = {{static_cast<int>(wake.Get()), POLLIN, 0},
                   {static_cast<int>(timer.handle_.Get()), POLLIN, 0},
                   {static_cast<int>(s), POLLIN, 0}};
  for (;;) {
    const int n = ::ppoll(fds, 3, nullptr, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WaitResult::kFailed;
    if (fds[0].revents != 0) {
      wake.Clear();
      return WaitResult::kWoken;
    }
    if (fds[1].revents != 0) {
      uint64_t expirations = 0;
      // Nothing to read when Set rearmed it since ppoll saw it: the pass is cheap.
      (void)!::read(fds[1].fd, &expirations, sizeof expirations);
      return WaitResult::kTimedOut;
    }
    if (fds[2].revents != 0) return WaitResult::kReady;
  }
}

}  // namespace brisdal::transport::quic
