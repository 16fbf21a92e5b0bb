#include "tun/linux/offloaded_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "tun/testing/packets.h"
#include "tun/testing/segments.h"

namespace brisdal::tun {
namespace {

using testutil::GetU16;
using testutil::InternetChecksum;
using testutil::PutU16;
using namespace testutil::seg;
using testutil::kProtoUDP;

// Each segment must be a packet the receiving host takes as the kernel's own segment
// would be: lengths, identification, sequence, flags and both checksums.
TEST(OffloadedPacket, SuperPacketsAreCutAsTheKernelWouldCutThem) {
  struct Case {
    const char* name;
    Shape shape;
    size_t payload;
    uint16_t segment;
    uint8_t flags;
    size_t segments;
  };
  const Case cases[] = {
      {"TCP/IPv4 even", kTCPv4, 5000, 1000, kAck | kPush | kFin | kCwr, 5},
      {"TCP/IPv4 short last", kTCPv4, 4500, 1000, kAck | kPush, 5},
      {"TCP/IPv4 one segment", kTCPv4, 999, 1000, kAck | kFin, 1},
      {"TCP/IPv4 options", {.ip_options = 8}, 3000, 1448, kAck | kCwr, 3},
      {"TCP/IPv4 largest", kTCPv4, 65535 - 52, 1448, kAck, 46},
      {"TCP/IPv6 short last", kTCPv6, 4500, 1000, kAck | kPush | kFin | kCwr, 5},
      {"TCP/IPv6 destination options", {.ipv6 = true, .ip_options = 16}, 3000, 1428, kAck, 3},
      {"TCP/IPv6 largest", kTCPv6, 65535 - 32, 1428, kAck, 46},
      {"UDP/IPv4 even", kUDPv4, 12000, 1200, 0, 10},
      {"UDP/IPv4 short last", kUDPv4, 2501, 1250, 0, 3},
      {"UDP/IPv6 short last", kUDPv6, 6001, 1232, 0, 5},
      {"UDP/IPv6 destination options", {.ipv6 = true, .protocol = kProtoUDP, .ip_options = 8},
       2400, 1200, 0, 2},
      {"UDP/IPv6 one-byte datagrams", kUDPv6, 64, 1, 0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shape& s = c.shape;
    Bytes packet = superPacket(c.payload, c.flags, s);
    const size_t ip = s.ipHeader(), headers = s.headers();
    const bool tcp = s.protocol == kProtoTCP;
    const std::vector<Bytes> segs = cut(offload(c.segment, s), packet);
    ASSERT_EQ(segs.size(), c.segments);
    Bytes payload;
    for (size_t i = 0; i < segs.size(); ++i) {
      SCOPED_TRACE(i);
      const Bytes& seg = segs[i];
      const bool first = i == 0, last = i + 1 == segs.size();
      ASSERT_GT(seg.size(), headers);
      EXPECT_LE(seg.size() - headers, c.segment);
      if (!last) {
        EXPECT_EQ(seg.size() - headers, c.segment);
      }
      if (s.ipv6) {
        EXPECT_EQ(GetU16(seg, 4), seg.size() - 40);
        EXPECT_TRUE(std::equal(seg.begin(), seg.begin() + 4, packet.begin()));
      } else {
        EXPECT_EQ(GetU16(seg, 2), seg.size());
        EXPECT_EQ(GetU16(seg, 4), static_cast<uint16_t>(kID + i));
        EXPECT_EQ(InternetChecksum(ByteView(seg.data(), ip)), 0);
      }
      if (tcp) {
        EXPECT_EQ(getU32(seg, ip + 4), static_cast<uint32_t>(kSeq + payload.size()));
        uint8_t want = c.flags;
        if (!last) want &= static_cast<uint8_t>(~(kFin | kPush));
        if (!first) want &= static_cast<uint8_t>(~kCwr);
        EXPECT_EQ(seg[ip + 13], want);
        EXPECT_TRUE(std::equal(seg.begin() + ip + 8, seg.begin() + ip + 13, packet.begin() + ip + 8));
      } else {
        EXPECT_EQ(GetU16(seg, ip + 4), seg.size() - ip);
      }
      EXPECT_TRUE(checksumValid(seg, s));
      EXPECT_NE(GetU16(seg, ip + (tcp ? 16 : 6)), 0);
      // Everything else of the headers is the super-packet's: addresses, options, ports.
      const size_t addrs = s.ipv6 ? 8 : 12;
      EXPECT_TRUE(std::equal(seg.begin() + addrs, seg.begin() + ip + 4, packet.begin() + addrs));
      payload.insert(payload.end(), seg.begin() + headers, seg.end());
    }
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), packet.begin() + headers, packet.end()));
  }
}

// A packet that is no super-packet: handed out once, its checksum completed when the
// kernel left that to us; a computed checksum of 0 is sent as 0xffff (0 would mean "no
// checksum" to UDP, and is refused over IPv6).
TEST(OffloadedPacket, PlainPacketsPassWithTheirChecksumCompleted) {
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {{"odd length", "an odd-length datagram"}, {"checksum zero", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes udp(8 + c.data.size(), 0);
    PutU16(udp, 0, 5000);
    PutU16(udp, 2, 7000);
    PutU16(udp, 4, static_cast<uint16_t>(udp.size()));
    std::copy(c.data.begin(), c.data.end(), udp.begin() + 8);
    Bytes packet = testutil::IPv4Packet(*IPAddr::Parse("10.0.0.1"), *IPAddr::Parse("10.0.0.2"),
                                        testutil::kProtoUDP, udp);
    // The pseudo-header's sum, as the kernel leaves it, in the checksum field.
    Bytes pseudo(12, 0);
    std::copy(packet.begin() + 12, packet.begin() + 20, pseudo.begin());
    pseudo[9] = testutil::kProtoUDP;
    PutU16(pseudo, 10, static_cast<uint16_t>(udp.size()));
    if (c.data.empty()) {
      // The source port takes the checksum's value: the sum then folds to 0xffff and
      // the checksum to 0.
      Bytes check = pseudo;
      check.insert(check.end(), packet.begin() + 20, packet.end());
      const uint32_t port = uint32_t{GetU16(packet, 20)} + InternetChecksum(check);
      PutU16(packet, 20, static_cast<uint16_t>((port & 0xffff) + (port >> 16)));
    }
    PutU16(packet, 26, static_cast<uint16_t>(~InternetChecksum(pseudo)));
    Bytes plain = packet;

    std::vector<Bytes> out =
        cut({.Flags = kVnetNeedsChecksum, .ChecksumStart = 20, .ChecksumOffset = 6}, packet);
    ASSERT_EQ(out.size(), 1u);
    Bytes check = pseudo;
    check.insert(check.end(), out[0].begin() + 20, out[0].end());
    EXPECT_EQ(InternetChecksum(check), 0);
    EXPECT_NE(GetU16(out[0], 26), 0);

    std::vector<Bytes> untouched = cut({}, plain);
    ASSERT_EQ(untouched.size(), 1u);
    EXPECT_EQ(untouched[0], plain);
  }
}

// What the kernel should never hand over is dropped, not read out of bounds.
TEST(OffloadedPacket, RefusesWhatItCannotCut) {
  struct Case {
    const char* name;
    VnetHeader header;
    Bytes packet;
  };
  auto changed = [](Bytes p, auto change) {
    change(p);
    return p;
  };
  const Bytes tcp4 = superPacket(3000, kAck);
  Bytes short_tcp = changed(tcp4, [](Bytes& p) { p[20 + 12] = 0xf0; });  // 60-byte TCP header
  short_tcp.resize(20 + 40);
  const Bytes udp6 = superPacket(3000, 0, kUDPv6);
  const Case cases[] = {
      {"segment size 0", offload(0), tcp4},
      {"UDP fragmentation offload", {.GSOType = 3, .GSOSize = 1000}, tcp4},
      {"TCP/IPv4 type, UDP packet", offload(1000),
       changed(tcp4, [](Bytes& p) { p[9] = testutil::kProtoUDP; })},
      {"TCP/IPv4 type, IPv6 packet", offload(1000), superPacket(3000, kAck, kTCPv6)},
      {"TCP/IPv6 type, IPv4 packet", offload(1000, kTCPv6), tcp4},
      {"UDP type, TCP packet", offload(1000, kUDPv4), tcp4},
      {"IPv4 fragment", offload(1000), changed(tcp4, [](Bytes& p) { p[6] |= 0x20; })},
      {"IPv6 routing header", offload(1000, kUDPv6),
       changed(superPacket(3000, 0, {.ipv6 = true, .protocol = kProtoUDP, .ip_options = 8}),
               [](Bytes& p) { p[6] = 43; })},
      {"IPv6 fragment header", offload(1000, kUDPv6),
       changed(udp6, [](Bytes& p) { p[6] = 44; })},
      {"IPv6 options beyond the packet", offload(1000, kUDPv6),
       changed(udp6, [](Bytes& p) {
         p[6] = 60;
         p[41] = 0xff;
       })},
      {"headers only", offload(1000), superPacket(0, kAck)},
      {"UDP headers only", offload(1000, kUDPv4), superPacket(0, 0, kUDPv4)},
      {"TCP header beyond the packet", offload(1000), short_tcp},
      {"IPv6 header cut short", offload(1000, kUDPv6), Bytes(udp6.begin(), udp6.begin() + 39)},
      {"checksum beyond the packet",
       {.Flags = kVnetNeedsChecksum, .ChecksumStart = 50, .ChecksumOffset = 16},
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
