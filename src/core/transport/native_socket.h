// The sockets of both transports and the few system calls they make on them, one
// implementation per platform (linux/native_socket.cc, windows/native_socket.cc).
//
// NativeSocket holds either system's handle: a file descriptor on Linux, a SOCKET
// (an unsigned pointer-sized handle) on Windows; kNoSocket is -1 on Linux and
// INVALID_SOCKET on Windows alike. OwnedSocket is its one owner and closes it with
// the system's own call. Every socket made here is non-blocking and not inherited by
// child processes.
//
// Errors: the system's text (errno on Linux, the Winsock code as a WinError on
// Windows) with the call's name where the texts below say so.
// Thread-safety: pure functions over sockets the caller owns; an OwnedSocket has none of
// its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include "base/error.h"
#include "core/transport/conn.h"
#include "core/transport/socket_addr.h"

namespace brisdal::transport {

using NativeSocket = intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

void CloseSocket(NativeSocket s);

class OwnedSocket {
 public:
  OwnedSocket() = default;
  explicit OwnedSocket(NativeSocket s) : s_(s) {}
  OwnedSocket(OwnedSocket&& other) noexcept : s_(other.Release()) {}
  OwnedSocket& operator=(OwnedSocket&& other) noexcept {
    if (this != &other) {
      Reset();
      s_ = other.Release();
    }
    return *this;
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  ~OwnedSocket() { Reset(); }

  NativeSocket Get() const { return s_; }
  bool Valid() const { return s_ != kNoSocket; }
  NativeSocket Release() { return std::exchange(s_, kNoSocket); }
  void Reset() {
    if (Valid()) CloseSocket(s_);
    s_ = kNoSocket;
  }

 private:
  NativeSocket s_ = kNoSocket;
};

// The error of the calling thread's last failed socket call.
Error LastSocketError();

// A new socket of family (an address's Family()) made ready by PrepareSocket.
// Errors: "socket: %s", PrepareSocket's.
Result<OwnedSocket> OpenSocket(int family, SocketKind kind);

// Makes s non-blocking and not inherited by child processes; TCP_NODELAY for streams.
// Errors: "fcntl: %s" / "ioctlsocket: %s", "setsockopt: %s".
Error PrepareSocket(NativeSocket s, SocketKind kind);

// Connects s to addr: a datagram socket at once, a stream socket in the background,
// whose end WaitFd (WaitFor::kWrite) announces and ConnectError then tells.
Error StartConnect(NativeSocket s, const SocketAddress& addr);
// The outcome of a background connect once the socket is writable: empty when it
// connected.
Error ConnectError(NativeSocket s);

Error BindSocket(NativeSocket s, const SocketAddress& addr);

// A prepared TCP socket listening on addr. The port stays this process's alone: no
// other socket can take it over while we hold it.
Result<OwnedSocket> ListenTCP(const SocketAddress& addr);

// The next connection waiting on listener, prepared; an empty OwnedSocket when none is
// waiting. Connections that fail before or while being taken are skipped.
Result<OwnedSocket> AcceptSocket(NativeSocket listener);

// Makes a connected TCP socket give up once what it sent, or a keepalive probe, has
// gone unacknowledged for bound, rather than after the system's retransmission limit
// (a quarter of an hour on Linux): a probe after a fifth of the bound in silence and
// then every tenth, and the system's user timeout (TCP_USER_TIMEOUT; TCP_MAXRT, in
// whole seconds, on Windows) at the bound. Its blocked calls then fail with a
// time-out (LastSocketErrorIsTimeout). Errors: "setsockopt: %s" (Windows "%w").
Error SetUnansweredLimit(NativeSocket s, std::chrono::milliseconds bound);

// Whether the calling thread's last failed socket call failed for lack of an answer
// (ETIMEDOUT; WSAETIMEDOUT on Windows).
bool LastSocketErrorIsTimeout();

// Ends both directions of a connected socket; blocked calls on it return.
void ShutdownSocket(NativeSocket s);

// The address s is bound to, or connected to; Size 0 when the system cannot say.
SocketAddress LocalAddress(NativeSocket s);
SocketAddress PeerAddress(NativeSocket s);

// The local or remote address of s as a NetAddr for network "tcp" or "udp".
NetAddr LocalNetAddr(NativeSocket s, const char* network);
NetAddr RemoteNetAddr(NativeSocket s, const char* network);

}  // namespace brisdal::transport
