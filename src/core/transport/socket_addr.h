// Socket addresses for both network transports: the "host:port" text of a dial, name
// resolution and a system socket address held without the system's headers.
//
// sockaddr_in and sockaddr_in6 are laid out alike on both systems (a 16-bit family,
// the port in network order at byte 2, the IPv4 address at byte 4, the IPv6 address
// at byte 8); only the family numbers and the resolver differ, and those live in each
// platform's part (linux/socket_addr.cc, windows/socket_addr.cc), which checks the
// layout against the system's headers.
//
// Errors: Resolve reports the resolver's text ("lookup <host>: <reason>").
// Thread-safety: pure functions (Resolve blocks in the system resolver).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/ip_addr.h"

struct sockaddr;  // the system's, declared by its socket header

namespace brisdal::transport {

enum class SocketKind { kStream, kDatagram };

// This system's AF_INET and AF_INET6.
extern const int kFamilyIPv4;
extern const int kFamilyIPv6;

// "host:port", or "[host]:port" when host contains a colon (an IPv6 literal).
std::string JoinHostPort(std::string_view host, int64_t port);

// A system socket address (sockaddr_in or sockaddr_in6) and its length.
struct SocketAddress {
  // The room of the system's sockaddr_storage: 128 bytes, aligned for any family, on
  // both systems (each platform part checks).
  alignas(8) unsigned char Storage[128] = {};
  uint32_t Size = 0;

  // A copy of the size bytes at addr (at most the room there is).
  static SocketAddress Of(const sockaddr* addr, uint32_t size);

  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(Storage); }
  sockaddr* Mutable() { return reinterpret_cast<sockaddr*>(Storage); }
  // The address family (kFamilyIPv4, kFamilyIPv6), for a socket of the same family.
  int Family() const;
  // The host's address (an IPv4-mapped one stays IPv6); unset for another family.
  IPAddr Host() const;
  uint16_t Port() const;
  // "host:port" as JoinHostPort writes it.
  std::string String() const;
};

// Whether a and b name the same host (ports aside).
bool SameHost(const SocketAddress& a, const SocketAddress& b);

// The addresses of host for a socket of kind, in the resolver's order.
Result<std::vector<SocketAddress>> Resolve(const std::string& host, int64_t port, SocketKind kind);

// Parses "host:port" or "[v6]:port" with a numeric host (empty host: any IPv4 address).
Result<SocketAddress> ParseListenAddress(std::string_view address, SocketKind kind);

// The system resolver's answer for host and port, in its order; numeric: host is an
// address literal and the addresses are for binding. Errors: the resolver's reason
// alone (the callers above say what was looked up).
Result<std::vector<SocketAddress>> LookUp(const std::string& host, const std::string& port,
                                          SocketKind kind, bool numeric);

}  // namespace brisdal::transport
