// The internet checksum (RFC 1071) of IP, ICMP, TCP and UDP, built up over several
// pieces (a pseudo-header, a header, a payload) and folded at the end.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace brisdal {

// Adds data to a running sum as big-endian 16-bit words. Every piece but the last must
// have an even length (a piece of odd length is padded with a zero byte).
uint64_t ChecksumAdd(uint64_t sum, ByteView data);
// The one's-complement checksum of the sum, ready to store big-endian.
uint16_t ChecksumFold(uint64_t sum);

// Sets the checksum field of the IPv4 header that header holds (all of it, options
// included).
void SetIPv4HeaderChecksum(std::span<uint8_t> header);
// The sum a TCP or UDP checksum over IPv4 starts from: the pseudo-header of the
// addresses in the IPv4 header ipv4 (at least 20 bytes), protocol and the length of
// what follows the IP header.
uint64_t IPv4PseudoHeaderSum(ByteView ipv4, uint8_t protocol, size_t length);
// The same over IPv6: the addresses in the IPv6 header ipv6 (at least 40 bytes), the
// upper-layer protocol and length (RFC 8200 section 8.1).
uint64_t IPv6PseudoHeaderSum(ByteView ipv6, uint8_t protocol, size_t length);

}  // namespace brisdal
