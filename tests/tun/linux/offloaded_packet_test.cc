#include "tun/linux/offloaded_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "tun/testing/packets.h"
#include "tun/testing/tcp_segments.h"

namespace brisdal::tun {
namespace {

using testutil::GetU16;
using testutil::InternetChecksum;
using testutil::PutU16;
using namespace testutil::tcp;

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
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), packet.begin() + headers, packet.end()));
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

  std::vector<Bytes> out =
      cut({.Flags = kVnetNeedsChecksum, .ChecksumStart = 20, .ChecksumOffset = 6}, packet);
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
