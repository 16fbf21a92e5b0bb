#include "tun/linux/offloaded_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "tun/testing/packets.h"

namespace brisdal::tun {
namespace {

using testutil::GetU16;
using testutil::InternetChecksum;
using testutil::PutU16;

constexpr uint8_t kFin = 0x01, kPush = 0x08, kAck = 0x10, kCwr = 0x80;
constexpr uint32_t kSeq = 0xfffff000;  // the sequence number wraps within the packet
constexpr uint16_t kID = 0xfffe;       // so does the identification

uint32_t getU32(ByteView b, size_t at) { return uint32_t{GetU16(b, at)} << 16 | GetU16(b, at + 2); }

// A TCP/IPv4 packet as the kernel hands over a super-packet: IPv4 header (with options
// when ip_options), TCP header with 12 bytes of options, payload bytes counting up, and
// in the TCP checksum field the pseudo-header's sum the kernel leaves there.
Bytes superPacket(size_t payload, uint8_t flags, size_t ip_options = 0) {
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

bool tcpChecksumValid(ByteView seg, size_t ip) {
  Bytes pseudo(12 + seg.size() - ip);
  std::copy(seg.begin() + 12, seg.begin() + 20, pseudo.begin());
  pseudo[9] = 6;
  PutU16(pseudo, 10, static_cast<uint16_t>(seg.size() - ip));
  std::copy(seg.begin() + static_cast<ptrdiff_t>(ip), seg.end(), pseudo.begin() + 12);
  return InternetChecksum(pseudo) == 0;
}

std::vector<Bytes> cut(const VnetHeader& header, Bytes& packet) {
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

VnetHeader tso(uint16_t segment) {
  return {.Flags = kVnetNeedsChecksum, .GSOType = kVnetGSOTCPv4, .GSOSize = segment,
          .ChecksumStart = 20, .ChecksumOffset = 16};
}

// Each segment must be a packet the receiving host takes as the kernel's own segment
// would be: lengths, identification, sequence, flags and both checksums.
TEST(OffloadedPacket, SuperPacketsAreCutAsTheKernelWouldCutThem) {
  struct Case {
    const char* name;
    size_t payload;
    uint16_t segment;
    uint8_t flags;
    size_t ip_options;
    size_t segments;
  };
  const Case cases[] = {
      {"even", 5000, 1000, kAck | kPush | kFin | kCwr, 0, 5},
      {"short last", 4500, 1000, kAck | kPush, 0, 5},
      {"one segment", 999, 1000, kAck | kFin, 0, 1},
      {"ip options", 3000, 1448, kAck | kCwr, 8, 3},
      {"largest", 65535 - 52, 1448, kAck, 0, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packet = superPacket(c.payload, c.flags, c.ip_options);
    const size_t ip = 20 + c.ip_options, headers = ip + 32;
    const std::vector<Bytes> segs = cut(tso(c.segment), packet);
    ASSERT_EQ(segs.size(), c.segments);
    Bytes payload;
    for (size_t i = 0; i < segs.size(); ++i) {
      SCOPED_TRACE(i);
      const Bytes& s = segs[i];
      const bool first = i == 0, last = i + 1 == segs.size();
      ASSERT_GT(s.size(), headers);
      EXPECT_LE(s.size() - headers, c.segment);
      if (!last) {
        EXPECT_EQ(s.size() - headers, c.segment);
      }
      EXPECT_EQ(GetU16(s, 2), s.size());
      EXPECT_EQ(GetU16(s, 4), static_cast<uint16_t>(kID + i));
      EXPECT_EQ(InternetChecksum(ByteView(s.data(), ip)), 0);
      EXPECT_EQ(getU32(s, ip + 4), static_cast<uint32_t>(kSeq + payload.size()));
      uint8_t want = c.flags;
      if (!last) want &= static_cast<uint8_t>(~(kFin | kPush));
      if (!first) want &= static_cast<uint8_t>(~kCwr);
      EXPECT_EQ(s[ip + 13], want);
      EXPECT_TRUE(tcpChecksumValid(s, ip));
      // Everything else of the headers is the super-packet's.
      EXPECT_TRUE(std::equal(s.begin() + 12, s.begin() + 20, packet.begin() + 12));
      EXPECT_TRUE(std::equal(s.begin() + ip + 8, s.begin() + ip + 13, packet.begin() + ip + 8));
      payload.insert(payload.end(), s.begin() + headers, s.end());
    }
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), packet.begin() + headers,
                           packet.end()));
  }
}

// A packet that is no super-packet: handed out once, its checksum completed when the
// kernel left that to us.
TEST(OffloadedPacket, PlainPacketsPassWithTheirChecksumCompleted) {
  const std::string data = "an odd-length datagram";
  Bytes udp(8 + data.size(), 0);
  PutU16(udp, 0, 5000);
  PutU16(udp, 2, 7000);
  PutU16(udp, 4, static_cast<uint16_t>(udp.size()));
  std::copy(data.begin(), data.end(), udp.begin() + 8);
  Bytes packet = testutil::IPv4Packet(*IPAddr::Parse("10.0.0.1"), *IPAddr::Parse("10.0.0.2"),
                                      testutil::kProtoUDP, udp);
  // The pseudo-header's sum, as the kernel leaves it, in the checksum field.
  Bytes pseudo(12, 0);
  std::copy(packet.begin() + 12, packet.begin() + 20, pseudo.begin());
  pseudo[9] = testutil::kProtoUDP;
  PutU16(pseudo, 10, static_cast<uint16_t>(udp.size()));
  PutU16(packet, 26, static_cast<uint16_t>(~InternetChecksum(pseudo)));
  Bytes plain = packet;

  std::vector<Bytes> out = cut({.Flags = kVnetNeedsChecksum, .ChecksumStart = 20, .ChecksumOffset = 6}, packet);
  ASSERT_EQ(out.size(), 1u);
  Bytes check = pseudo;
  check.insert(check.end(), out[0].begin() + 20, out[0].end());
  EXPECT_EQ(InternetChecksum(check), 0);

  std::vector<Bytes> untouched = cut({}, plain);
  ASSERT_EQ(untouched.size(), 1u);
  EXPECT_EQ(untouched[0], plain);
}

// What the kernel should never hand over is dropped, not read out of bounds.
TEST(OffloadedPacket, RefusesWhatItCannotCut) {
  struct Case {
    const char* name;
    VnetHeader header;
    Bytes packet;
  };
  Bytes udp_as_tcp = superPacket(3000, kAck);
  udp_as_tcp[9] = testutil::kProtoUDP;
  Bytes ipv6 = superPacket(3000, kAck);
  ipv6[0] = 0x60;
  Bytes no_payload = superPacket(0, kAck);
  Bytes short_tcp = superPacket(3000, kAck);
  short_tcp[20 + 12] = 0xf0;  // a 60-byte TCP header in a packet of 52 header bytes
  short_tcp.resize(20 + 40);
  const Case cases[] = {
      {"segment size 0", tso(0), superPacket(3000, kAck)},
      {"UDP offload", {.GSOType = 3, .GSOSize = 1000}, superPacket(3000, kAck)},
      {"not TCP", tso(1000), udp_as_tcp},
      {"not IPv4", tso(1000), ipv6},
      {"headers only", tso(1000), no_payload},
      {"TCP header beyond the packet", tso(1000), short_tcp},
      {"checksum beyond the packet", {.Flags = kVnetNeedsChecksum, .ChecksumStart = 50, .ChecksumOffset = 16},
       superPacket(10, kAck)},
      {"empty", {}, Bytes()},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    OffloadedPacket offloaded;
    Error err = offloaded.Start(c.header, c.packet);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("tun: offload: "), std::string::npos) << err.Text();
    EXPECT_TRUE(offloaded.Done());
  }
}

}  // namespace
}  // namespace brisdal::tun
