// IPv6 addresses to and from text through the system's own conversions (inet_pton and
// inet_ntop, which each platform declares in its own header): RFC 4291 text in, RFC 5952
// text out. Internal to base (ip_addr.cc).
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace brisdal {

std::optional<std::array<uint8_t, 16>> ParseIPv6Text(const std::string& text);
std::string FormatIPv6Text(const std::array<uint8_t, 16>& bytes);

}  // namespace brisdal
