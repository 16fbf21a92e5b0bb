#include "core/transport/quic/path_mtu.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/errorf.h"

namespace brisdal::transport::quic {
namespace {

SOCKET handleOf(NativeSocket s) { return static_cast<SOCKET>(s); }

bool setInt(NativeSocket s, int level, int name, int value) {
  return ::setsockopt(handleOf(s), level, name, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0;
}

// The probe mode, or else plain Don't Fragment.
bool dontFragment(NativeSocket s, int level, int discover, int dont_fragment) {
  return setInt(s, level, discover, IP_PMTUDISC_PROBE) || setInt(s, level, dont_fragment, TRUE);
}

}  // namespace

Error SetDontFragment(NativeSocket s, int family) {
  if (family == AF_INET6) {
    if (!dontFragment(s, IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_DONTFRAG)) {
      return Errorf("setsockopt IPV6_MTU_DISCOVER: %w", LastSocketError());
    }
    // IPv4 peers of a dual-stack socket: best effort, an IPv6-only socket refuses it.
    (void)dontFragment(s, IPPROTO_IP, IP_MTU_DISCOVER, IP_DONTFRAGMENT);
    return Error();
  }
  if (!dontFragment(s, IPPROTO_IP, IP_MTU_DISCOVER, IP_DONTFRAGMENT)) {
    return Errorf("setsockopt IP_MTU_DISCOVER: %w", LastSocketError());
  }
  return Error();
}

size_t SocketPathMTU(NativeSocket connected, bool v6) {
  DWORD mtu = 0;
  int len = sizeof mtu;
  const int rc = ::getsockopt(handleOf(connected), v6 ? IPPROTO_IPV6 : IPPROTO_IP,
                              v6 ? IPV6_MTU : IP_MTU, reinterpret_cast<char*>(&mtu), &len);
  return rc == 0 ? static_cast<size_t>(mtu) : 0;
}

}  // namespace brisdal::transport::quic
