#include "tun/linux/flow_joiner.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tun/testing/segments.h"

namespace brisdal::tun {
namespace {

using namespace testutil::seg;

// A packet as written, with the flow the test made it for; kAnyFlow for one that must
// keep its place against every other.
constexpr int kAnyFlow = -1;
struct Written {
  int flow;
  Bytes packet;
};

// A joiner whose records are kept as the kernel would take them.
struct Recorded {
  std::vector<std::pair<VnetHeader, Bytes>> records;
  FlowJoiner joiner{true, [this](const VnetHeader& header, ByteView packet) {
                      records.emplace_back(header, Bytes(packet.begin(), packet.end()));
                      return Error();
                    }};

  void WriteAll(const std::vector<Written>& packets) {
    for (const Written& w : packets) ASSERT_FALSE(joiner.Write(w.packet));
    ASSERT_FALSE(joiner.Flush());
  }
  // Each record cut back into the packets it stands for.
  std::vector<std::vector<Bytes>> Cut() {
    std::vector<std::vector<Bytes>> out;
    for (auto& [header, packet] : records) out.push_back(cut(header, packet));
    return out;
  }
};

// The n segments of flow `flow` (its source port), 1,000 payload bytes each.
std::vector<Bytes> flowSegments(const Shape& s, int flow, size_t n = 4) {
  return segmentsOf(n * 1000, 1000, s.protocol == kProtoTCP ? kAck : 0, s,
                    static_cast<uint16_t>(40000 + flow));
}

// The flows' segments interleaved one by one.
std::vector<Written> interleaved(const std::vector<std::vector<Bytes>>& flows) {
  std::vector<Written> out;
  for (size_t i = 0;; ++i) {
    const size_t before = out.size();
    for (size_t f = 0; f < flows.size(); ++f) {
      if (i < flows[f].size()) out.push_back({static_cast<int>(f), flows[f][i]});
    }
    if (out.size() == before) return out;
  }
}

// Every packet written reaches the kernel once, and none passes one written before it
// in its own flow (or any, for a kAnyFlow packet).
void expectDeliveredInOrder(const std::vector<Written>& written,
                            const std::vector<std::vector<Bytes>>& records) {
  std::vector<size_t> order;  // the written index of each delivered packet
  for (const std::vector<Bytes>& record : records) {
    for (const Bytes& p : record) {
      auto it = std::find_if(written.begin(), written.end(),
                             [&](const Written& w) { return w.packet == p; });
      ASSERT_NE(it, written.end()) << "a packet never written";
      order.push_back(static_cast<size_t>(it - written.begin()));
    }
  }
  std::vector<size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted.size(), written.size());
  for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i) << "lost or twice";
  for (size_t a = 0; a < order.size(); ++a) {
    for (size_t b = a + 1; b < order.size(); ++b) {
      const int fa = written[order[a]].flow, fb = written[order[b]].flow;
      if (fa == fb || fa == kAnyFlow || fb == kAnyFlow) {
        EXPECT_LT(order[a], order[b]) << "packet " << order[b] << " overtaken";
      }
    }
  }
}

// Interleaved flows, up to as many as are held, each leave as one super-packet of
// exactly their own segments.
TEST(FlowJoiner, JoinsEachOfInterleavedFlows) {
  struct Case {
    const char* name;
    std::vector<Shape> shapes;  // one flow each
  };
  const Case cases[] = {
      {"2 TCP/IPv4", {kTCPv4, kTCPv4}},
      {"4 TCP/IPv4", std::vector<Shape>(4, kTCPv4)},
      {"as many TCP/IPv6 as are held", std::vector<Shape>(kJoinedFlows, kTCPv6)},
      {"3 UDP/IPv4", std::vector<Shape>(3, kUDPv4)},
      {"2 UDP/IPv6", {kUDPv6, kUDPv6}},
      {"TCP/IPv4, TCP/IPv6, UDP/IPv4, UDP/IPv6", {kTCPv4, kTCPv6, kUDPv4, kUDPv6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Bytes>> flows;
    for (size_t f = 0; f < c.shapes.size(); ++f) {
      flows.push_back(flowSegments(c.shapes[f], static_cast<int>(f)));
    }
    Recorded r;
    r.WriteAll(interleaved(flows));
    std::vector<std::vector<Bytes>> got = r.Cut();
    EXPECT_EQ(got.size(), flows.size());
    std::sort(got.begin(), got.end());
    std::sort(flows.begin(), flows.end());
    EXPECT_EQ(got, flows);
  }
}

Bytes damaged(Bytes p) {
  p[p.size() - 1] ^= 1;
  return p;
}

// A packet of flow 0 that cannot join it, written amid flows 0 and 1: flow 0's held
// segments go before it, flow 1 is still joined whole.
TEST(FlowJoiner, APacketThatCannotJoinGoesAfterItsFlow) {
  const std::vector<Bytes> a = flowSegments(kTCPv4, 0, 6), b = flowSegments(kTCPv4, 1, 6);
  // The last segment of flow 0 with FIN: a packet of the flow that joins nothing.
  Bytes fin = segmentsOf(6000, 1000, kAck | kFin, kTCPv4, 40000)[5];
  struct Case {
    const char* name;
    std::vector<Written> breaking;  // written after a[0..2] and b[0..2], before a[5]...
    size_t records;
  };
  const Case cases[] = {
      {"a sequence gap", {{0, a[4]}}, 3},
      {"a wrong checksum", {{0, damaged(a[3])}}, 3},
      {"FIN", {{0, fin}}, 3},
      {"a segment longer than the first", {{0, segmentsOf(3000, 1500, kAck, kTCPv4, 40000)[1]}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Written> written = interleaved({{a[0], a[1], a[2]}, {b[0], b[1], b[2]}});
    written.insert(written.end(), c.breaking.begin(), c.breaking.end());
    written.push_back({1, b[3]});
    Recorded r;
    r.WriteAll(written);
    const std::vector<std::vector<Bytes>> got = r.Cut();
    expectDeliveredInOrder(written, got);
    EXPECT_EQ(got.size(), c.records);
    EXPECT_TRUE(std::count(got.begin(), got.end(), std::vector<Bytes>(b.begin(), b.begin() + 4)))
        << "flow 1 not joined whole";
  }
}

// A packet no flow is told by (ICMP, a fragment) goes after everything written before it.
TEST(FlowJoiner, APacketOfNoFlowGoesAfterAll) {
  const std::vector<Bytes> a = flowSegments(kTCPv4, 0), b = flowSegments(kUDPv6, 1);
  const Bytes icmp = testutil::IPv4Packet(IPAddr::V4(10, 0, 0, 1), IPAddr::V4(10, 0, 0, 2),
                                          testutil::kProtoICMP, Bytes(16, 8));
  std::vector<Written> written = interleaved({{a[0], a[1]}, {b[0], b[1]}});
  written.push_back({kAnyFlow, icmp});
  for (const Written& w : interleaved({{a[2], a[3]}, {b[2], b[3]}})) written.push_back(w);
  Recorded r;
  r.WriteAll(written);
  const std::vector<std::vector<Bytes>> got = r.Cut();
  expectDeliveredInOrder(written, got);
  EXPECT_EQ(got.size(), 5u);
}

// More flows than are held: nothing is lost or reordered within a flow, and a flow that
// keeps coming keeps its place while the others pass.
TEST(FlowJoiner, MoreFlowsThanAreHeld) {
  for (size_t n : {kJoinedFlows + 1, 2 * kJoinedFlows}) {
    SCOPED_TRACE(n);
    std::vector<std::vector<Bytes>> flows;
    for (size_t f = 0; f < n; ++f) flows.push_back(flowSegments(kTCPv6, static_cast<int>(f)));
    const std::vector<Written> written = interleaved(flows);
    Recorded r;
    r.WriteAll(written);
    expectDeliveredInOrder(written, r.Cut());
  }
  const std::vector<Bytes> hot = flowSegments(kUDPv4, 0, 2 * kJoinedFlows + 1);
  std::vector<Written> written = {{0, hot[0]}};
  for (size_t f = 1; f <= 2 * kJoinedFlows; ++f) {
    written.push_back({static_cast<int>(f), flowSegments(kUDPv4, static_cast<int>(f), 1)[0]});
    written.push_back({0, hot[f]});
  }
  Recorded r;
  r.WriteAll(written);
  const std::vector<std::vector<Bytes>> got = r.Cut();
  expectDeliveredInOrder(written, got);
  EXPECT_TRUE(std::count(got.begin(), got.end(), hot)) << "the busy flow was split";
}

// A full super-packet goes at once, without waiting for Flush.
TEST(FlowJoiner, AFullFlowGoesAtOnce) {
  const std::vector<Bytes> pushed = segmentsOf(2500, 1000, kAck | kPush);
  const std::vector<Bytes> other = flowSegments(kTCPv4, 1, 2);
  Recorded r;
  for (const Written& w : interleaved({pushed, other})) ASSERT_FALSE(r.joiner.Write(w.packet));
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.Cut()[0], pushed);
}

// A record the kernel refuses is reported once, by the call that wrote it, and its
// packets are not written again.
TEST(FlowJoiner, AFailedWriteIsReportedAndDropsWhatWasHeld) {
  int calls = 0;
  FlowJoiner joiner(true, [&calls](const VnetHeader&, ByteView) {
    ++calls;
    return Error::New("refused");
  });
  for (const Bytes& p : flowSegments(kTCPv4, 0, 2)) ASSERT_FALSE(joiner.Write(p));
  const Error err = joiner.Flush();
  EXPECT_EQ(err.Text(), "refused");
  EXPECT_FALSE(joiner.Flush());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace brisdal::tun
