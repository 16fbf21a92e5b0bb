#include "tun/linux/segment_joiner.h"

#include <gtest/gtest.h>

#include "base/inet_checksum.h"
#include "tun/testing/segments.h"

namespace brisdal::tun {
namespace {

using testutil::GetU16;
using testutil::PutU16;
using namespace testutil::seg;
using testutil::kProtoUDP;

// Add with the headers the device's writer finds; what they cannot be found in joins
// nothing.
bool add(SegmentJoiner& joiner, ByteView packet) {
  const std::optional<PacketHeaders> h = ParseHeaders(packet);
  return h && joiner.Add(packet, *h);
}

Bytes held(SegmentJoiner& joiner) { return Bytes(joiner.Packet().begin(), joiner.Packet().end()); }

// The checksum the kernel completes from the partial sum in a super-packet's field.
Bytes completed(const VnetHeader& header, Bytes joined) {
  const size_t at = header.ChecksumStart + header.ChecksumOffset;
  PutU16(joined, at,
         ChecksumFold(ChecksumAdd(0, ByteView(joined).subspan(header.ChecksumStart))));
  return joined;
}

// Joined and cut again, the segments come back byte for byte; and the checksum field
// the kernel completes over the whole joined packet yields a valid checksum.
TEST(SegmentJoiner, JoinedSegmentsAreCutBackIntoThemselves) {
  struct Case {
    const char* name;
    Shape shape;
    size_t payload;
    uint16_t segment;
    uint8_t flags;
    uint8_t gso;
  };
  const Case cases[] = {
      {"TCP/IPv4 even", kTCPv4, 5000, 1000, kAck, kVnetGSOTCPv4},
      {"TCP/IPv4 short last with PSH", kTCPv4, 4500, 1000, kAck | kPush, kVnetGSOTCPv4},
      {"TCP/IPv4 as many as fit", kTCPv4, 45 * 1448, 1448, kAck, kVnetGSOTCPv4},
      {"TCP/IPv6 short last", kTCPv6, 4500, 1000, kAck | kPush, kVnetGSOTCPv6},
      {"TCP/IPv6 as many as fit", kTCPv6, 45 * 1428, 1428, kAck, kVnetGSOTCPv6},
      {"UDP/IPv4 short last", kUDPv4, 12500, 1200, 0, kVnetGSOUDPL4},
      {"UDP/IPv6 even", kUDPv6, 12000, 1200, 0, kVnetGSOUDPL4},
      {"UDP/IPv6 as many as the kernel joins", kUDPv6, 64 * 100, 100, 0, kVnetGSOUDPL4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Bytes> segments = segmentsOf(c.payload, c.segment, c.flags, c.shape);
    SegmentJoiner joiner(true);
    for (size_t i = 0; i < segments.size(); ++i) {
      ASSERT_FALSE(joiner.Full()) << i;
      ASSERT_TRUE(add(joiner, segments[i])) << i;
    }
    EXPECT_TRUE(joiner.Full() || c.payload % c.segment == 0);
    const VnetHeader header = joiner.Header();
    EXPECT_EQ(header.GSOType, c.gso);
    EXPECT_EQ(header.GSOSize, c.segment);
    EXPECT_EQ(header.HeaderLength, c.shape.headers());
    EXPECT_EQ(header.ChecksumStart, c.shape.ipHeader());
    Bytes joined = held(joiner);
    const size_t ip = c.shape.ipHeader();
    if (c.shape.ipv6) {
      EXPECT_EQ(GetU16(joined, 4), joined.size() - 40);
    } else {
      EXPECT_EQ(GetU16(joined, 2), joined.size());
      EXPECT_EQ(testutil::InternetChecksum(ByteView(joined).first(20)), 0);
    }
    if (c.shape.protocol == testutil::kProtoUDP) {
      EXPECT_EQ(GetU16(joined, ip + 4), joined.size() - ip);
    }
    EXPECT_TRUE(checksumValid(completed(header, joined), c.shape));
    EXPECT_EQ(cut(header, joined), segments);
  }
}

// One segment alone goes to the kernel exactly as it was written.
TEST(SegmentJoiner, ALoneSegmentGoesAsItCame) {
  for (const Shape& s : {kTCPv4, kUDPv6}) {
    const std::vector<Bytes> segments = segmentsOf(1000, 1000, kAck | kPush, s);
    SegmentJoiner joiner(true);
    ASSERT_TRUE(add(joiner, segments[0]));
    EXPECT_EQ(joiner.Header().GSOType, kVnetGSONone);
    EXPECT_EQ(held(joiner), segments[0]);
  }
}

Bytes changed(Bytes p, auto change) {
  change(p);
  return p;
}

// Sets the checksums right again after a change.
Bytes rechecked(Bytes p, const Shape& s) {
  if (!s.ipv6) {
    PutU16(p, 10, 0);
    PutU16(p, 10, testutil::InternetChecksum(ByteView(p).first(s.ipHeader())));
  }
  const size_t at = s.ipHeader() + (s.protocol == kProtoTCP ? 16 : 6);
  for (uint16_t v = 0;; ++v) {  // the one value that makes it valid
    PutU16(p, at, v);
    if (checksumValid(p, s)) return p;
  }
}

// A packet that does not continue what is held exactly is refused and changes nothing,
// and the flow still joins after it.
TEST(SegmentJoiner, RefusesWhatDoesNotContinueTheFlow) {
  struct Case {
    const char* name;
    Shape shape;
    std::function<void(Bytes&)> change;  // of the second segment
  };
  // Field offsets: IPv4 header 20 bytes, IPv6 40; then TCP or UDP.
  const Case cases[] = {
      {"TCP sequence gap", kTCPv4, [](Bytes& s) { s[20 + 7] ^= 1; }},
      {"TCP other port", kTCPv4, [](Bytes& s) { s[20 + 1] ^= 1; }},
      {"TCP other ack", kTCPv4, [](Bytes& s) { s[20 + 11] ^= 1; }},
      {"TCP other window", kTCPv4, [](Bytes& s) { s[20 + 15] ^= 1; }},
      {"TCP other options", kTCPv4, [](Bytes& s) { s[20 + 25] ^= 1; }},
      {"TCP FIN", kTCPv4, [](Bytes& s) { s[20 + 13] |= kFin; }},
      {"TCP SYN", kTCPv4, [](Bytes& s) { s[20 + 13] |= 0x02; }},
      {"TCP urgent data", kTCPv4, [](Bytes& s) { s[20 + 19] = 1; }},
      {"IPv4 identification not next", kTCPv4, [](Bytes& s) { s[5] ^= 2; }},
      {"IPv4 other TTL", kTCPv4, [](Bytes& s) { s[8] ^= 1; }},
      {"IPv4 other address", kTCPv4, [](Bytes& s) { s[19] ^= 1; }},
      {"IPv4 other type of service", kUDPv4, [](Bytes& s) { s[1] = 1; }},
      {"IPv4 more fragments", kTCPv4, [](Bytes& s) { s[6] |= 0x20; }},
      {"IPv4 length beyond the packet", kUDPv4, [](Bytes& s) { s[3] += 1; }},
      {"TCP/IPv6 other flow label", kTCPv6, [](Bytes& s) { s[3] ^= 1; }},
      {"TCP/IPv6 sequence gap", kTCPv6, [](Bytes& s) { s[40 + 7] ^= 1; }},
      {"UDP/IPv6 other traffic class", kUDPv6, [](Bytes& s) { s[1] ^= 0x10; }},
      {"UDP/IPv6 other hop limit", kUDPv6, [](Bytes& s) { s[7] = 1; }},
      {"UDP/IPv6 other destination", kUDPv6, [](Bytes& s) { s[39] = 3; }},
      {"UDP/IPv6 payload length short of the packet", kUDPv6, [](Bytes& s) { s[5] -= 1; }},
      {"UDP other port", kUDPv4, [](Bytes& s) { s[20 + 3] ^= 1; }},
      {"UDP length short of the packet (padding)", kUDPv4, [](Bytes& s) { s[20 + 5] -= 1; }},
      {"UDP/IPv6 length short of the packet", kUDPv6, [](Bytes& s) { s[40 + 5] -= 1; }},
      {"TCP/IPv6 as UDP", kTCPv6, [](Bytes& s) { s[6] = testutil::kProtoUDP; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Bytes> segments = segmentsOf(3000, 1000, kAck, c.shape);
    const Bytes second = rechecked(changed(segments[1], c.change), c.shape);
    SegmentJoiner joiner(true);
    ASSERT_TRUE(add(joiner, segments[0]));
    EXPECT_FALSE(add(joiner, second));
    EXPECT_EQ(held(joiner), segments[0]);
    EXPECT_TRUE(add(joiner, segments[1]));  // the flow still joins
  }
}

// What may not join anything, even as the first: bad checksums, a UDP datagram without
// one, options and extension headers, payload-less and hostile packets.
TEST(SegmentJoiner, RefusesWhatCannotJoinAtAll) {
  struct Case {
    const char* name;
    Bytes packet;
  };
  const Bytes tcp4 = segmentsOf(3000, 1000, kAck)[0];
  const Bytes udp4 = segmentsOf(3000, 1000, 0, kUDPv4)[0];
  const Bytes udp6 = segmentsOf(3000, 1000, 0, kUDPv6)[0];
  const Case cases[] = {
      {"TCP checksum wrong", changed(tcp4, [](Bytes& s) { s[100] ^= 1; })},
      {"UDP/IPv4 checksum wrong", changed(udp4, [](Bytes& s) { s[100] ^= 1; })},
      {"UDP/IPv6 checksum wrong", changed(udp6, [](Bytes& s) { s[100] ^= 1; })},
      {"UDP without checksum", changed(udp4, [](Bytes& s) { PutU16(s, 26, 0); })},
      {"IPv4 options", segmentsOf(3000, 1000, kAck, {.ip_options = 8})[0]},
      {"IPv6 destination options", segmentsOf(3000, 1000, 0,
                                              {.ipv6 = true, .protocol = kProtoUDP, .ip_options = 8})[0]},
      {"TCP without payload",
       rechecked(changed(Bytes(tcp4.begin(), tcp4.begin() + 52), [](Bytes& s) { PutU16(s, 2, 52); }),
                 kTCPv4)},
      {"IPv4 header checksum wrong", changed(udp4, [](Bytes& s) { s[11] ^= 1; })},
      {"UDP without payload", rechecked(changed(Bytes(udp4.begin(), udp4.begin() + 28),
                                                [](Bytes& s) {
                                                  PutU16(s, 2, 28);
                                                  PutU16(s, 24, 8);
                                                }),
                                        kUDPv4)},
      {"TCP header length beyond the packet", changed(Bytes(tcp4.begin(), tcp4.begin() + 60),
                                                      [](Bytes& s) {
                                                        PutU16(s, 2, 60);
                                                        s[32] = 0xf0;
                                                      })},
      {"too short to be TCP", Bytes(10, 0x45)},
      {"empty", Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentJoiner joiner(true);
    EXPECT_FALSE(add(joiner, c.packet));
    EXPECT_TRUE(joiner.Empty());
  }
  // Every truncation of a sound packet, its length fields left as they were.
  for (const Bytes& whole : {tcp4, udp4, udp6}) {
    for (size_t n = 0; n < whole.size(); ++n) {
      SegmentJoiner joiner(true);
      EXPECT_FALSE(add(joiner, ByteView(whole).first(n))) << n;
    }
  }
}

// The ends of a flow: after a shorter segment, a PSH, or the kernel's count of
// datagrams, nothing more joins; a longer one never does; without the kernel's UDP
// offload no datagram joins.
TEST(SegmentJoiner, EndsTheFlowWhereTheKernelWould) {
  for (const Shape& s : {kTCPv4, kUDPv6}) {
    SCOPED_TRACE(s.ipv6 ? "UDP/IPv6" : "TCP/IPv4");
    const std::vector<Bytes> short_last = segmentsOf(1500, 1000, kAck, s);
    const std::vector<Bytes> more = segmentsOf(4000, 1000, kAck, s);
    SegmentJoiner joiner(true);
    ASSERT_TRUE(add(joiner, short_last[0]));
    ASSERT_TRUE(add(joiner, short_last[1]));  // 500 bytes: the end
    EXPECT_TRUE(joiner.Full());
    EXPECT_FALSE(add(joiner, more[2]));
    joiner.Clear();
    EXPECT_TRUE(joiner.Empty());
    ASSERT_TRUE(add(joiner, segmentsOf(3000, 1000, kAck, s)[0]));
    EXPECT_FALSE(add(joiner, segmentsOf(3600, 1200, kAck, s)[1]));  // longer than the first
  }
  const std::vector<Bytes> pushed = segmentsOf(2000, 1000, kAck | kPush);
  SegmentJoiner joiner(true);
  ASSERT_TRUE(add(joiner, pushed[1]));
  EXPECT_TRUE(joiner.Full());

  const std::vector<Bytes> many = segmentsOf(65 * 10, 10, 0, kUDPv4);
  joiner.Clear();
  for (size_t i = 0; i < kMaxJoinedDatagrams; ++i) ASSERT_TRUE(add(joiner, many[i])) << i;
  EXPECT_TRUE(joiner.Full());
  EXPECT_FALSE(add(joiner, many[kMaxJoinedDatagrams]));

  SegmentJoiner tcp_only(false);
  EXPECT_FALSE(add(tcp_only, many[0]));
  EXPECT_TRUE(add(tcp_only, pushed[0]));
}

// IPv4 identification, as the kernel's joining takes it: counting up; or, with
// don't-fragment, the same throughout (a QUIC server's unconnected socket sends 0).
TEST(SegmentJoiner, IdentificationCountsUpOrStaysWithDontFragment) {
  struct Case {
    const char* name;
    std::vector<uint16_t> ids;
    bool dont_fragment;
    size_t joined;
  };
  const Case cases[] = {
      {"counting up", {7, 8, 9, 10}, false, 4},
      {"staying with DF", {0, 0, 0, 0}, true, 4},
      {"staying without DF", {5, 5}, false, 1},
      {"staying, then counting up", {5, 5, 6}, true, 2},
      {"counting up, then staying", {5, 6, 6}, true, 2},
      {"wrapping", {0xffff, 0, 1}, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> segments = segmentsOf(c.ids.size() * 100, 100, 0, kUDPv4);
    SegmentJoiner joiner(true);
    size_t joined = 0;
    for (size_t i = 0; i < c.ids.size(); ++i) {
      Bytes& s = segments[i];
      PutU16(s, 4, c.ids[i]);
      PutU16(s, 6, c.dont_fragment ? 0x4000 : 0);
      PutU16(s, 10, 0);
      PutU16(s, 10, testutil::InternetChecksum(ByteView(s).first(20)));
      if (!add(joiner, s)) break;
      ++joined;
    }
    EXPECT_EQ(joined, c.joined);
  }
}

}  // namespace
}  // namespace brisdal::tun
