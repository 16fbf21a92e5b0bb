/*
 * Converts between address text and socket addresses, and sets up descriptors. Resolve and
 * ParseListenAddress both go through getaddrinfo and copy its results into SocketAddress values,
 * so nothing refers to the resolver's list after it is freed. In the other direction, the local
 * and remote lookups fill a SocketAddress from the kernel and print it through String and
 * JoinHostPort.
 */
#include "core/transport/socket_addr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/errno_text.h"
#include "base/errorf.h"

namespace brisdal::transport {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

using GetName = int (*)(int, sockaddr*, socklen_t*);

NetAddr socketNetAddr(int fd, const char* network, GetName get) {
  SocketAddress addr;
  // Size goes in as the buffer's capacity and comes back as the address's length. If the call
  // fails, for example on an unconnected socket's peer, the address text is empty.
  addr.Size = sizeof addr.Storage;
  if (get(fd, reinterpret_cast<sockaddr*>(&addr.Storage), &addr.Size) != 0) return {network, ""};
  return {network, addr.String()};
}

}  // namespace

std::string JoinHostPort(std::string_view host, int64_t port) {
  const std::string port_text = std::to_string(port);
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + port_text;
  }
  return std::string(host) + ":" + port_text;
}

std::string SocketAddress::String() const {
  char host[INET6_ADDRSTRLEN] = {};
  if (Storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&Storage);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return JoinHostPort(host, ntohs(in6->sin6_port));
  }
  const auto* in4 = reinterpret_cast<const sockaddr_in*>(&Storage);
  inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
  return JoinHostPort(host, ntohs(in4->sin_port));
}

Result<std::vector<SocketAddress>> Resolve(const std::string& host, int64_t port, int socktype) {
  if (port < 0 || port > 65535) return Fail(Errorf("invalid port %d", port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = socktype;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw);
  if (rc != 0) return Fail(Errorf("lookup %s: %s", host, std::string(gai_strerror(rc))));
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  std::vector<SocketAddress> out;
  for (const addrinfo* info = list.get(); info != nullptr; info = info->ai_next) {
    SocketAddress addr;
    std::memcpy(&addr.Storage, info->ai_addr, info->ai_addrlen);
    addr.Size = info->ai_addrlen;
    out.push_back(addr);
  }
  if (out.empty()) return Fail(Errorf("lookup %s: no such host", host));
  return out;
}

Result<SocketAddress> ParseListenAddress(std::string_view address, int socktype) {
  // The last colon separates the port, so "[::1]:443" splits into "[::1]" and "443", and the
  // brackets are then removed for getaddrinfo.
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Fail(Errorf("address %s: missing port", address));
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) host = "0.0.0.0";
  const std::string port(address.substr(colon + 1));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* raw = nullptr;
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &raw);
  if (rc != 0) return Fail(Errorf("address %s: %s", address, std::string(gai_strerror(rc))));
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  SocketAddress addr;
  // Only the first result is used; a successful getaddrinfo returns at least one.
  std::memcpy(&addr.Storage, list->ai_addr, list->ai_addrlen);
  addr.Size = list->ai_addrlen;
  return addr;
}

NetAddr LocalNetAddr(int fd, const char* network) {
  return socketNetAddr(fd, network, ::getsockname);
}

NetAddr RemoteNetAddr(int fd, const char* network) {
  return socketNetAddr(fd, network, ::getpeername);
}

// On failure fd stays open and remains the caller's to close.
Error PrepareSocket(int fd, bool stream) {
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK is added to the flags just read, since F_SETFL replaces the whole set.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    return Errorf("fcntl: %s", ErrnoText(errno));
  }
  const int one = 1;
  // The option belongs to TCP, so datagram sockets skip it.
  if (stream && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    return Errorf("setsockopt: %s", ErrnoText(errno));
  }
  return Error();
}

}  // namespace brisdal::transport
