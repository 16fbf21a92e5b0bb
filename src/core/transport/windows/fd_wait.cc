#include "core/transport/fd_wait.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <climits>

#include "base/errorf.h"
#include "core/transport/windows/winsock.h"

namespace brisdal::transport {
namespace {

SOCKET handleOf(NativeSocket s) { return static_cast<SOCKET>(s); }

short eventsOf(WaitFor what) {
  switch (what) {
    case WaitFor::kRead:
      return POLLRDNORM;
    case WaitFor::kWrite:
      return POLLWRNORM;
    case WaitFor::kWakeOnly:
      break;
  }
  return 0;
}

// Whole milliseconds, rounded up; INT_MAX at most (WSAPoll's limit, some 24 days: the
// loop waits again).
int timeoutMillis(Context::Clock::duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// A UDP socket on 127.0.0.1 connected to its own address: what it sends itself makes
// it readable. One byte is a wake; a full receive buffer already means "woken".
Result<WakeFd> WakeFd::Open() {
  auto s = OpenSocket(AF_INET, SocketKind::kDatagram);
  if (!s) return Fail(Errorf("wake socket: %w", s.error()));
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SocketAddress addr = SocketAddress::Of(reinterpret_cast<const sockaddr*>(&loopback),
                                         sizeof loopback);
  if (Error err = BindSocket(s->Get(), addr)) return Fail(Errorf("wake socket: %w", err));
  addr = LocalAddress(s->Get());
  if (Error err = StartConnect(s->Get(), addr)) return Fail(Errorf("wake socket: %w", err));
  return WakeFd(std::move(*s));
}

void WakeFd::Wake() const {
  const char one = 1;
  (void)::send(handleOf(Get()), &one, 1, 0);
}

void WakeFd::Clear() const {
  char buf[64];
  while (::recv(handleOf(Get()), buf, sizeof buf, 0) >= 0) {
  }
}

WaitResult WaitFd(NativeSocket s, WaitFor what, const WakeFd& wake,
                  std::optional<Context::Clock::time_point> deadline) {
  // The waker first: with nothing else to wait for, s stays out of the set (WSAPoll
  // refuses an entry that asks for no event).
  WSAPOLLFD fds[2] = {{handleOf(wake.Get()), POLLRDNORM, 0}, {handleOf(s), eventsOf(what), 0}};
  const ULONG count = what == WaitFor::kWakeOnly ? 1 : 2;
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = *deadline - Context::Clock::now();
      if (left <= Context::Clock::duration::zero()) return WaitResult::kTimedOut;
      timeout = timeoutMillis(left);
    }
    const int n = ::WSAPoll(fds, count, timeout);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR) continue;
    if (n == SOCKET_ERROR) return WaitResult::kFailed;
    if (fds[0].revents != 0) {
      wake.Clear();
      return WaitResult::kWoken;
    }
    if (fds[1].revents != 0) return WaitResult::kReady;
  }
}

}  // namespace brisdal::transport
