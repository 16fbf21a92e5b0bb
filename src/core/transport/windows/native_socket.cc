#include "core/transport/native_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>

#include <algorithm>

#include "base/errorf.h"
#include "base/windows/win_error.h"
#include "core/transport/windows/winsock.h"

namespace brisdal::transport {
namespace {

static_assert(sizeof(NativeSocket) == sizeof(SOCKET));

SOCKET handleOf(NativeSocket s) { return static_cast<SOCKET>(s); }

using GetName = int(WSAAPI*)(SOCKET, sockaddr*, int*);

SocketAddress nameOf(NativeSocket s, GetName get) {
  SocketAddress addr;
  int size = sizeof addr.Storage;
  if (get(handleOf(s), addr.Mutable(), &size) != 0) return SocketAddress();
  addr.Size = static_cast<uint32_t>(size);
  return addr;
}

}  // namespace

void CloseSocket(NativeSocket s) { ::closesocket(handleOf(s)); }

Error LastSocketError() { return MakeWinError(static_cast<uint32_t>(::WSAGetLastError())); }

// Not inherited from the start (WSA_FLAG_NO_HANDLE_INHERIT): a child process started
// meanwhile on another thread never gets a copy.
Result<OwnedSocket> OpenSocket(int family, SocketKind kind) {
  if (Error err = StartWinsock()) return Fail(err);
  const bool stream = kind == SocketKind::kStream;
  OwnedSocket s(static_cast<NativeSocket>(
      ::WSASocketW(family, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? IPPROTO_TCP : IPPROTO_UDP,
                   nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!s.Valid()) return Fail(Errorf("socket: %w", LastSocketError()));
  if (Error err = PrepareSocket(s.Get(), kind)) return Fail(err);
  return s;
}

Error PrepareSocket(NativeSocket s, SocketKind kind) {
  u_long on = 1;
  if (::ioctlsocket(handleOf(s), FIONBIO, &on) != 0) {
    return Errorf("ioctlsocket: %w", LastSocketError());
  }
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(handleOf(s)), HANDLE_FLAG_INHERIT, 0)) {
    return Errorf("SetHandleInformation: %w", LastWinError());
  }
  const BOOL one = TRUE;
  if (kind == SocketKind::kStream &&
      ::setsockopt(handleOf(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                   sizeof one) != 0) {
    return Errorf("setsockopt: %w", LastSocketError());
  }
  return Error();
}

Error StartConnect(NativeSocket s, const SocketAddress& addr) {
  if (::connect(handleOf(s), addr.Get(), static_cast<int>(addr.Size)) != 0 &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    return LastSocketError();
  }
  return Error();
}

Error ConnectError(NativeSocket s) {
  int so_error = 0;
  int len = sizeof so_error;
  if (::getsockopt(handleOf(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) !=
      0) {
    return LastSocketError();
  }
  return so_error == 0 ? Error() : MakeWinError(static_cast<uint32_t>(so_error));
}

Error BindSocket(NativeSocket s, const SocketAddress& addr) {
  if (::bind(handleOf(s), addr.Get(), static_cast<int>(addr.Size)) != 0) return LastSocketError();
  return Error();
}

// SO_EXCLUSIVEADDRUSE, not SO_REUSEADDR: on Windows the latter would let another
// process bind the same port and take our clients' connections.
Result<OwnedSocket> ListenTCP(const SocketAddress& addr) {
  auto s = OpenSocket(addr.Family(), SocketKind::kStream);
  if (!s) return s;
  const BOOL one = TRUE;
  if (::setsockopt(handleOf(s->Get()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&one), sizeof one) != 0 ||
      ::bind(handleOf(s->Get()), addr.Get(), static_cast<int>(addr.Size)) != 0 ||
      ::listen(handleOf(s->Get()), SOMAXCONN) != 0) {
    return Fail(LastSocketError());
  }
  return s;
}

// An accepted socket inherits the listener's non-blocking mode, not its inheritance
// flag: PrepareSocket sets both.
Result<OwnedSocket> AcceptSocket(NativeSocket listener) {
  for (;;) {
    OwnedSocket s(static_cast<NativeSocket>(::accept(handleOf(listener), nullptr, nullptr)));
    if (s.Valid()) {
      if (Error err = PrepareSocket(s.Get(), SocketKind::kStream)) continue;
      return s;
    }
    const int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return OwnedSocket();
    if (code != WSAEINTR && code != WSAECONNRESET) return Fail(LastSocketError());
  }
}

// TCP_MAXRT as the Windows SDK documents it (IPPROTO_TCP level, seconds); mingw-w64's
// headers lack it.
constexpr int kTCPMaxRetransmitTime = 5;

Error SetUnansweredLimit(NativeSocket s, std::chrono::milliseconds bound) {
  tcp_keepalive keepalive{1, static_cast<u_long>((bound / 5).count()),
                          static_cast<u_long>((bound / 10).count())};
  DWORD returned = 0;
  if (::WSAIoctl(handleOf(s), SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0,
                 &returned, nullptr, nullptr) != 0) {
    return Errorf("setsockopt: %w", LastSocketError());
  }
  const DWORD max_rt = static_cast<DWORD>(
      std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
  // Wine has no TCP_MAXRT (WSAENOPROTOOPT): there the session's own liveness bound is
  // what ends a connection to a peer that stopped answering.
  if (::setsockopt(handleOf(s), IPPROTO_TCP, kTCPMaxRetransmitTime,
                   reinterpret_cast<const char*>(&max_rt), sizeof max_rt) != 0 &&
      ::WSAGetLastError() != WSAENOPROTOOPT) {
    return Errorf("setsockopt: %w", LastSocketError());
  }
  return Error();
}

bool LastSocketErrorIsTimeout() { return ::WSAGetLastError() == WSAETIMEDOUT; }

void ShutdownSocket(NativeSocket s) { ::shutdown(handleOf(s), SD_BOTH); }

SocketAddress LocalAddress(NativeSocket s) { return nameOf(s, ::getsockname); }

SocketAddress PeerAddress(NativeSocket s) { return nameOf(s, ::getpeername); }

}  // namespace brisdal::transport
