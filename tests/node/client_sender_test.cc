// How packets from the device reach a client: on the router's thread as datagrams, or
// through the writer's bounded queue on the stream; neither ever holds up the router,
// and a client that stops reading costs a bounded queue and drops the rest.
#include "node/client_sender.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/session/harness.h"
#include "node/fake_device.h"
#include "tun/testing/packets.h"

namespace brisdal::node {
namespace {

using session::testing::Eventually;
using session::testing::kPatience;
using testutil::UDPv4;

const IPAddr kOutside = IPAddr::V4(192, 0, 2, 7);

Bytes packetFor(IPAddr dst, int n) { return UDPv4(kOutside, 53, dst, 1000, std::to_string(n)); }

std::vector<Bytes> packetsFor(IPAddr dst, int first, int count) {
  std::vector<Bytes> packets;
  for (int i = first; i < first + count; ++i) packets.push_back(packetFor(dst, i));
  return packets;
}

// A client's session and the node's end of it with its sender, over an in-memory pair.
struct SenderFixture {
  explicit SenderFixture(transport::MemPairOptions options)
      : pair(session::testing::EstablishedPair(session::testing::TestConfig(true),
                                               session::testing::TestConfig(false), options)),
        sender(std::make_shared<ClientSender>(pair.node, *pair.nodeConn)) {
    pair.client->OnData(inbox.OnData());
  }
  ~SenderFixture() {
    sender->Stop();
    loop.reset();
    (void)pair.client->Close(Background());
    (void)pair.node->Close(Background());
  }
  void StartReading() { loop = std::make_unique<session::testing::Loop>(pair.client); }

  // Delivers as the router does, failing the test (not hanging it) if that waits.
  void Deliver(const std::vector<Bytes>& packets) {
    const std::vector<ByteView> views(packets.begin(), packets.end());
    auto done = std::async(std::launch::async, [&] { sender->Deliver(views, scratch); });
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready) << "Deliver waited";
  }

  session::testing::Pair pair;
  session::testing::Inbox inbox;
  std::unique_ptr<session::testing::Loop> loop;
  std::shared_ptr<ClientSender> sender;
  session::SendScratch scratch;
};

struct Carrier {
  const char* name;
  bool datagrams;
};
void PrintTo(const Carrier& c, std::ostream* os) { *os << c.name; }

class ClientSenderTest : public ::testing::TestWithParam<Carrier> {
 protected:
  transport::MemPairOptions options() const { return {.Datagrams = GetParam().datagrams}; }
};

TEST_P(ClientSenderTest, DeliversInOrderAndCounts) {
  SenderFixture f(options());
  EXPECT_EQ(f.sender->Direct(), GetParam().datagrams);
  f.StartReading();
  const auto packets = packetsFor(IPAddr::V4(10, 77, 0, 2), 1, 3);
  f.Deliver(packets);
  ASSERT_TRUE(f.inbox.WaitData(3));
  EXPECT_EQ(f.inbox.Received(), packets);
  EXPECT_TRUE(Eventually([&] { return f.sender->SentPackets() == 3; }));
  size_t bytes = 0;
  for (const Bytes& p : packets) bytes += p.size();
  EXPECT_EQ(f.sender->SentBytes(), bytes);
  EXPECT_EQ(f.sender->Dropped(), 0u);
}

// Once the connection is gone, nothing more is sealed for it: all is dropped.
TEST_P(ClientSenderTest, AConnectionThatEndedDropsEverything) {
  SenderFixture f(options());
  (void)f.pair.clientConn->Close();
  f.Deliver(packetsFor(IPAddr::V4(10, 77, 0, 2), 1, 3));
  f.Deliver(packetsFor(IPAddr::V4(10, 77, 0, 2), 4, 2));
  EXPECT_TRUE(Eventually([&] { return f.sender->Dropped() == 5; }));
  EXPECT_EQ(f.sender->SentPackets(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Carriers, ClientSenderTest,
                         ::testing::Values(Carrier{"datagrams", true}, Carrier{"stream", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A client that stops reading holds what its connection's datagram queue holds and
// loses the rest at once; once it reads again, packets flow again.
TEST(ClientSender, ADatagramClientThatStopsReadingLosesWhatItsQueueCannotHold) {
  SenderFixture f({.DatagramCapacity = 8});
  ASSERT_TRUE(f.sender->Direct());
  f.Deliver(packetsFor(IPAddr::V4(10, 77, 0, 2), 1, 64));
  EXPECT_EQ(f.sender->SentPackets(), 8u);
  EXPECT_EQ(f.sender->Dropped(), 56u);
  f.StartReading();
  ASSERT_TRUE(f.inbox.WaitData(8));
  f.Deliver({packetFor(IPAddr::V4(10, 77, 0, 2), 99)});
  ASSERT_TRUE(f.inbox.WaitData(9));
  EXPECT_EQ(f.inbox.Received().back(), packetFor(IPAddr::V4(10, 77, 0, 2), 99));
}

// On the stream the writer waits for the client, not the router: its queue is bounded
// and the rest is dropped; stopping it does not wait for the client either.
TEST(ClientSender, AStreamClientThatStopsReadingCannotHoldUpTheRouter) {
  SenderFixture f({.Datagrams = false, .StreamCapacity = 2});
  ASSERT_FALSE(f.sender->Direct());
  constexpr int kPackets = 1000;
  for (int i = 0; i < kPackets; i += 50) f.Deliver(packetsFor(IPAddr::V4(10, 77, 0, 2), i, 50));
  // At most the queue, the writer's batch in hand and the stream's room were kept.
  EXPECT_GE(f.sender->Dropped(), kPackets - (kOutboundQueue + kWriteBatch + 2));
  auto stopped = std::async(std::launch::async, [&] { f.sender->Stop(); });
  EXPECT_EQ(stopped.wait_for(kPatience), std::future_status::ready) << "Stop waited";
}

// One client flooded with more than it takes, beside one that reads: the router keeps
// serving the other, and the flooded one's share beyond its queue is dropped.
TEST(ClientSender, AFloodedClientDoesNotHoldUpTheOthers) {
  const IPAddr flooded_addr = IPAddr::V4(10, 77, 0, 2), other_addr = IPAddr::V4(10, 77, 0, 3);
  SenderFixture flooded({.DatagramCapacity = 4});
  SenderFixture other({});
  other.StartReading();
  auto device = std::make_shared<testing::FakeDevice>();
  Router router(device);
  ASSERT_TRUE(router.Add(flooded_addr, flooded.sender));
  ASSERT_TRUE(router.Add(other_addr, other.sender));
  std::thread run([&] { (void)router.Run(); });
  constexpr int kFlood = 1000, kOther = 10;
  std::vector<Bytes> mixed;
  for (int i = 0; i < kFlood; ++i) {
    mixed.push_back(packetFor(flooded_addr, i));
    if (i % (kFlood / kOther) == 0) mixed.push_back(packetFor(other_addr, i));
  }
  device->InjectAll(mixed);
  EXPECT_TRUE(other.inbox.WaitData(kOther));
  EXPECT_TRUE(Eventually([&] {
    return flooded.sender->SentPackets() + flooded.sender->Dropped() == kFlood;
  }));
  EXPECT_EQ(flooded.sender->SentPackets(), 4u);
  EXPECT_EQ(other.sender->Dropped(), 0u);
  (void)device->Close();
  run.join();
  router.Remove(flooded_addr, flooded.sender.get());
  router.Remove(other_addr, other.sender.get());
}

}  // namespace
}  // namespace brisdal::node
