#include "core/transport/quic/path_mtu.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/errno_text.h"
#include "base/errorf.h"

namespace brisdal::transport::quic {

Error SetDontFragment(NativeSocket s, int family) {
  const int fd = static_cast<int>(s);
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

size_t SocketPathMTU(NativeSocket connected, bool v6) {
  int mtu = 0;
  socklen_t len = sizeof mtu;
  const int fd = static_cast<int>(connected);
  const int rc = v6 ? ::getsockopt(fd, IPPROTO_IPV6, IPV6_MTU, &mtu, &len)
                    : ::getsockopt(fd, IPPROTO_IP, IP_MTU, &mtu, &len);
  return rc == 0 && mtu > 0 ? static_cast<size_t>(mtu) : 0;
}

}  // namespace brisdal::transport::quic
