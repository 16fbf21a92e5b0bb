// TCP/IPv4 segments and super-packets for the tests of the tunnel device's offloads.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tun/linux/offloaded_packet.h"
#include "tun/testing/packets.h"

namespace brisdal::testutil::tcp {

using tun::OffloadedPacket;
using tun::VnetHeader;

inline constexpr uint8_t kFin = 0x01, kPush = 0x08, kAck = 0x10, kCwr = 0x80;
inline constexpr uint32_t kSeq = 0xfffff000;  // the sequence number wraps within the packet
inline constexpr uint16_t kID = 0xfffe;       // so does the identification

inline uint32_t getU32(ByteView b, size_t at) {
  return uint32_t{GetU16(b, at)} << 16 | GetU16(b, at + 2);
}

// A TCP/IPv4 packet as the kernel hands over a super-packet: IPv4 header (with options
// when ip_options), TCP header with 12 bytes of options, payload bytes counting up, and
// in the TCP checksum field the pseudo-header's sum the kernel leaves there.
inline Bytes superPacket(size_t payload, uint8_t flags, size_t ip_options = 0) {
  const size_t ip = 20 + ip_options, tcp = 32;
  Bytes p(ip + tcp + payload, 0);
  p[0] = static_cast<uint8_t>(0x40 | ip / 4);
  PutU16(p, 2, static_cast<uint16_t>(p.size() > 0xffff ? 0 : p.size()));
  PutU16(p, 4, kID);
  PutU16(p, 6, 0x4000);
  p[8] = 64;
  p[9] = 6;
  const uint8_t addrs[8] = {10, 0, 0, 1, 10, 0, 0, 2};
  std::copy(addrs, addrs + 8, p.begin() + 12);
  PutU16(p, ip + 0, 40000);
  PutU16(p, ip + 2, 5201);
  PutU16(p, ip + 4, static_cast<uint16_t>(kSeq >> 16));
  PutU16(p, ip + 6, static_cast<uint16_t>(kSeq));
  p[ip + 12] = (tcp / 4) << 4;
  p[ip + 13] = flags;
  PutU16(p, ip + 14, 512);
  PutU16(p, ip + 16, 0x1234);  // the pseudo-header's partial sum: overwritten per segment
  for (size_t i = 0; i < payload; ++i) p[ip + tcp + i] = static_cast<uint8_t>(i);
  return p;
}

inline bool tcpChecksumValid(ByteView seg, size_t ip) {
  Bytes pseudo(12 + seg.size() - ip);
  std::copy(seg.begin() + 12, seg.begin() + 20, pseudo.begin());
  pseudo[9] = 6;
  PutU16(pseudo, 10, static_cast<uint16_t>(seg.size() - ip));
  std::copy(seg.begin() + static_cast<ptrdiff_t>(ip), seg.end(), pseudo.begin() + 12);
  return InternetChecksum(pseudo) == 0;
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

inline VnetHeader tso(uint16_t segment) {
  return {.Flags = tun::kVnetNeedsChecksum,
          .GSOType = tun::kVnetGSOTCPv4,
          .GSOSize = segment,
          .ChecksumStart = 20,
          .ChecksumOffset = 16};
}

}  // namespace brisdal::testutil::tcp
