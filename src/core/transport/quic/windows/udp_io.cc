#include "core/transport/quic/udp_io.h"

#include <winsock2.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include "core/transport/quic/path_mtu.h"

namespace brisdal::transport::quic {
namespace {

constexpr int kSocketBuffer = 4 << 20;

SOCKET handleOf(NativeSocket s) { return static_cast<SOCKET>(s); }

}  // namespace

Result<OwnedSocket> OpenUDPSocket(int family) {
  auto s = OpenSocket(family, SocketKind::kDatagram);
  if (!s) return s;
  const SOCKET handle = handleOf(s->Get());
  if (Error err = SetDontFragment(s->Get(), family)) return Fail(err);
  // Bigger buffers ride out bursts at full speed; the system caps what it allows.
  (void)::setsockopt(handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&kSocketBuffer),
                     sizeof kSocketBuffer);
  (void)::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&kSocketBuffer),
                     sizeof kSocketBuffer);
  // Otherwise an ICMP port unreachable for one client fails the server's next receive
  // with WSAECONNRESET. Best effort: without it such a receive only ends a pass early.
  BOOL report = FALSE;
  DWORD returned = 0;
  (void)::WSAIoctl(handle, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned,
                   nullptr, nullptr);
  return s;
}

// No report of a router's path MTU comes back as a failed receive here; the send side's
// WSAEMSGSIZE is how a smaller path shows.
Received ReceiveDatagram(NativeSocket s, uint8_t* buf, size_t cap, SocketAddress& from) {
  int from_len = sizeof from.Storage;
  const int n = ::recvfrom(handleOf(s), reinterpret_cast<char*>(buf), static_cast<int>(cap), 0,
                           from.Mutable(), &from_len);
  if (n == SOCKET_ERROR) return {Received::Outcome::kDrained};
  from.Size = static_cast<uint32_t>(from_len);
  return {Received::Outcome::kDatagram, static_cast<size_t>(n), static_cast<size_t>(n)};
}

bool SendDatagram(NativeSocket s, const sockaddr* to, uint32_t to_len, ByteView packet) {
  const int n = ::sendto(handleOf(s), reinterpret_cast<const char*>(packet.data()),
                         static_cast<int>(packet.size()), 0, to, static_cast<int>(to_len));
  return n != SOCKET_ERROR || ::WSAGetLastError() != WSAEMSGSIZE;
}

RunOutcome SendRun(NativeSocket, const sockaddr*, uint32_t, ByteView, size_t) {
  return RunOutcome::kRefused;
}

}  // namespace brisdal::transport::quic
