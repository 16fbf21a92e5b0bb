// Waiting on a non-blocking socket with a way to be woken: what lets a deadline set
// from another thread, a cancelled Context or Close return a blocked call at once.
//
// WakeFd is an eventfd owned by one waiter at a time (a connection keeps one for its
// reader and one for its writers). Wake may be called from any thread; WaitFd returns
// kWoken after it and clears it. OwnedFd closes its descriptor once, on Reset or
// destruction.
//
// Errors: WakeFd::Open and WaitFd report the system error text.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace brisdal::transport::tlsstream {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Reset(); }

  int Get() const { return fd_; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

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

}  // namespace brisdal::transport::tlsstream
