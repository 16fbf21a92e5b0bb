#include "core/transport/socket_addr.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/big_endian.h"
#include "base/errorf.h"

namespace brisdal::transport {

std::string JoinHostPort(std::string_view host, int64_t port) {
  const std::string port_text = std::to_string(port);
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + port_text;
  }
  return std::string(host) + ":" + port_text;
}

SocketAddress SocketAddress::Of(const sockaddr* addr, uint32_t size) {
  SocketAddress out;
  out.Size = std::min<uint32_t>(size, sizeof out.Storage);
  std::memcpy(out.Storage, addr, out.Size);
  return out;
}

int SocketAddress::Family() const {
  uint16_t family = 0;
  std::memcpy(&family, Storage, sizeof family);  // in host order
  return family;
}

IPAddr SocketAddress::Host() const {
  if (Family() == kFamilyIPv6) {
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), Storage + 8, bytes.size());
    return IPAddr::V6(bytes);
  }
  if (Family() == kFamilyIPv4) return IPAddr::V4(GetBigEndian<uint32_t>(Storage + 4));
  return IPAddr();
}

uint16_t SocketAddress::Port() const {
  if (Family() != kFamilyIPv4 && Family() != kFamilyIPv6) return 0;
  return GetBigEndian<uint16_t>(Storage + 2);
}

std::string SocketAddress::String() const { return JoinHostPort(Host().String(), Port()); }

bool SameHost(const SocketAddress& a, const SocketAddress& b) {
  const IPAddr host = a.Host();
  return host.IsValid() && host == b.Host();
}

Result<std::vector<SocketAddress>> Resolve(const std::string& host, int64_t port,
                                           SocketKind kind) {
  if (port < 0 || port > 65535) return Fail(Errorf("invalid port %d", port));
  auto addrs = LookUp(host, std::to_string(port), kind, false);
  if (!addrs) return Fail(Errorf("lookup %s: %w", host, addrs.error()));
  if (addrs->empty()) return Fail(Errorf("lookup %s: no such host", host));
  return addrs;
}

Result<SocketAddress> ParseListenAddress(std::string_view address, SocketKind kind) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Fail(Errorf("address %s: missing port", address));
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) host = "0.0.0.0";
  auto addrs = LookUp(host, std::string(address.substr(colon + 1)), kind, true);
  if (!addrs) return Fail(Errorf("address %s: %w", address, addrs.error()));
  if (addrs->empty()) return Fail(Errorf("address %s: no address", address));
  return addrs->front();
}

}  // namespace brisdal::transport
