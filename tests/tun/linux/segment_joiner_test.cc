#include "tun/linux/segment_joiner.h"

#include <gtest/gtest.h>

#include "base/inet_checksum.h"
#include "tun/testing/tcp_segments.h"

namespace brisdal::tun {
namespace {

using testutil::PutU16;
using namespace testutil::tcp;

// The segments the kernel would have sent for a super-packet.
std::vector<Bytes> segmentsOf(size_t payload, uint16_t segment, uint8_t flags) {
  Bytes super = superPacket(payload, flags);
  return cut(tso(segment), super);
}

// Joined and cut again, the segments come back byte for byte; and the checksum field
// the kernel completes over the whole joined packet yields a valid TCP checksum.
TEST(SegmentJoiner, JoinedSegmentsAreCutBackIntoThemselves) {
  struct Case {
    const char* name;
    size_t payload;
    uint16_t segment;
    uint8_t flags;
  };
  const Case cases[] = {
      {"even", 5000, 1000, kAck},
      {"short last with PSH", 4500, 1000, kAck | kPush},
      {"as many as fit", 45 * 1448, 1448, kAck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Bytes> segments = segmentsOf(c.payload, c.segment, c.flags);
    SegmentJoiner joiner;
    for (size_t i = 0; i < segments.size(); ++i) {
      ASSERT_FALSE(joiner.Full()) << i;
      ASSERT_TRUE(joiner.Add(segments[i])) << i;
    }
    EXPECT_TRUE(joiner.Full() || c.payload % c.segment == 0);
    const VnetHeader header = joiner.Header();
    EXPECT_EQ(header.GSOType, kVnetGSOTCPv4);
    EXPECT_EQ(header.GSOSize, c.segment);
    EXPECT_EQ(header.HeaderLength, 52);
    Bytes joined(joiner.Packet().begin(), joiner.Packet().end());
    EXPECT_EQ(testutil::GetU16(joined, 2), joined.size());
    EXPECT_EQ(testutil::InternetChecksum(ByteView(joined).first(20)), 0);

    Bytes completed = joined;
    const size_t at = header.ChecksumStart + header.ChecksumOffset;
    PutU16(completed, at,
           ChecksumFold(ChecksumAdd(0, ByteView(completed).subspan(header.ChecksumStart))));
    EXPECT_TRUE(tcpChecksumValid(completed, 20));

    EXPECT_EQ(cut(header, joined), segments);
  }
}

// One segment alone goes to the kernel exactly as it was written.
TEST(SegmentJoiner, ALoneSegmentGoesAsItCame) {
  const std::vector<Bytes> segments = segmentsOf(1000, 1000, kAck | kPush);
  SegmentJoiner joiner;
  ASSERT_TRUE(joiner.Add(segments[0]));
  EXPECT_TRUE(joiner.Full());  // PSH: nothing may follow it
  EXPECT_EQ(joiner.Header().GSOType, kVnetGSONone);
  EXPECT_EQ(Bytes(joiner.Packet().begin(), joiner.Packet().end()), segments[0]);
}

// A segment that does not continue what is held exactly is refused and changes
// nothing; so is one after a PSH or a shorter segment, and anything not a plain
// TCP/IPv4 data segment.
TEST(SegmentJoiner, RefusesWhatDoesNotContinueTheStream) {
  const std::vector<Bytes> segments = segmentsOf(3000, 1000, kAck);
  auto second = [&](auto change) {
    Bytes s = segments[1];
    change(s);
    return s;
  };
  // Field offsets: IP at 0, TCP at 20.
  struct Case {
    const char* name;
    Bytes packet;
  };
  const Case cases[] = {
      {"sequence gap", second([](Bytes& s) { s[20 + 7] ^= 1; })},
      {"other port", second([](Bytes& s) { s[20 + 1] ^= 1; })},
      {"other ack", second([](Bytes& s) { s[20 + 11] ^= 1; })},
      {"other window", second([](Bytes& s) { s[20 + 15] ^= 1; })},
      {"other options", second([](Bytes& s) { s[20 + 25] ^= 1; })},
      {"identification not next", second([](Bytes& s) { s[5] ^= 2; })},
      {"other TTL", second([](Bytes& s) { s[8] ^= 1; })},
      {"other address", second([](Bytes& s) { s[19] ^= 1; })},
      {"FIN", second([](Bytes& s) { s[20 + 13] |= kFin; })},
      {"SYN", second([](Bytes& s) { s[20 + 13] |= 0x02; })},
      {"more fragments", second([](Bytes& s) { s[6] |= 0x20; })},
      {"UDP", second([](Bytes& s) { s[9] = testutil::kProtoUDP; })},
      {"longer than the first", segmentsOf(3000, 1200, kAck)[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentJoiner joiner;
    ASSERT_TRUE(joiner.Add(segments[0]));
    EXPECT_FALSE(joiner.Add(c.packet));
    EXPECT_EQ(Bytes(joiner.Packet().begin(), joiner.Packet().end()), segments[0]);
    EXPECT_TRUE(joiner.Add(segments[1]));  // the stream still joins
  }

  const std::vector<Bytes> short_last = segmentsOf(1500, 1000, kAck);
  const std::vector<Bytes> more = segmentsOf(4000, 1000, kAck);
  SegmentJoiner joiner;
  ASSERT_TRUE(joiner.Add(short_last[0]));
  ASSERT_TRUE(joiner.Add(short_last[1]));  // 500 bytes: the end
  EXPECT_TRUE(joiner.Full());
  EXPECT_FALSE(joiner.Add(more[2]));
  joiner.Clear();
  EXPECT_TRUE(joiner.Empty());
  EXPECT_FALSE(joiner.Add(Bytes(10, 0x45)));  // too short to be TCP
  EXPECT_TRUE(joiner.Empty());
}

}  // namespace
}  // namespace brisdal::tun
