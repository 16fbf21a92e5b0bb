#include "core/transport/quic/path_mtu.h"

namespace brisdal::transport::quic {
namespace {

constexpr size_t kUDPHeader = 8;
constexpr size_t kIPv4Header = 20;
constexpr size_t kIPv6Header = 40;

}  // namespace

size_t KernelMaxUDPPayload(const SocketAddress& remote, NativeSocket connected) {
  OwnedSocket own;
  if (connected == kNoSocket) {
    auto s = OpenSocket(remote.Family(), SocketKind::kDatagram);
    if (!s || StartConnect(s->Get(), remote)) return 0;
    own = std::move(*s);
    connected = own.Get();
  }
  // An IPv4 peer of a dual-stack socket travels as IPv4 (with its headers), but its
  // path is asked for as the socket's family.
  const size_t mtu = SocketPathMTU(connected, remote.Family() == kFamilyIPv6);
  const IPAddr host = remote.Host();
  const size_t headers = (host.Is6() && !host.Is4In6() ? kIPv6Header : kIPv4Header) + kUDPHeader;
  if (mtu <= headers) return 0;
  return mtu - headers;
}

}  // namespace brisdal::transport::quic
