// Both sides of a pair send at once for a while, over a carrier that drops and reorders
// datagrams, with a rekey every few hundred records: nothing may fail, and every
// stream message arrives once and in order.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/big_endian.h"
#include "core/session/harness.h"

namespace brisdal::session::testing {
namespace {

constexpr int kBatches = 100;
constexpr int kDatagramsPerBatch = 50;
constexpr uint64_t kRekeyEvery = 300;
static_assert(kRekeyEvery > 4 * kDatagramsPerBatch);

// One side: sends batches of DATA and a numbered stream message after each, and
// records the numbered messages the peer sends.
class Side {
 public:
  Side(std::shared_ptr<Session> s, MessageType marker) : session_(std::move(s)), marker_(marker) {
    session_->OnData([this](ByteView) {
      std::lock_guard<std::mutex> lock(mu_);
      ++data_;
      return Error();
    });
  }

  // Installed on the peer's receiving session: this side's markers as they arrive.
  ControlHandler MarkerSink() {
    return [this](MessageType type, ByteView payload) {
      if (type != marker_) return Error();
      std::lock_guard<std::mutex> lock(mu_);
      peer_saw_.push_back(GetBigEndian<uint32_t>(payload.data()));
      cv_.notify_all();
      return Error();
    };
  }

  // Sends every batch; before batch k it waits until it has seen the peer's marker
  // k - 2, so neither side runs far ahead of the other's sending: together with short
  // datagram queues, no datagram falls two epochs behind its receiver.
  Error Run(Side& peer) {
    for (uint32_t k = 0; k < kBatches; k++) {
      if (k >= 2 && !peer.waitPeerSaw(k - 2)) return Error::New("peer stalled");
      for (int i = 0; i < kDatagramsPerBatch; i++) {
        if (Error err = session_->SendData(Background(), Text("datagram"))) return err;
      }
      Bytes number(4);
      PutBigEndian(number.data(), k);
      if (Error err = session_->SendControl(Background(), marker_, number)) return err;
    }
    return Error();
  }

  // The markers of this side that the peer saw, in arrival order.
  std::vector<uint32_t> PeerSaw() {
    std::lock_guard<std::mutex> lock(mu_);
    return peer_saw_;
  }
  uint64_t DataReceived() {
    std::lock_guard<std::mutex> lock(mu_);
    return data_;
  }

 private:
  bool waitPeerSaw(uint32_t k) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return peer_saw_.size() > k; });
  }

  std::shared_ptr<Session> session_;
  const MessageType marker_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint32_t> peer_saw_;  // guarded by mu_
  uint64_t data_ = 0;               // guarded by mu_
};

TEST(SessionSoak, BusyPairSurvivesRekeysDropsAndReordering) {
  auto config = [](bool is_client) {
    Config cfg = TestConfig(is_client);
    cfg.RekeyPacketCount = kRekeyEvery;
    cfg.RekeyFloor = Duration::zero();  // as many rekeys as the records make due
    return cfg;
  };
  // Datagrams queue for far fewer records than a rekey takes, as on a real path.
  Pair p = EstablishedPair(config(true), config(false), {.DatagramCapacity = 64});
  const transport::RandomFaults faults{.Drop = 0.02, .Reorder = 0.05, .MaxReorder = 16};
  p.clientConn->SetDatagramFilter(transport::RandomDatagramFaults(faults));
  p.nodeConn->SetDatagramFilter(transport::RandomDatagramFaults(
      {.Drop = 0.02, .Reorder = 0.05, .MaxReorder = 16, .Seed = 2}));
  // The client numbers its PINGs, the node its TYPECONFIGs.
  Side client(p.client, MessageType::kPing);
  Side node(p.node, MessageType::kTypeConfig);
  p.node->OnControl(client.MarkerSink());
  p.client->OnControl(node.MarkerSink());
  Loop client_loop(p.client), node_loop(p.node);

  auto client_sends = std::async(std::launch::async, [&] { return client.Run(node); });
  Error node_err = node.Run(client);
  Error client_err = client_sends.get();
  EXPECT_FALSE(client_err) << client_err.Text();
  EXPECT_FALSE(node_err) << node_err.Text();

  std::vector<uint32_t> in_order(kBatches);
  for (uint32_t k = 0; k < kBatches; k++) in_order[k] = k;
  EXPECT_TRUE(Eventually([&] { return client.PeerSaw().size() == kBatches; }));
  EXPECT_TRUE(Eventually([&] { return node.PeerSaw().size() == kBatches; }));
  EXPECT_EQ(client.PeerSaw(), in_order);
  EXPECT_EQ(node.PeerSaw(), in_order);

  EXPECT_TRUE(client_loop.Running()) << client_loop.WaitEnd(0ms).value_or(Error()).Text();
  EXPECT_TRUE(node_loop.Running()) << node_loop.WaitEnd(0ms).value_or(Error()).Text();
  EXPECT_FALSE(p.client->RekeyLastError());
  EXPECT_FALSE(p.node->RekeyLastError());
  const uint64_t sent = uint64_t{kBatches} * kDatagramsPerBatch;
  // 2 % dropped by the carrier and a few still held; besides those, only the datagrams
  // that outran a rekey's answer may be missing, and they were counted.
  EXPECT_GT(node.DataReceived() + p.node->EarlyDatagramDrops(), sent * 9 / 10);
  EXPECT_GT(client.DataReceived() + p.client->EarlyDatagramDrops(), sent * 9 / 10);
  // Thousands of records at a rekey every few hundred: about 16 are due, but one due while
  // another is still in flight waits for it, and a loaded machine stretches those waits
  // (7 to 9 were seen there), so the bound asks only for many.
  EXPECT_GE(p.client->Stats().Epoch, 5u);
  EXPECT_TRUE(Eventually([&] { return p.client->Stats().Epoch == p.node->Stats().Epoch; }));
}

}  // namespace
}  // namespace brisdal::session::testing
