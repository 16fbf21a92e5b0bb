/*
 * Sets the Don't Fragment mode on UDP sockets and turns the kernel's MTU for a route into a UDP
 * payload size. That size comes from a connected socket, the caller's or a temporary one, less the
 * headers that really travel, so v4-mapped IPv6 addresses are counted as IPv4.
 */
#include "core/transport/quic/path_mtu.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "base/errorf.h"
#include "base/owned_fd.h"

namespace brisdal::transport::quic {
namespace {

constexpr size_t kUDPHeader = 8;
constexpr size_t kIPv4Header = 20;
constexpr size_t kIPv6Header = 40;

bool isV4Mapped(const SocketAddress& a) {
  if (a.Storage.ss_family != AF_INET6) return false;
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a.Storage);
  return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr);
}

}  // namespace

Error SetDontFragment(int fd, int family) {
  const int v4 = IP_PMTUDISC_PROBE;
  if (family == AF_INET6) {
    const int v6 = IPV6_PMTUDISC_PROBE;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &v6, sizeof v6) != 0) {
      return Errorf("setsockopt IPV6_MTU_DISCOVER: %s", ErrnoText(errno));
    }
    // IPv4 peers of a dual-stack socket: best effort, an IPv6-only socket refuses it.
    (void)::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &v4, sizeof v4);
    return Error();
  }
  if (::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &v4, sizeof v4) != 0) {
    return Errorf("setsockopt IP_MTU_DISCOVER: %s", ErrnoText(errno));
  }
  return Error();
}

size_t KernelMaxUDPPayload(const SocketAddress& remote, int connected_fd) {
  OwnedFd own;
  int fd = connected_fd;
  if (fd < 0) {
    own = OwnedFd(::socket(remote.Storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Connecting a UDP socket sends nothing; it only fixes the destination, which gives the kernel
    // a route whose MTU it can report.
    if (own.Get() < 0 || ::connect(own.Get(), remote.Get(), remote.Size) != 0) return 0;
    fd = own.Get();
  }
  // The option asked below follows the socket's family, which must be remote's, while the header
  // size follows the packets: an MTU of 1500 gives 1452 for IPv6 and 1472 for IPv4, mapped or not.
  const bool v6 = remote.Storage.ss_family == AF_INET6 && !isV4Mapped(remote);
  int mtu = 0;
  socklen_t len = sizeof mtu;
  const int rc = remote.Storage.ss_family == AF_INET6
                     ? ::getsockopt(fd, IPPROTO_IPV6, IPV6_MTU, &mtu, &len)
                     : ::getsockopt(fd, IPPROTO_IP, IP_MTU, &mtu, &len);
  const size_t headers = (v6 ? kIPv6Header : kIPv4Header) + kUDPHeader;
  // Checked before subtracting, since an MTU below the header size would wrap around in size_t.
  if (rc != 0 || mtu <= 0 || static_cast<size_t>(mtu) <= headers) return 0;
  return static_cast<size_t>(mtu) - headers;
}

bool SameHost(const SocketAddress& a, const SocketAddress& b) {
  // An IPv4 address and its v4-mapped form differ in family and so count as different hosts.
  if (a.Storage.ss_family != b.Storage.ss_family) return false;
  if (a.Storage.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(&a.Storage)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&b.Storage)->sin_addr.s_addr;
  }
  if (a.Storage.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a.Storage)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b.Storage)->sin6_addr,
                       sizeof(in6_addr)) == 0;
  }
  return false;
}

}  // namespace brisdal::transport::quic
