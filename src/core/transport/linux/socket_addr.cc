#include "core/transport/socket_addr.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <memory>

namespace brisdal::transport {
namespace {

static_assert(sizeof(sockaddr_storage) == sizeof(SocketAddress::Storage));
static_assert(alignof(sockaddr_storage) <= alignof(SocketAddress));
static_assert(sizeof(sa_family_t) == 2 && offsetof(sockaddr, sa_family) == 0);
static_assert(offsetof(sockaddr_in, sin_port) == 2 && offsetof(sockaddr_in, sin_addr) == 4);
static_assert(offsetof(sockaddr_in6, sin6_port) == 2 && offsetof(sockaddr_in6, sin6_addr) == 8);

struct AddrInfoFree {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

const int kFamilyIPv4 = AF_INET;
const int kFamilyIPv6 = AF_INET6;

Result<std::vector<SocketAddress>> LookUp(const std::string& host, const std::string& port,
                                          SocketKind kind, bool numeric) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST | AI_PASSIVE : 0);
  addrinfo* raw = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &raw); rc != 0) {
    return Fail(Error::New(gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  std::vector<SocketAddress> out;
  for (const addrinfo* info = list.get(); info != nullptr; info = info->ai_next) {
    out.push_back(SocketAddress::Of(info->ai_addr, info->ai_addrlen));
  }
  return out;
}

}  // namespace brisdal::transport
