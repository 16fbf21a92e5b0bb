#include "core/transport/quic/io_wait.h"

namespace brisdal::transport::quic {

Result<OwnedSocket> IoTimer::OpenHandle() { return OwnedSocket(); }

void IoTimer::Set(std::optional<TimePoint> at, uint64_t gen) {
  bool earlier = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!take(at, gen, earlier)) return;
  }
  // Only a wake makes the wait in progress take an earlier time. A later one is taken
  // at the next wait (the thread wakes once for nothing).
  if (earlier) wake_->Wake();
}

WaitResult WaitIO(NativeSocket s, const WakeFd& wake, IoTimer& timer,
                  std::optional<IoTimer::TimePoint> at, uint64_t gen) {
  {
    std::lock_guard<std::mutex> lock(timer.mu_);
    bool earlier = false;
    (void)timer.take(at, gen, earlier);
    at = timer.at_;  // a later decision than the caller's may be in force
  }
  return WaitFd(s, WaitFor::kRead, wake, at);
}

}  // namespace brisdal::transport::quic
