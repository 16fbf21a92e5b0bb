// What the outbound pump reads from an IP packet, and the filter that lets only IPv4
// packets from the tunnel's own address into the session.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/ip_addr.h"

namespace brisdal::engine {

struct TunnelPacketMeta {
  IPAddr Src{};  // unset unless the header is long enough for its version
  IPAddr Dst{};
  uint8_t Protocol = 0;  // IPv6: the next-header byte
  size_t Length = 0;
  int Version = 0;  // the high 4 bits of the first byte
};

TunnelPacketMeta parseTunnelPacketMeta(ByteView packet);

// Why the filter drops a packet (the first that applies).
enum class DropReason { kNone, kEmpty, kNonIPv4, kIPv4TooShort, kMissingExpectedSrc, kSpoofedSource };
// The reason as the drop log names it: "", "empty", "non_ipv4", "ipv4_too_short",
// "missing_expected_src", "spoofed_source".
std::string_view DropReasonText(DropReason reason);

// Whether to forward packet, and why not (kNone when it goes). expected_src may be an
// IPv4-mapped IPv6 address.
struct ForwardVerdict {
  bool Forward = false;
  DropReason Reason = DropReason::kNone;
};
ForwardVerdict shouldForwardTunnelPacket(ByteView packet, const IPAddr& expected_src);

// An ICMPv4 "fragmentation needed and DF set" answer to dropped, carrying mtu and
// quoting its header and 8 bytes, addressed back to its source; empty when dropped is
// not an IPv4 packet with a sound header.
Bytes buildICMPv4FragNeeded(ByteView dropped, int mtu);
// The internet checksum of an ICMP message (from byte 20 to the end), written in place.
void setICMPChecksum(std::span<uint8_t> packet);

}  // namespace brisdal::engine
