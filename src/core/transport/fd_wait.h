// Waiting on a non-blocking socket with a way to be woken: what lets a deadline set
// from another thread, a cancelled Context or Close return a blocked call at once.
//
// WakeFd is owned by one waiter at a time (a connection keeps one for its reader and
// one for its writers). Wake may be called from any thread; WaitFd returns kWoken
// after it and clears it.
//
// Linux (linux/fd_wait.cc): an eventfd beside the socket in one ppoll, to the
// nanosecond. Windows (windows/fd_wait.cc): WSAPoll, which waits on sockets only, so
// the waker is a UDP socket on loopback connected to itself, and Wake sends it one
// byte. WSAEventSelect with WSAWaitForMultipleEvents was the alternative, and is
// wrong here: a socket takes only one event object, so a connection's reader and
// writer, each waiting with its own waker, would steal each other's signals, and its
// edge-triggered write event is not re-armed by what GnuTLS sends. WSAPoll waits in
// whole milliseconds: a deadline is rounded up, never down, so a wait never ends
// early and never spins.
//
// Errors: WakeFd::Open reports the system error text; after kFailed, LastSocketError()
// (native_socket.h) tells why.
#pragma once

#include <chrono>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "core/transport/native_socket.h"

namespace brisdal::transport {

class WakeFd {
 public:
  static Result<WakeFd> Open();

  void Wake() const;
  // Forgets earlier wakes.
  void Clear() const;
  // An eventfd on Linux, a socket on Windows.
  NativeSocket Get() const { return handle_.Get(); }

 private:
  explicit WakeFd(OwnedSocket handle) : handle_(std::move(handle)) {}

  OwnedSocket handle_;
};

// What a wait waits for beside the waker: s readable, s writable, or nothing (s is
// then not looked at).
enum class WaitFor { kWakeOnly, kRead, kWrite };

enum class WaitResult { kReady, kWoken, kTimedOut, kFailed };

// Waits until s is ready for what, wake was woken, or deadline passed (none: no
// limit). An error or hang-up on s counts as ready.
WaitResult WaitFd(NativeSocket s, WaitFor what, const WakeFd& wake,
                  std::optional<Context::Clock::time_point> deadline);

}  // namespace brisdal::transport
