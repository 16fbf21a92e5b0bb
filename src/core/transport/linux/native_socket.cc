#include "core/transport/native_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/errno_text.h"
#include "base/errorf.h"

namespace brisdal::transport {
namespace {

int fdOf(NativeSocket s) { return static_cast<int>(s); }

using GetName = int (*)(int, sockaddr*, socklen_t*);

SocketAddress nameOf(NativeSocket s, GetName get) {
  SocketAddress addr;
  socklen_t size = sizeof addr.Storage;
  if (get(fdOf(s), addr.Mutable(), &size) != 0) return SocketAddress();
  addr.Size = size;
  return addr;
}

}  // namespace

void CloseSocket(NativeSocket s) { ::close(fdOf(s)); }

Error LastSocketError() { return Error::New(ErrnoText(errno)); }

Result<OwnedSocket> OpenSocket(int family, SocketKind kind) {
  OwnedSocket s(::socket(family, kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM, 0));
  if (s.Get() < 0) return Fail(Errorf("socket: %s", ErrnoText(errno)));
  if (Error err = PrepareSocket(s.Get(), kind)) return Fail(err);
  return s;
}

Error PrepareSocket(NativeSocket s, SocketKind kind) {
  const int fd = fdOf(s);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    return Errorf("fcntl: %s", ErrnoText(errno));
  }
  const int one = 1;
  if (kind == SocketKind::kStream &&
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    return Errorf("setsockopt: %s", ErrnoText(errno));
  }
  return Error();
}

Error StartConnect(NativeSocket s, const SocketAddress& addr) {
  if (::connect(fdOf(s), addr.Get(), addr.Size) != 0 && errno != EINPROGRESS) {
    return LastSocketError();
  }
  return Error();
}

Error ConnectError(NativeSocket s) {
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (::getsockopt(fdOf(s), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return LastSocketError();
  return so_error == 0 ? Error() : Error::New(ErrnoText(so_error));
}

Error BindSocket(NativeSocket s, const SocketAddress& addr) {
  if (::bind(fdOf(s), addr.Get(), addr.Size) != 0) return LastSocketError();
  return Error();
}

// SO_REUSEADDR only lets a restarted node bind again past the old connections'
// TIME_WAIT; Linux still refuses a second listener on the port.
Result<OwnedSocket> ListenTCP(const SocketAddress& addr) {
  OwnedSocket s(::socket(addr.Family(), SOCK_STREAM, 0));
  const int one = 1;
  if (s.Get() < 0 || ::setsockopt(fdOf(s.Get()), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fdOf(s.Get()), addr.Get(), addr.Size) != 0 || ::listen(fdOf(s.Get()), SOMAXCONN) != 0) {
    return Fail(LastSocketError());
  }
  if (Error err = PrepareSocket(s.Get(), SocketKind::kStream)) return Fail(err);
  return s;
}

Result<OwnedSocket> AcceptSocket(NativeSocket listener) {
  for (;;) {
    OwnedSocket s(::accept4(fdOf(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (s.Get() >= 0) {
      if (Error err = PrepareSocket(s.Get(), SocketKind::kStream)) continue;
      return s;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return OwnedSocket();
    if (errno != EINTR && errno != ECONNABORTED) return Fail(LastSocketError());
  }
}

Error SetUnansweredLimit(NativeSocket s, std::chrono::milliseconds bound) {
  using std::chrono::seconds;
  const int fd = fdOf(s);
  // Keepalive times are whole seconds here; a bound below 10 s probes every second.
  const int idle = static_cast<int>(std::max<int64_t>(1, (bound / 5) / seconds(1)));
  const int interval = static_cast<int>(std::max<int64_t>(1, (bound / 10) / seconds(1)));
  const int one = 1;
  const unsigned user_timeout = static_cast<unsigned>(bound.count());
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout) != 0) {
    return Errorf("setsockopt: %s", ErrnoText(errno));
  }
  return Error();
}

bool LastSocketErrorIsTimeout() { return errno == ETIMEDOUT; }

void ShutdownSocket(NativeSocket s) { ::shutdown(fdOf(s), SHUT_RDWR); }

SocketAddress LocalAddress(NativeSocket s) { return nameOf(s, ::getsockname); }

SocketAddress PeerAddress(NativeSocket s) { return nameOf(s, ::getpeername); }

}  // namespace brisdal::transport
