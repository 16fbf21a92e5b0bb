#include "core/transport/native_socket.h"

namespace brisdal::transport {
namespace {

NetAddr netAddr(const SocketAddress& addr, const char* network) {
  if (addr.Size == 0) return {network, ""};
  return {network, addr.String()};
}

}  // namespace

NetAddr LocalNetAddr(NativeSocket s, const char* network) {
  return netAddr(LocalAddress(s), network);
}

NetAddr RemoteNetAddr(NativeSocket s, const char* network) {
  return netAddr(PeerAddress(s), network);
}

}  // namespace brisdal::transport
