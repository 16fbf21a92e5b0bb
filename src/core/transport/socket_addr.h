// Sockets for both network transports: the "host:port" text of a dial, name
// resolution, the NetAddr of a connected or bound socket, and the options every
// socket gets.
//
// Errors: Resolve reports the resolver's text ("lookup <host>: <reason>").
// Thread-safety: pure functions (Resolve blocks in the system resolver).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/transport/conn.h"

namespace brisdal::transport {

// "host:port", or "[host]:port" when host contains a colon (an IPv6 literal).
std::string JoinHostPort(std::string_view host, int64_t port);

struct SocketAddress {
  sockaddr_storage Storage{};
  socklen_t Size = 0;

  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
  // "host:port" as JoinHostPort writes it.
  std::string String() const;
};

// The addresses of host for a socket of socktype (SOCK_STREAM, SOCK_DGRAM), in the
// resolver's order.
Result<std::vector<SocketAddress>> Resolve(const std::string& host, int64_t port, int socktype);

// Parses "host:port" or "[v6]:port" with a numeric host (empty host: any IPv4 address).
Result<SocketAddress> ParseListenAddress(std::string_view address, int socktype);

// Makes fd non-blocking and close-on-exec; TCP_NODELAY for stream sockets.
// Errors: "fcntl: %s", "setsockopt: %s".
Error PrepareSocket(int fd, bool stream);

// The local or remote address of socket fd, for network "tcp" or "udp".
NetAddr LocalNetAddr(int fd, const char* network);
NetAddr RemoteNetAddr(int fd, const char* network);

}  // namespace brisdal::transport
