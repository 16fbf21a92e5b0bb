#include "tun/linux/packet_headers.h"

#include <gtest/gtest.h>

#include "tun/testing/segments.h"

namespace brisdal::tun {
namespace {

using namespace testutil::seg;
using testutil::kProtoUDP;

// An IPv6 packet whose extension headers are chain (each 8 bytes, its next header),
// then a UDP header and 4 bytes of payload.
Bytes ipv6With(const std::vector<uint8_t>& chain) {
  Bytes p(40 + 8 * chain.size() + 8 + 4, 0);
  p[0] = 0x60;
  p[6] = chain.empty() ? testutil::kProtoUDP : chain[0];
  for (size_t i = 0; i < chain.size(); ++i) {
    p[40 + 8 * i] = i + 1 < chain.size() ? chain[i + 1] : testutil::kProtoUDP;
  }
  return p;
}

Bytes prefix(Bytes p, size_t n) {
  p.resize(n);
  return p;
}

TEST(ParseHeaders, FindsTheTransportHeaderOrRefuses) {
  struct Case {
    const char* name;
    Bytes packet;
    bool ok;
    bool ipv6 = false;
    uint8_t protocol = 0;
    size_t ip_header = 0, headers = 0;
  };
  Bytes icmp = superPacket(10, kAck);
  icmp[9] = 1;
  const Case cases[] = {
      {"TCP/IPv4", superPacket(10, kAck), true, false, 6, 20, 52},
      {"TCP/IPv4 options", superPacket(10, kAck, {.ip_options = 12}), true, false, 6, 32, 64},
      {"UDP/IPv6", ipv6With({}), true, true, 17, 40, 48},
      {"UDP/IPv6 hop-by-hop, destination options", ipv6With({0, 60}), true, true, 17, 56, 64},
      {"hop-by-hop not first", ipv6With({60, 0}), false},
      {"routing header", ipv6With({43}), false},
      {"fragment header", ipv6With({44}), false},
      {"ICMP", icmp, false},
      {"UDP header cut", prefix(ipv6With({}), 47), false},
      {"options cut", prefix(ipv6With({60}), 41), false},
      {"IPv4 header longer than the packet", Bytes{0x4f, 0, 0, 20, 0, 0, 0, 0, 64, 6, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"version 5", Bytes(60, 0x55), false},
      {"empty", Bytes(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<PacketHeaders> h = ParseHeaders(c.packet);
    ASSERT_EQ(h.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h->IPv6, c.ipv6);
    EXPECT_EQ(h->Protocol, c.protocol);
    EXPECT_EQ(h->IPHeader, c.ip_header);
    EXPECT_EQ(h->Headers, c.headers);
  }
}

}  // namespace
}  // namespace brisdal::tun
