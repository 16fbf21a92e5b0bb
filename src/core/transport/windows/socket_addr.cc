#include "core/transport/socket_addr.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>

#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "core/transport/windows/winsock.h"

namespace brisdal::transport {
namespace {

static_assert(sizeof(sockaddr_storage) == sizeof(SocketAddress::Storage));
static_assert(alignof(sockaddr_storage) <= alignof(SocketAddress));
static_assert(sizeof(ADDRESS_FAMILY) == 2 && offsetof(sockaddr, sa_family) == 0);
static_assert(offsetof(sockaddr_in, sin_port) == 2 && offsetof(sockaddr_in, sin_addr) == 4);
static_assert(offsetof(sockaddr_in6, sin6_port) == 2 && offsetof(sockaddr_in6, sin6_addr) == 8);

}  // namespace

const int kFamilyIPv4 = AF_INET;
const int kFamilyIPv6 = AF_INET6;

// The wide call: host names are UTF-8 here, which the narrow one would read in the
// ANSI code page. Its errors are Winsock codes.
Result<std::vector<SocketAddress>> LookUp(const std::string& host, const std::string& port,
                                          SocketKind kind, bool numeric) {
  if (Error err = StartWinsock()) return Fail(err);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST | AI_PASSIVE : 0);
  ADDRINFOW* list = nullptr;
  if (const int rc = GetAddrInfoW(Widen(host).c_str(), Widen(port).c_str(), &hints, &list);
      rc != 0) {
    return Fail(MakeWinError(static_cast<uint32_t>(rc)));
  }
  std::vector<SocketAddress> out;
  for (const ADDRINFOW* info = list; info != nullptr; info = info->ai_next) {
    out.push_back(SocketAddress::Of(info->ai_addr, static_cast<uint32_t>(info->ai_addrlen)));
  }
  FreeAddrInfoW(list);
  return out;
}

}  // namespace brisdal::transport
