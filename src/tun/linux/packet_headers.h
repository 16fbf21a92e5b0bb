// The IP and transport headers of a TCP or UDP packet, as the device's offloads read
// and rewrite them (offloaded_packet.h cuts super-packets, segment_joiner.h joins
// packets into them): where the transport header starts, how long the headers are, and
// the fields that differ from one segment to the next (IP length, transport length,
// checksums).
//
// Errors: none; ParseHeaders returns nullopt for anything it cannot vouch for.
// Thread-safety: pure functions. Callers pass the headers ParseHeaders found in the
// same packet (or in one whose headers were copied from it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"

namespace brisdal::tun {

inline constexpr uint8_t kProtocolTCP = 6, kProtocolUDP = 17;
inline constexpr size_t kIPv4HeaderSize = 20, kIPv6HeaderSize = 40;
inline constexpr size_t kTCPHeaderSize = 20, kUDPHeaderSize = 8;
// Where the checksum sits in each transport header.
inline constexpr size_t kTCPChecksumAt = 16, kUDPChecksumAt = 6;

struct PacketHeaders {
  bool IPv6 = false;
  uint8_t Protocol = 0;  // kProtocolTCP or kProtocolUDP
  size_t IPHeader = 0;   // IPv4 options and IPv6 extension headers included
  size_t Headers = 0;    // IP and transport headers (TCP options included)

  // Whether the IP header is the bare one (no IPv4 options, no IPv6 extension header).
  bool BareIP() const { return IPHeader == (IPv6 ? kIPv6HeaderSize : kIPv4HeaderSize); }
  size_t ChecksumOffset() const { return Protocol == kProtocolTCP ? kTCPChecksumAt : kUDPChecksumAt; }
};

// The headers of packet when it is TCP or UDP over IPv4 or IPv6, not a fragment, and
// its headers lie within it; IPv6 hop-by-hop and destination options are stepped over
// (a routing header, which changes the checksum's addresses, is not). The IP length
// fields are not looked at.
std::optional<PacketHeaders> ParseHeaders(ByteView packet);

// Whether the IP length field says the packet is exactly packet.size() bytes.
bool IPLengthMatches(ByteView packet, const PacketHeaders& h);
// Sets the IP length field to packet.size(), and IPv4's header checksum.
void SetIPLength(std::span<uint8_t> packet, const PacketHeaders& h);

// The pseudo-header's sum for the transport part of packet (all after IPHeader).
uint64_t PseudoHeaderSum(ByteView packet, const PacketHeaders& h);
// Computes and stores the transport checksum over the whole packet.
void SetTransportChecksum(std::span<uint8_t> packet, const PacketHeaders& h);
bool TransportChecksumValid(ByteView packet, const PacketHeaders& h);
// Stores the checksum of sum at `at`: a computed 0 goes as 0xffff, the same value in
// one's complement, since a UDP checksum of 0 means none (and is refused over IPv6).
void StoreChecksum(uint8_t* at, uint64_t sum);

}  // namespace brisdal::tun
