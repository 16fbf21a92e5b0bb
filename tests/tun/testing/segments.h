// TCP and UDP packets over IPv4 and IPv6, super-packets and their segments, for the
// tests of the tunnel device's offloads. Checksums are checked here by hand, not with
// the code under test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tun/linux/offloaded_packet.h"
#include "tun/testing/packets.h"

namespace brisdal::testutil::seg {

using tun::OffloadedPacket;
using tun::VnetHeader;

inline constexpr uint8_t kFin = 0x01, kPush = 0x08, kAck = 0x10, kCwr = 0x80;
inline constexpr uint8_t kProtoTCP = 6;
inline constexpr uint32_t kSeq = 0xfffff000;  // the sequence number wraps within the packet
inline constexpr uint16_t kID = 0xfffe;       // so does the identification

// What kind of packet: IP version, transport, and IPv4 options or (IPv6) destination
// options of that many bytes.
struct Shape {
  bool ipv6 = false;
  uint8_t protocol = kProtoTCP;
  size_t ip_options = 0;

  size_t ipHeader() const { return (ipv6 ? 40 : 20) + ip_options; }
  size_t transportHeader() const { return protocol == kProtoTCP ? 32 : 8; }
  size_t headers() const { return ipHeader() + transportHeader(); }
};
inline constexpr Shape kTCPv4{}, kTCPv6{.ipv6 = true}, kUDPv4{.protocol = kProtoUDP},
    kUDPv6{.ipv6 = true, .protocol = kProtoUDP};

inline uint32_t getU32(ByteView b, size_t at) {
  return uint32_t{GetU16(b, at)} << 16 | GetU16(b, at + 2);
}

inline void putIP(Bytes& p, const Shape& s) {
  if (s.ipv6) {
    p[0] = 0x60;
    p[1] = 0x0a;  // traffic class and flow label
    p[3] = 0x42;
    PutU16(p, 4, static_cast<uint16_t>(p.size() - 40));
    p[6] = s.ip_options ? 60 : s.protocol;
    p[7] = 64;
    p[8] = 0xfd;
    p[23] = 1;
    p[24] = 0xfd;
    p[39] = 2;
    if (s.ip_options) {
      p[40] = s.protocol;
      p[41] = static_cast<uint8_t>(s.ip_options / 8 - 1);
      p[42] = 1;  // PadN over the rest
      p[43] = static_cast<uint8_t>(s.ip_options - 4);
    }
    return;
  }
  p[0] = static_cast<uint8_t>(0x40 | s.ipHeader() / 4);
  PutU16(p, 2, static_cast<uint16_t>(p.size() > 0xffff ? 0 : p.size()));
  PutU16(p, 4, kID);
  PutU16(p, 6, 0x4000);
  p[8] = 64;
  p[9] = s.protocol;
  const uint8_t addrs[8] = {10, 0, 0, 1, 10, 0, 0, 2};
  std::copy(addrs, addrs + 8, p.begin() + 12);
  PutU16(p, 10, InternetChecksum(ByteView(p.data(), s.ipHeader())));
}

// A packet as the kernel hands over a super-packet: IP header, TCP header with 12
// bytes of options (or a UDP header), payload bytes counting up, and in the checksum
// field a stand-in for the pseudo-header's sum the kernel leaves there. Flows differ by
// their source port.
inline Bytes superPacket(size_t payload, uint8_t flags, const Shape& s = {},
                         uint16_t port = 40000) {
  const size_t ip = s.ipHeader();
  Bytes p(s.headers() + payload, 0);
  putIP(p, s);
  PutU16(p, ip + 0, port);
  PutU16(p, ip + 2, 5201);
  if (s.protocol == kProtoTCP) {
    PutU16(p, ip + 4, static_cast<uint16_t>(kSeq >> 16));
    PutU16(p, ip + 6, static_cast<uint16_t>(kSeq));
    p[ip + 12] = (32 / 4) << 4;
    p[ip + 13] = flags;
    PutU16(p, ip + 14, 512);
    PutU16(p, ip + 16, 0x1234);
  } else {
    PutU16(p, ip + 4, static_cast<uint16_t>(p.size() - ip));
    PutU16(p, ip + 6, 0x1234);
  }
  for (size_t i = 0; i < payload; ++i) p[s.headers() + i] = static_cast<uint8_t>(i);
  return p;
}

// Whether the transport checksum of seg is right, by the RFCs' pseudo-headers.
inline bool checksumValid(ByteView seg, const Shape& s) {
  const size_t ip = s.ipHeader(), len = seg.size() - ip;
  Bytes sum;
  if (s.ipv6) {
    sum.assign(seg.begin() + 8, seg.begin() + 40);
    const uint8_t rest[8] = {0, 0, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len),
                             0, 0, 0, s.protocol};
    sum.insert(sum.end(), rest, rest + 8);
  } else {
    sum.assign(seg.begin() + 12, seg.begin() + 20);
    const uint8_t rest[4] = {0, s.protocol, static_cast<uint8_t>(len >> 8),
                             static_cast<uint8_t>(len)};
    sum.insert(sum.end(), rest, rest + 4);
  }
  sum.insert(sum.end(), seg.begin() + static_cast<ptrdiff_t>(ip), seg.end());
  return InternetChecksum(sum) == 0;
}

inline std::vector<Bytes> cut(const VnetHeader& header, Bytes& packet) {
  OffloadedPacket offloaded;
  Error err = offloaded.Start(header, packet);
  EXPECT_FALSE(err) << err.Text();
  std::vector<Bytes> out;
  while (!offloaded.Done()) {
    Bytes seg(offloaded.NextSize());
    EXPECT_EQ(offloaded.Next(seg), seg.size());
    out.push_back(std::move(seg));
  }
  return out;
}

// The header the kernel reads before a super-packet of shape s.
inline VnetHeader offload(uint16_t segment, const Shape& s = {}) {
  const uint8_t type = s.protocol != kProtoTCP ? tun::kVnetGSOUDPL4
                       : s.ipv6                ? tun::kVnetGSOTCPv6
                                               : tun::kVnetGSOTCPv4;
  return {.Flags = tun::kVnetNeedsChecksum,
          .GSOType = type,
          .HeaderLength = static_cast<uint16_t>(s.headers()),
          .GSOSize = segment,
          .ChecksumStart = static_cast<uint16_t>(s.ipHeader()),
          .ChecksumOffset = static_cast<uint16_t>(s.protocol == kProtoTCP ? 16 : 6)};
}

// The segments the kernel would have sent for a super-packet.
inline std::vector<Bytes> segmentsOf(size_t payload, uint16_t segment, uint8_t flags,
                                     const Shape& s = {}, uint16_t port = 40000) {
  Bytes super = superPacket(payload, flags, s, port);
  return cut(offload(segment, s), super);
}

}  // namespace brisdal::testutil::seg
