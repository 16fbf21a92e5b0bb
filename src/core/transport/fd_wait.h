// Waiting on a non-blocking socket with a way to be woken: what lets a deadline set
// from another thread, a cancelled Context or Close return a blocked call at once.
//
// WakeFd is an eventfd owned by one waiter at a time (a connection keeps one for its
// reader and one for its writers). Wake may be called from any thread; WaitFd returns
// kWoken after it and clears it.
//
// Errors: WakeFd::Open and WaitFd report the system error text.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/owned_fd.h"

namespace brisdal::transport {

class WakeFd {
 public:
  static Result<WakeFd> Open();

  void Wake() const;
  // Forgets earlier wakes.
  void Clear() const;
  int Get() const { return fd_.Get(); }

 private:
  explicit WakeFd(OwnedFd fd) : fd_(std::move(fd)) {}

  OwnedFd fd_;
};

enum class WaitResult { kReady, kWoken, kTimedOut, kFailed };

// Waits until fd has one of events (POLLIN, POLLOUT), wake was woken, or deadline
// passed (none: no limit). kFailed reports a poll failure (errno is kept).
WaitResult WaitFd(int fd, short events, const WakeFd& wake,
                  std::optional<Context::Clock::time_point> deadline);

}  // namespace brisdal::transport
