#include "core/transport/fd_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/errno_text.h"
#include "base/errorf.h"

namespace brisdal::transport {
namespace {

short eventsOf(WaitFor what) {
  switch (what) {
    case WaitFor::kRead:
      return POLLIN;
    case WaitFor::kWrite:
      return POLLOUT;
    case WaitFor::kWakeOnly:
      break;
  }
  return 0;
}

}  // namespace

Result<WakeFd> WakeFd::Open() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return Fail(Errorf("eventfd: %s", ErrnoText(errno)));
  return WakeFd(OwnedSocket(fd));
}

void WakeFd::Wake() const {
  const uint64_t one = 1;
  // A full counter already means "woken"; nothing else can go wrong here.
  (void)!::write(static_cast<int>(Get()), &one, sizeof one);
}

void WakeFd::Clear() const {
  uint64_t value = 0;
  (void)!::read(static_cast<int>(Get()), &value, sizeof value);
}

WaitResult WaitFd(NativeSocket s, WaitFor what, const WakeFd& wake,
                  std::optional<Context::Clock::time_point> deadline) {
  // The waker first: with nothing else to wait for, s stays out of the set.
  pollfd fds[2] = {{static_cast<int>(wake.Get()), POLLIN, 0},
                   {static_cast<int>(s), eventsOf(what), 0}};
  const nfds_t count = what == WaitFor::kWakeOnly ? 1 : 2;
  for (;;) {
    // To the nanosecond: QUIC's timers (acknowledgement delay, pacing) are often well
    // below a millisecond, and rounding them up would add latency.
    timespec timeout{};
    if (deadline) {
      const auto left = *deadline - Context::Clock::now();
      if (left <= Context::Clock::duration::zero()) return WaitResult::kTimedOut;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    const int n = ::ppoll(fds, count, deadline ? &timeout : nullptr, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WaitResult::kFailed;
    if (fds[0].revents != 0) {
      wake.Clear();
      return WaitResult::kWoken;
    }
    if (fds[1].revents != 0) return WaitResult::kReady;
  }
}

}  // namespace brisdal::transport
