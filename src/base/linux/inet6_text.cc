#include "base/inet6_text.h"

#include <arpa/inet.h>

namespace brisdal {

std::optional<std::array<uint8_t, 16>> ParseIPv6Text(const std::string& text) {
  std::array<uint8_t, 16> bytes{};
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

std::string FormatIPv6Text(const std::array<uint8_t, 16>& bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
  return buf;
}

}  // namespace brisdal
