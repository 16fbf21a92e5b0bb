#include "tun/linux/packet_headers.h"

#include "base/big_endian.h"
#include "base/inet_checksum.h"

namespace brisdal::tun {
namespace {

constexpr uint8_t kHopByHop = 0, kDestinationOptions = 60;

// The IPv4 header's length and protocol; nullopt for a fragment or a short header.
std::optional<PacketHeaders> ipv4Header(ByteView p) {
  const size_t len = size_t{p[0] & 0x0fu} * 4;
  if (len < kIPv4HeaderSize || len > p.size()) return std::nullopt;
  if ((GetBigEndian<uint16_t>(&p[6]) & 0x3fff) != 0) return std::nullopt;  // MF, offset
  return PacketHeaders{.IPv6 = false, .Protocol = p[9], .IPHeader = len};
}

// The IPv6 header with the options headers after it, and the protocol they lead to.
std::optional<PacketHeaders> ipv6Header(ByteView p) {
  if (p.size() < kIPv6HeaderSize) return std::nullopt;
  uint8_t next = p[6];
  size_t len = kIPv6HeaderSize;
  while (next == kHopByHop || next == kDestinationOptions) {
    if (next == kHopByHop && len != kIPv6HeaderSize) return std::nullopt;  // only first
    if (len + 2 > p.size()) return std::nullopt;
    next = p[len];
    len += (size_t{p[len + 1]} + 1) * 8;
  }
  if (len > p.size()) return std::nullopt;
  return PacketHeaders{.IPv6 = true, .Protocol = next, .IPHeader = len};
}

}  // namespace

std::optional<PacketHeaders> ParseHeaders(ByteView p) {
  if (p.empty()) return std::nullopt;
  const uint8_t version = p[0] >> 4;
  std::optional<PacketHeaders> h = version == 4 && p.size() >= kIPv4HeaderSize ? ipv4Header(p)
                                   : version == 6                             ? ipv6Header(p)
                                                                              : std::nullopt;
  if (!h) return std::nullopt;
  size_t transport = 0;
  if (h->Protocol == kProtocolUDP) {
    transport = kUDPHeaderSize;
  } else if (h->Protocol == kProtocolTCP && h->IPHeader + kTCPHeaderSize <= p.size()) {
    transport = size_t{p[h->IPHeader + 12]} / 16 * 4;
    if (transport < kTCPHeaderSize) return std::nullopt;
  } else {
    return std::nullopt;
  }
  h->Headers = h->IPHeader + transport;
  if (h->Headers > p.size()) return std::nullopt;
  return h;
}

bool IPLengthMatches(ByteView p, const PacketHeaders& h) {
  if (h.IPv6) return size_t{GetBigEndian<uint16_t>(&p[4])} + kIPv6HeaderSize == p.size();
  return GetBigEndian<uint16_t>(&p[2]) == p.size();
}

void SetIPLength(std::span<uint8_t> p, const PacketHeaders& h) {
  if (h.IPv6) {
    PutBigEndian<uint16_t>(&p[4], static_cast<uint16_t>(p.size() - kIPv6HeaderSize));
    return;
  }
  PutBigEndian<uint16_t>(&p[2], static_cast<uint16_t>(p.size()));
  SetIPv4HeaderChecksum(p.first(h.IPHeader));
}

uint64_t PseudoHeaderSum(ByteView p, const PacketHeaders& h) {
  const size_t length = p.size() - h.IPHeader;
  return h.IPv6 ? IPv6PseudoHeaderSum(p, h.Protocol, length)
                : IPv4PseudoHeaderSum(p, h.Protocol, length);
}

void SetTransportChecksum(std::span<uint8_t> p, const PacketHeaders& h) {
  uint8_t* at = &p[h.IPHeader + h.ChecksumOffset()];
  PutBigEndian<uint16_t>(at, 0);
  StoreChecksum(at, ChecksumAdd(PseudoHeaderSum(p, h), ByteView(p).subspan(h.IPHeader)));
}

bool TransportChecksumValid(ByteView p, const PacketHeaders& h) {
  return ChecksumFold(ChecksumAdd(PseudoHeaderSum(p, h), p.subspan(h.IPHeader))) == 0;
}

void StoreChecksum(uint8_t* at, uint64_t sum) {
  const uint16_t folded = ChecksumFold(sum);
  PutBigEndian<uint16_t>(at, folded == 0 ? 0xffff : folded);
}

}  // namespace brisdal::tun
