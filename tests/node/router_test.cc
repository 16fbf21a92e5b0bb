// The packet routing core without a tunnel device: anti-spoofing from clients, routing
// by destination to the session that owns it.
#include "node/router.h"

#include <gtest/gtest.h>

#include <thread>

#include "node/fake_device.h"
#include "tun/testing/packets.h"

namespace brisdal::node {
namespace {

using testutil::UDPv4;

const IPAddr kClientA = IPAddr::V4(10, 77, 0, 2);
const IPAddr kClientB = IPAddr::V4(10, 77, 0, 3);
const IPAddr kOutside = IPAddr::V4(192, 0, 2, 7);

// Queues what the router hands over, so the test thread can read packets that arrived on the
// router's thread. The queue has room for 16, far more than these tests leave unread at once.
class RecordingPeer final : public Peer {
 public:
  bool Deliver(Bytes packet) override { return got.TrySend(std::move(packet)); }
  // The next packet delivered, waiting up to 10 s.
  std::optional<Bytes> Next() {
    auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(10));
    auto packet = got.Receive(ctx);
    cancel();
    return packet ? std::optional<Bytes>(*packet) : std::nullopt;
  }
  Chan<Bytes> got{16};
};

TEST(Router, ForwardsFromAClientOnlyWithItsOwnSourceAddress) {
  auto device = std::make_shared<testing::FakeDevice>();
  Router router(device);
  // 40 bytes are more than an IPv4 header needs, so the version 6 in the top half of the first
  // byte is the reason for the refusal, not the length.
  Bytes ipv6(40, 0);
  ipv6[0] = 0x60;
  Bytes bad_ihl = UDPv4(kClientA, 1, kOutside, 2, "x");
  // 0x4f is version 4 with a header length of 15 words, or 60 bytes, while the packet has only 20
  // + 8 + 1 = 29.
  bad_ihl[0] = 0x4f;  // a header longer than the packet
  struct Case {
    const char* name;
    Bytes packet;
    Verdict want;
  };
  const Case cases[] = {
      {"own address", UDPv4(kClientA, 1000, kOutside, 53, "q"), Verdict::kForwarded},
      {"another client's address", UDPv4(kClientB, 1000, kOutside, 53, "q"), Verdict::kSpoofed},
      {"an outside address", UDPv4(kOutside, 1000, kOutside, 53, "q"), Verdict::kSpoofed},
      {"IPv6", ipv6, Verdict::kMalformed},
      {"shorter than a header", Bytes(19, 0x45), Verdict::kMalformed},
      {"header past the end", bad_ihl, Verdict::kMalformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(router.FromClient(kClientA, c.packet), c.want) << c.name;
  }
  // One packet for six calls: a refused packet that was written all the same would show here, even
  // with the right verdict above.
  ASSERT_EQ(device->Written().size(), 1u);
  EXPECT_EQ(device->Written()[0], cases[0].packet);
  // A session without an address forwards nothing.
  EXPECT_EQ(router.FromClient(IPAddr(), cases[0].packet), Verdict::kSpoofed);
}

TEST(Router, DeliversDevicePacketsToTheSessionOwningTheDestination) {
  auto device = std::make_shared<testing::FakeDevice>();
  Router router(device);
  auto a = std::make_shared<RecordingPeer>();
  auto b = std::make_shared<RecordingPeer>();
  ASSERT_TRUE(router.Add(kClientA, a));
  ASSERT_TRUE(router.Add(kClientB, b));
  EXPECT_FALSE(router.Add(kClientA, b));  // an address has one owner
  std::thread run([&] { (void)router.Run(); });

  const Bytes to_a = UDPv4(kOutside, 53, kClientA, 1000, "for a");
  const Bytes to_b = UDPv4(kOutside, 53, kClientB, 1000, "for b");
  // The packet nobody owns goes in first. With packets handled in order, it has been counted by
  // the time the other two arrive, so the count below needs no wait.
  device->Inject(UDPv4(kOutside, 53, IPAddr::V4(10, 77, 0, 99), 1000, "nobody"));
  device->Inject(to_b);
  device->Inject(to_a);
  auto got_a = a->Next();
  auto got_b = b->Next();
  ASSERT_TRUE(got_a && got_b);
  EXPECT_EQ(*got_a, to_a);
  EXPECT_EQ(*got_b, to_b);
  EXPECT_EQ(router.UnroutedPackets(), 1u);

  // Only the owner unregisters its address.
  router.Remove(kClientA, b.get());
  // The call before this one names b for an address that a holds and must change nothing, while
  // this one takes effect.
  router.Remove(kClientB, b.get());
  device->Inject(UDPv4(kOutside, 53, kClientB, 1000, "gone"));
  device->Inject(to_a);
  // This packet marks the end of the queue: once it is here, the one for the removed address has
  // been dealt with.
  ASSERT_TRUE(a->Next());
  EXPECT_EQ(router.UnroutedPackets(), 2u);
  EXPECT_FALSE(b->got.TryReceive());

  (void)device->Close();
  run.join();
}

}  // namespace
}  // namespace brisdal::node
