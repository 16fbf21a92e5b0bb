// The packet routing core without a tunnel device: anti-spoofing from clients, routing
// by destination to the session that owns it.
#include "node/router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"

#include "node/fake_device.h"
#include "tun/testing/packets.h"

namespace brisdal::node {
namespace {

using testutil::UDPv4;

const IPAddr kClientA = IPAddr::V4(10, 77, 0, 2);
const IPAddr kClientB = IPAddr::V4(10, 77, 0, 3);
const IPAddr kOutside = IPAddr::V4(192, 0, 2, 7);

// Keeps each hand-over as the router made it.
class RecordingPeer final : public Peer {
 public:
  void Deliver(std::span<const ByteView> packets, session::SendScratch&) override {
    std::vector<Bytes> batch;
    for (const ByteView p : packets) batch.emplace_back(p.begin(), p.end());
    std::lock_guard<std::mutex> lock(mu_);
    batches_.push_back(std::move(batch));
    cv_.notify_all();
  }
  // The hand-overs once at least n packets came, waiting up to 10 s.
  std::vector<std::vector<Bytes>> WaitPackets(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return countLocked() >= n; });
    return batches_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return countLocked();
  }

 private:
  size_t countLocked() const {
    size_t n = 0;
    for (const auto& b : batches_) n += b.size();
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<Bytes>> batches_;
};

// Runs the router on a thread of its own until the device closes.
class RunningRouter {
 public:
  explicit RunningRouter(Router& router) : thread_([&router] { (void)router.Run(); }) {}
  ~RunningRouter() { thread_.join(); }

 private:
  std::thread thread_;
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

// A router on a fake device with two sessions registered, one per client address.
class RouterTwoClients : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(router_.Add(kClientA, a_));
    ASSERT_TRUE(router_.Add(kClientB, b_));
  }

  std::shared_ptr<testing::FakeDevice> device_ = std::make_shared<testing::FakeDevice>();
  Router router_{device_};
  std::shared_ptr<RecordingPeer> a_ = std::make_shared<RecordingPeer>();
  std::shared_ptr<RecordingPeer> b_ = std::make_shared<RecordingPeer>();
};

TEST_F(RouterTwoClients, DeliversDevicePacketsToTheSessionOwningTheDestination) {
  EXPECT_FALSE(router_.Add(kClientA, b_));  // an address has one owner
  {
    RunningRouter run(router_);
    const Bytes to_a = UDPv4(kOutside, 53, kClientA, 1000, "for a");
    const Bytes to_b = UDPv4(kOutside, 53, kClientB, 1000, "for b");
    device_->Inject(UDPv4(kOutside, 53, IPAddr::V4(10, 77, 0, 99), 1000, "nobody"));
    device_->Inject(to_b);
    device_->Inject(to_a);
    EXPECT_EQ(a_->WaitPackets(1), (std::vector<std::vector<Bytes>>{{to_a}}));
    EXPECT_EQ(b_->WaitPackets(1), (std::vector<std::vector<Bytes>>{{to_b}}));
    EXPECT_EQ(router_.UnroutedPackets(), 1u);

    // Only the owner unregisters its address.
    router_.Remove(kClientA, b_.get());
    router_.Remove(kClientB, b_.get());
    device_->Inject(UDPv4(kOutside, 53, kClientB, 1000, "gone"));
    device_->Inject(to_a);
    EXPECT_EQ(a_->WaitPackets(2).size(), 2u);
    EXPECT_EQ(router_.UnroutedPackets(), 2u);
    EXPECT_EQ(b_->Count(), 1u);
    (void)device_->Close();
  }
}

// What the device holds is read in one pass and each session gets its share in one
// hand-over, in the order the device gave it; a pass takes at most 64 packets.
TEST_F(RouterTwoClients, HandsEachSessionItsShareOfABatchInOrder) {
  auto to = [](IPAddr dst, int n) { return UDPv4(kOutside, 53, dst, 1000, std::to_string(n)); };
  std::vector<Bytes> batch = {to(kClientA, 1), to(kClientB, 1), to(kClientA, 2),
                              UDPv4(kOutside, 53, kOutside, 1, "nobody's"), to(kClientB, 2),
                              to(kClientA, 3)};
  std::vector<Bytes> burst;  // more than one pass takes
  for (int i = 0; i < 70; ++i) burst.push_back(to(kClientA, 100 + i));
  device_->InjectAll(batch);
  device_->InjectAll(burst);
  {
    RunningRouter run(router_);
    const auto got_a = a_->WaitPackets(3 + burst.size());
    const auto got_b = b_->WaitPackets(2);
    (void)device_->Close();
    ASSERT_EQ(got_b.size(), 1u);
    EXPECT_EQ(got_b[0], (std::vector<Bytes>{batch[1], batch[4]}));
    // The first pass took the 6 packets and 58 of the burst; the next the other 12.
    std::vector<Bytes> first = {batch[0], batch[2], batch[5]};
    first.insert(first.end(), burst.begin(), burst.begin() + 58);
    ASSERT_EQ(got_a.size(), 2u);
    EXPECT_EQ(got_a[0], first);
    EXPECT_EQ(got_a[1], std::vector<Bytes>(burst.begin() + 58, burst.end()));
    EXPECT_EQ(router_.UnroutedPackets(), 1u);
  }
}

// A session's end waits for the batch being handed to it: once Remove returned, nothing
// more reaches it (its CLOSE is the last the client gets).
TEST(Router, RemoveWaitsForTheBatchBeingDelivered) {
  class HeldPeer final : public Peer {
   public:
    void Deliver(std::span<const ByteView> packets, session::SendScratch&) override {
      (void)delivering.TrySend(true);
      (void)release.Receive(Background());
      delivered += packets.size();
    }
    Chan<bool> delivering{1}, release{1};
    std::atomic<size_t> delivered{0};
  };
  auto device = std::make_shared<testing::FakeDevice>();
  Router router(device);
  auto peer = std::make_shared<HeldPeer>();
  ASSERT_TRUE(router.Add(kClientA, peer));
  RunningRouter run(router);
  device->Inject(UDPv4(kOutside, 53, kClientA, 1000, "x"));
  ASSERT_TRUE(peer->delivering.Receive(Background()));
  auto removed = std::async(std::launch::async, [&] { router.Remove(kClientA, peer.get()); });
  EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  (void)peer->release.TrySend(true);
  removed.get();
  EXPECT_EQ(peer->delivered.load(), 1u);
  device->Inject(UDPv4(kOutside, 53, kClientA, 1000, "after"));
  (void)device->Close();
}

}  // namespace
}  // namespace brisdal::node
