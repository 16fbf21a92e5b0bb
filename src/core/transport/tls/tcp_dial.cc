/*
 * Opens a TCP connection by trying the resolved addresses one after another until one succeeds.
 * DialTCP fixes a single deadline and passes it to each connectOne, which starts the connect and
 * then waits for the socket to become writable, for the deadline or for the context.
 */
#include "core/transport/tls/tcp_dial.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/errno_text.h"
#include "base/errorf.h"
#include "core/transport/conn.h"
#include "core/transport/socket_addr.h"

namespace brisdal::transport::tlsstream {
namespace {

Error connectError(const SocketAddress& addr, Error cause) {
  return Errorf("dial tcp %s: connect: %w", addr.String(), cause);
}

// Connects to one address, waiting at most until deadline and while ctx runs.
Result<OwnedFd> connectOne(const Context& ctx, const SocketAddress& addr,
                           Context::Clock::time_point deadline) {
  OwnedFd fd(::socket(addr.Storage.ss_family, SOCK_STREAM, 0));
  if (fd.Get() < 0) return Fail(Errorf("socket: %s", ErrnoText(errno)));
  if (Error err = PrepareSocket(fd.Get(), true)) return Fail(err);
  // EINPROGRESS means the connect goes on in the background. One that succeeds at once takes the
  // same path below.
  if (::connect(fd.Get(), addr.Get(), addr.Size) != 0 && errno != EINPROGRESS) {
    return Fail(connectError(addr, Error::New(ErrnoText(errno))));
  }
  auto wake = WakeFd::Open();
  if (!wake) return Fail(wake.error());
  // Declared after wake and so destroyed before it, since the callback refers to wake.
  ContextCallback on_done = ctx.OnDone([&wake] { wake->Wake(); });
  for (;;) {
    // A wake only leads back here; this check decides whether the context has really ended.
    if (Error err = ctx.Err()) return Fail(err);
    switch (WaitFd(fd.Get(), POLLOUT, *wake, deadline)) {
      case WaitResult::kWoken:
        continue;
      case WaitResult::kTimedOut:
        return Fail(connectError(addr, kTimeout));
      case WaitResult::kFailed:
        return Fail(connectError(addr, Error::New(ErrnoText(errno))));
      case WaitResult::kReady:
        break;
    }
    // POLLOUT is also raised when a connect fails, so SO_ERROR has to tell a refused connection
    // from an established one.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) return Fail(connectError(addr, Error::New(ErrnoText(so_error))));
    return fd;
  }
}

}  // namespace

Result<OwnedFd> DialTCP(const Context& ctx, const std::string& host, int64_t port,
                        std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = kDefaultConnectTimeout;
  // Set before resolving and shared by all addresses: if the lookup and the first address use 7 of
  // 10 seconds, the next one has 3 left.
  const auto deadline =
      Context::Clock::now() + std::chrono::duration_cast<Context::Clock::duration>(timeout);
  auto addrs = Resolve(host, port, SOCK_STREAM);
  if (!addrs) return Fail(addrs.error());
  Error last;
  for (const SocketAddress& addr : *addrs) {
    auto fd = connectOne(ctx, addr, deadline);
    if (fd) return fd;
    // Once the context has ended, further addresses would fail the same way.
    if (Is(fd.error(), kCanceled) || Is(fd.error(), kDeadlineExceeded)) return fd;
    last = fd.error();
  }
  return Fail(last);
}

}  // namespace brisdal::transport::tlsstream

