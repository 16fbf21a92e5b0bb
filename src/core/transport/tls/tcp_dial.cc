#include "core/transport/tls/tcp_dial.h"

#include "base/errorf.h"
#include "core/transport/conn.h"
#include "core/transport/fd_wait.h"

namespace brisdal::transport::tlsstream {
namespace {

Error connectError(const SocketAddress& addr, Error cause) {
  return Errorf("dial tcp %s: connect: %w", addr.String(), cause);
}

// Connects to one address, waiting at most until deadline and while ctx runs.
Result<OwnedSocket> connectOne(const Context& ctx, const SocketAddress& addr,
                               Context::Clock::time_point deadline) {
  auto s = OpenSocket(addr.Family(), SocketKind::kStream);
  if (!s) return s;
  if (Error err = StartConnect(s->Get(), addr)) return Fail(connectError(addr, err));
  auto wake = WakeFd::Open();
  if (!wake) return Fail(wake.error());
  ContextCallback on_done = ctx.OnDone([&wake] { wake->Wake(); });
  for (;;) {
    if (Error err = ctx.Err()) return Fail(err);
    switch (WaitFd(s->Get(), WaitFor::kWrite, *wake, deadline)) {
      case WaitResult::kWoken:
        continue;
      case WaitResult::kTimedOut:
        return Fail(connectError(addr, kTimeout));
      case WaitResult::kFailed:
        return Fail(connectError(addr, LastSocketError()));
      case WaitResult::kReady:
        break;
    }
    if (Error err = ConnectError(s->Get())) return Fail(connectError(addr, err));
    return s;
  }
}

}  // namespace

Result<OwnedSocket> DialTCP(const Context& ctx, const std::string& host, int64_t port,
                            std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = kDefaultConnectTimeout;
  const auto deadline =
      Context::Clock::now() + std::chrono::duration_cast<Context::Clock::duration>(timeout);
  auto addrs = Resolve(host, port, SocketKind::kStream);
  if (!addrs) return Fail(addrs.error());
  Error last;
  for (const SocketAddress& addr : *addrs) {
    auto s = connectOne(ctx, addr, deadline);
    if (s) return s;
    if (Is(s.error(), kCanceled) || Is(s.error(), kDeadlineExceeded)) return s;
    last = s.error();
  }
  return Fail(last);
}

}  // namespace brisdal::transport::tlsstream

