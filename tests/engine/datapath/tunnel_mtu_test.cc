#include "engine/datapath/tunnel_mtu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diag/log.h"
#include "engine/datapath/packet_filter.h"
#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"

namespace brisdal::engine {
namespace {

TEST(EffectiveTunnelMTU, Table) {
  struct Case {
    int64_t typeconfig;
    int64_t ceiling;
    int64_t want;  // -1: an error
  };
  const Case cases[] = {
      // No room is kept for padding: a packet needs its datagram's 44 bytes of framing.
      {1400, 1200, 1156}, {1000, 1200, 1000}, {0, 1200, 1156}, {-5, 1200, 1156},
      {1156, 1200, 1156}, {1155, 1200, 1155}, {1400, 45, 1},   {1400, 44, -1},
      {1400, 0, -1},      {1400, 1160, 1116}, {1400, 1404, 1360},
  };
  for (const Case& c : cases) {
    auto got = EffectiveTunnelMTU(c.typeconfig, c.ceiling);
    SCOPED_TRACE(std::to_string(c.typeconfig) + "/" + std::to_string(c.ceiling));
    if (c.want < 0) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->MTU, c.want);
  }
}

TEST(EffectiveTunnelMTU, ErrorTexts) {
  EXPECT_EQ(EffectiveTunnelMTU(1400, 44).error().Text(),
            "engine: DATAGRAM ceiling 44 too small for HUX framing (overhead=36 pad=0 http3=8)");
  EXPECT_EQ(ComputeDatagramBudget(0, 8, 64).error().Text(),
            "engine: invalid MaxDatagramPayloadSize 0");
}

TEST(ComputeDatagramBudget, ClampsPrefixAndPadding) {
  auto b = ComputeDatagramBudget(1200, 20, -3);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->HTTP3Prefix, 8);
  EXPECT_EQ(b->MaxPadding, 0);
  EXPECT_EQ(b->AfterPrefix, 1192);
  EXPECT_EQ(b->MaxIPPacket, 1192 - 36);
  b = ComputeDatagramBudget(1200, -1, 64);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->HTTP3Prefix, 0);
  EXPECT_EQ(b->MaxIPPacket, 1200 - 64 - 36);
}

// An IPv4 packet of len bytes from 10.77.0.2 to 93.184.216.34 (TCP); a len shorter than
// a header keeps only the header's first len bytes.
Bytes ipv4Packet(size_t len, int header_len = 20) {
  Bytes header(20, 0xab);
  header[0] = static_cast<uint8_t>(0x40 | (header_len / 4));
  header[9] = 6;
  const uint8_t src[] = {10, 77, 0, 2}, dst[] = {93, 184, 216, 34};
  std::copy(src, src + 4, header.begin() + 12);
  std::copy(dst, dst + 4, header.begin() + 16);
  Bytes p(len, 0xab);
  std::copy_n(header.begin(), std::min(len, header.size()), p.begin());
  return p;
}

// The ones' complement sum over data, as a receiver checks it: 0xffff when sound.
uint16_t foldedSum(ByteView data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 2) {
    sum += uint32_t(data[i]) << 8 | (i + 1 < data.size() ? data[i + 1] : 0);
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

TEST(BuildICMPv4FragNeeded, QuotesHeaderAndEightBytes) {
  struct Case {
    size_t len;
    int header_len;
    size_t want_len;
  };
  for (const Case& c : {Case{1400, 20, 56}, Case{1400, 24, 60}, Case{25, 20, 53}, Case{20, 20, 48}}) {
    SCOPED_TRACE(c.len);
    const Bytes dropped = ipv4Packet(c.len, c.header_len);
    const Bytes icmp = buildICMPv4FragNeeded(dropped, 1092);
    ASSERT_EQ(icmp.size(), c.want_len);
    EXPECT_EQ(icmp[0], 0x45);
    EXPECT_EQ((icmp[2] << 8) | icmp[3], static_cast<int>(c.want_len));
    EXPECT_EQ(icmp[8], 64);
    EXPECT_EQ(icmp[9], 1);
    EXPECT_EQ(Bytes(icmp.begin() + 12, icmp.begin() + 16), Bytes(dropped.begin() + 16, dropped.begin() + 20));
    EXPECT_EQ(Bytes(icmp.begin() + 16, icmp.begin() + 20), Bytes(dropped.begin() + 12, dropped.begin() + 16));
    EXPECT_EQ(icmp[20], 3);
    EXPECT_EQ(icmp[21], 4);
    EXPECT_EQ((icmp[26] << 8) | icmp[27], 1092);
    EXPECT_EQ(Bytes(icmp.begin() + 28, icmp.end()),
              Bytes(dropped.begin(), dropped.begin() + (c.want_len - 28)));
    EXPECT_EQ(foldedSum(ByteView(icmp).first(20)), 0xffff) << "IPv4 header checksum";
    EXPECT_EQ(foldedSum(ByteView(icmp).subspan(20)), 0xffff) << "ICMP checksum";
  }
}

TEST(BuildICMPv4FragNeeded, OddLengthChecksumTakesLastByteAsHighByte) {
  const Bytes dropped = ipv4Packet(21);  // quotes 21 bytes: an odd ICMP message
  const Bytes icmp = buildICMPv4FragNeeded(dropped, 500);
  ASSERT_EQ(icmp.size(), 49u);
  EXPECT_EQ(foldedSum(ByteView(icmp).subspan(20)), 0xffff);
}

TEST(BuildICMPv4FragNeeded, NothingForPacketsItCannotQuote) {
  Bytes v6(60, 0);
  v6[0] = 0x60;
  Bytes bad_ihl = ipv4Packet(40);
  bad_ihl[0] = 0x44;  // 16-byte header
  Bytes long_ihl = ipv4Packet(30);
  long_ihl[0] = 0x4f;  // 60-byte header in a 30-byte packet
  for (const Bytes& p : {Bytes{}, ipv4Packet(19), v6, bad_ihl, long_ihl}) {
    EXPECT_TRUE(buildICMPv4FragNeeded(p, 1000).empty());
  }
}

TEST(OutboundFilter, Table) {
  const IPAddr assigned = *IPAddr::Parse("10.77.0.2");
  Bytes v6(40, 0);
  v6[0] = 0x60;
  Bytes spoofed = ipv4Packet(60);
  spoofed[15] = 3;
  struct Case {
    Bytes packet;
    IPAddr expected;
    bool forward;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{}, assigned, false, "empty"},
      {v6, assigned, false, "non_ipv4"},
      {ipv4Packet(19), assigned, false, "ipv4_too_short"},
      {ipv4Packet(60), IPAddr(), false, "missing_expected_src"},
      {ipv4Packet(60), *IPAddr::Parse("2001:db8::1"), false, "missing_expected_src"},
      {spoofed, assigned, false, "spoofed_source"},
      {ipv4Packet(60), assigned, true, ""},
      {ipv4Packet(20), *IPAddr::Parse("::ffff:10.77.0.2"), true, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const ForwardVerdict v = shouldForwardTunnelPacket(cases[i].packet, cases[i].expected);
    EXPECT_EQ(v.Forward, cases[i].forward);
    EXPECT_EQ(DropReasonText(v.Reason), cases[i].reason);
  }
}

TEST(ParseTunnelPacketMeta, ReadsBothVersions) {
  const TunnelPacketMeta v4 = parseTunnelPacketMeta(ipv4Packet(60));
  EXPECT_EQ(v4.Version, 4);
  EXPECT_EQ(v4.Src.String(), "10.77.0.2");
  EXPECT_EQ(v4.Dst.String(), "93.184.216.34");
  EXPECT_EQ(v4.Protocol, 6);
  EXPECT_EQ(v4.Length, 60u);
  Bytes v6(48, 0);
  v6[0] = 0x60;
  v6[6] = 58;
  v6[23] = 1;
  v6[39] = 2;
  const TunnelPacketMeta m6 = parseTunnelPacketMeta(v6);
  EXPECT_EQ(m6.Src.String(), "::1");
  EXPECT_EQ(m6.Dst.String(), "::2");
  EXPECT_EQ(m6.Protocol, 58);
  const TunnelPacketMeta empty = parseTunnelPacketMeta({});
  EXPECT_EQ(empty.Version, 0);
  EXPECT_FALSE(empty.Src.IsValid());
  EXPECT_FALSE(parseTunnelPacketMeta(ipv4Packet(19)).Src.IsValid());
}

// A TunnelMTU whose effects are recorded.
struct MTURecorder {
  std::vector<std::pair<std::string, int>> applied;
  std::vector<Bytes> injected;
  Error applyErr;
  TunnelMTU mtu{1400, "Brisdal", 1092,
                [this](const std::string& name, int m) {
                  applied.emplace_back(name, m);
                  return applyErr;
                },
                [this](ByteView p) { injected.emplace_back(p.begin(), p.end()); }};
};

TEST(HandleDatagramTooLarge, LowersOnlyDownwardsButAlwaysAnswers) {
  diag::InitDefault(nullptr);
  MTURecorder r;
  const Bytes packet = ipv4Packet(1092);
  r.mtu.HandleDatagramTooLarge(packet, transport::DatagramTooLargeError(1000));
  EXPECT_EQ(r.mtu.Effective(), 956);
  ASSERT_EQ(r.applied.size(), 1u);
  EXPECT_EQ(r.applied[0], (std::pair<std::string, int>("Brisdal", 956)));
  ASSERT_EQ(r.injected.size(), 1u);
  EXPECT_EQ((r.injected[0][26] << 8) | r.injected[0][27], 956);

  // A larger ceiling recomputes a higher MTU: nothing changes, the answer still goes.
  r.mtu.HandleDatagramTooLarge(packet, transport::DatagramTooLargeError(1200));
  EXPECT_EQ(r.mtu.Effective(), 956);
  EXPECT_EQ(r.applied.size(), 1u);
  ASSERT_EQ(r.injected.size(), 2u);
  EXPECT_EQ((r.injected[1][26] << 8) | r.injected[1][27], 1156);

  // Too small to carry anything: nothing at all.
  r.mtu.HandleDatagramTooLarge(packet, transport::DatagramTooLargeError(40));
  EXPECT_EQ(r.mtu.Effective(), 956);
  EXPECT_EQ(r.injected.size(), 2u);
}

TEST(HandleDatagramTooLarge, FailedApplyKeepsTheLoweredValue) {
  diag::InitDefault(nullptr);
  MTURecorder r;
  r.applyErr = Error::New("netlink: nope");
  r.mtu.HandleDatagramTooLarge(ipv4Packet(1092), transport::DatagramTooLargeError(900));
  EXPECT_EQ(r.mtu.Effective(), 856);
  bool warned = false;
  for (const auto& e : diag::Default()->EventRing().Snapshot()) {
    warned |= e.Event == "set_effective_mtu_failed";
  }
  EXPECT_TRUE(warned);
}

TEST(SetTunnelInterfaceMTU, RefusesBadInputWithoutTouchingTheHost) {
  hostnet::FakeHostNetwork host(hostnet::testutil::PhysicalHostWithTunnel());
  EXPECT_EQ(setTunnelInterfaceMTU(host, "Brisdal", 0).Text(),
            "routes: invalid MTU apply name=\"Brisdal\" mtu=0");
  EXPECT_EQ(setTunnelInterfaceMTU(host, "", 1200).Text(),
            "routes: invalid MTU apply name=\"\" mtu=1200");
  EXPECT_EQ(host.Calls(hostnet::FakeOp::kSetInterfaceMTU), 0);
  EXPECT_FALSE(setTunnelInterfaceMTU(host, "Brisdal", 1200));
  EXPECT_EQ(host.Calls(hostnet::FakeOp::kSetInterfaceMTU), 1);
}

}  // namespace
}  // namespace brisdal::engine
