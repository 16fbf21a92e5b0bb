// Batches sealed and opened on the worker pool: the wire, the replay window and the
// data callback see exactly what one thread would have produced.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/worker_pool.h"
#include "core/session/harness.h"
#include "core/session/raw_peer.h"

namespace brisdal::session::testing {
namespace {

// Three helpers whatever the machine. While they sleep, only batches long enough to pay
// for waking one are shared: the batches here are that long.
constexpr size_t kLong = 40;
std::shared_ptr<WorkerPool> newPool() {
  return std::make_shared<WorkerPool>(3, [] { return size_t{16}; });
}

Config pooled(bool is_client, const std::shared_ptr<WorkerPool>& pool) {
  Config cfg = TestConfig(is_client);
  cfg.CryptoWorkers = pool;
  return cfg;
}

Bytes payloadOf(size_t i) {
  Bytes p = Text("record " + std::to_string(i) + " ");
  p.resize(p.size() + (i * 37) % 1300, static_cast<uint8_t>(i));  // sizes differ
  return p;
}

std::vector<Bytes> payloadsOf(size_t first, size_t count) {
  std::vector<Bytes> out;
  for (size_t i = first; i < first + count; ++i) out.push_back(payloadOf(i));
  return out;
}

// A client session under test, established with a hand-played node.
class ParallelRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    RawNodeClient c = EstablishWithRawNode(pooled(true, pool_));
    client_ = std::move(c.client);
    node_ = std::move(c.node);
    client_->OnData(inbox_.OnData());
  }

  // Queued before the read loop starts, so that its first read takes them as one batch.
  void queue(const std::vector<Bytes>& datagrams) {
    for (const Bytes& d : datagrams) ASSERT_FALSE(node_->Conn().WriteDatagram(Background(), d));
  }

  std::shared_ptr<WorkerPool> pool_ = newPool();
  Inbox inbox_;
  std::shared_ptr<Session> client_;
  std::unique_ptr<RawPeer> node_;
};

TEST_F(ParallelRecords, SealedBatchesGoOutInSequenceOrder) {
  SendScratch scratch;  // reused across batches, as the pumps do
  uint64_t next = 0;
  size_t sent = 0;
  for (size_t size : {7, 8, 9, 64, 200, 3}) {
    SCOPED_TRACE(size);
    const std::vector<Bytes> payloads = payloadsOf(sent, size);
    const std::vector<ByteView> views(payloads.begin(), payloads.end());
    ASSERT_FALSE(client_->SendDataBatch(Background(), views, scratch, nullptr));
    for (size_t i = 0; i < size; ++i) {
      const RawPeer::Message m = node_->ReceiveDatagram();
      EXPECT_EQ(m.Sequence, next++);
      EXPECT_EQ(m.Payload, payloads[i]) << i;
    }
    sent += size;
  }
  EXPECT_EQ(client_->Stats().SentPackets, sent);
  EXPECT_GT(pool_->SharedBatches(), 0u);
}

// What a batch taken in one read does, checked the way a one-at-a-time loop checks.
TEST_F(ParallelRecords, BatchesAreTakenInArrivalOrder) {
  struct Case {
    const char* name;
    // The datagrams; record i carries payloadOf(i) unless the case says otherwise.
    std::function<std::vector<Bytes>(RawPeer&)> batch;
    size_t delivered;       // payloadOf(0 .. delivered-1), in that order
    std::string ends;       // the read loop's error; empty: it keeps running
    uint64_t staleDrops;
  };
  auto records = [](RawPeer& n, size_t count) {
    std::vector<Bytes> out;
    for (size_t i = 0; i < count; ++i) out.push_back(n.Record(MessageType::kData, payloadOf(i)));
    return out;
  };
  const Case cases[] = {
      {"all good", [&](RawPeer& n) { return records(n, kLong); }, kLong, "", 0},
      {"forged in the middle",
       [&](RawPeer& n) {
         auto b = records(n, kLong);
         b[6].back() ^= 1;
         return b;
       },
       6, "aead authentication failed: aead open: chacha20poly1305: message authentication failed",
       0},
      {"duplicates",
       [&](RawPeer& n) {
         auto b = records(n, kLong);
         const Bytes again = b[4];
         const Bytes late = b[1];
         b.insert(b.begin() + 5, again);
         b.push_back(late);
         return b;
       },
       kLong, "", 2},
      {"malformed after some",
       [&](RawPeer& n) {
         auto b = records(n, kLong);
         b[30].pop_back();
         return b;
       },
       30, "frame too short", 0},
      {"unknown epoch in the middle",
       [&](RawPeer& n) {
         auto b = records(n, kLong);
         b[9] = n.RecordAt(MessageType::kData, payloadOf(9), 9, 50);
         return b;
       },
       9, "aead authentication failed: unknown epoch 9", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Inbox inbox;
    client_->OnData(inbox.OnData());
    const uint64_t shared_before = pool_->SharedBatches();
    queue(c.batch(*node_));
    if (!c.ends.empty()) {
      EXPECT_EQ(client_->ReadLoop(Background()).Text(), c.ends);
    } else {
      Loop loop(client_);
      ASSERT_TRUE(inbox.WaitData(c.delivered));
      ASSERT_TRUE(Eventually([&] { return client_->StaleDatagramDrops() == c.staleDrops; }));
      EXPECT_TRUE(loop.Running());
    }
    EXPECT_EQ(inbox.Received(), payloadsOf(0, c.delivered));
    EXPECT_EQ(client_->StaleDatagramDrops(), c.staleDrops);
    EXPECT_EQ(client_->Stats().RecvPackets, 1 + c.delivered);  // the AUTH_OK first
    EXPECT_GT(pool_->SharedBatches(), shared_before);
  }
}

// A forged record ends the loop; the window holds only what was taken before it, so
// the genuine record of its number and those behind it still count, a replay not.
TEST_F(ParallelRecords, TheWindowMarksOnlyRecordsThatOpened) {
  std::vector<Bytes> first;
  for (size_t i = 0; i < kLong; ++i) first.push_back(node_->Record(MessageType::kData, payloadOf(i)));
  const Bytes genuine = first[4];
  first[4].back() ^= 1;
  queue(first);
  EXPECT_TRUE(Is(client_->ReadLoop(Background()), keys::kAEADAuthenticationFailed));
  ASSERT_EQ(inbox_.Received(), payloadsOf(0, 4));

  std::vector<Bytes> second(first.begin() + 5, first.end());  // never taken
  second.insert(second.begin(), genuine);
  second.push_back(first[2]);  // taken before: a replay
  queue(second);
  Loop loop(client_);
  ASSERT_TRUE(inbox_.WaitData(kLong));
  ASSERT_TRUE(Eventually([&] { return client_->StaleDatagramDrops() == 1; }));
  EXPECT_EQ(inbox_.Received(), payloadsOf(0, kLong));
  EXPECT_TRUE(loop.Running());
}

// After this side's rekey, a batch mixes records of the old epoch (in flight when the
// node switched) and the new one: each opens with its own keys, in arrival order.
TEST_F(ParallelRecords, ABatchOfTwoEpochs) {
  Config cfg = pooled(true, pool_);
  cfg.RekeyPacketCount = 1;
  RawNodeClient c = EstablishWithRawNode(cfg);
  Inbox inbox;
  c.client->OnData(inbox.OnData());
  ASSERT_FALSE(c.client->SendData(Background(), Text("trigger")));
  c.node->ReceiveDatagram();
  const Bytes ack = c.node->AnswerRekey(c.node->ReceiveType(MessageType::kRekey).Payload);
  ASSERT_FALSE(c.node->Conn().Write(Background(), c.node->OldRecord(MessageType::kRekeyAck, ack)));
  {
    Loop loop(c.client);
    ASSERT_TRUE(Eventually([&] { return c.client->Stats().Epoch == 2; }));
  }
  std::vector<Bytes> batch;
  for (size_t i = 0; i < kLong; ++i) {
    batch.push_back(i % 3 == 0 ? c.node->OldRecord(MessageType::kData, payloadOf(i))
                               : c.node->Record(MessageType::kData, payloadOf(i)));
  }
  batch.push_back(batch[3]);  // an old-epoch replay is still refused
  const uint64_t shared_before = pool_->SharedBatches();
  for (const Bytes& d : batch) ASSERT_FALSE(c.node->Conn().WriteDatagram(Background(), d));
  Loop loop(c.client);
  ASSERT_TRUE(inbox.WaitData(kLong));
  ASSERT_TRUE(Eventually([&] { return c.client->StaleDatagramDrops() == 1; }));
  EXPECT_EQ(inbox.Received(), payloadsOf(0, kLong));
  EXPECT_GT(pool_->SharedBatches(), shared_before);
  EXPECT_TRUE(loop.Running());
}

// Two senders' batches through a client and a node session that both seal and open on
// the pool, with rekeys every few hundred records and the pool stopped half way:
// nothing is lost, nothing is taken twice, each sender's records arrive in its order.
TEST(ParallelRecordsPair, RekeysAndAStoppedPoolLoseNothing) {
  auto client_pool = newPool();
  auto node_pool = newPool();
  Config client_cfg = pooled(true, client_pool);
  client_cfg.RekeyPacketCount = 200;
  // Rekeys closer together than records cross the pair would leave records two epochs
  // behind, which no longer open; the floor keeps them apart, even on a slow build.
  client_cfg.RekeyFloor = 5ms;
  Config node_cfg = pooled(false, node_pool);
  node_cfg.RekeyFloor = Duration(0);  // answers every REKEY
  Pair p = EstablishedPair(client_cfg, node_cfg);
  constexpr int kSenders = 2;
  constexpr int kBatches = 60;
  constexpr int kRecords = 32;
  std::mutex mu;
  std::vector<std::vector<int>> got(kSenders);
  std::atomic<int> total{0};
  p.node->OnData([&](ByteView payload) {
    const std::string text(payload.begin(), payload.end());
    const size_t dot = text.find('.');
    std::lock_guard<std::mutex> lock(mu);
    got[std::stoi(text.substr(0, dot))].push_back(std::stoi(text.substr(dot + 1)));
    ++total;
    return Error();
  });
  Loop node_loop(p.node);
  Loop client_loop(p.client);  // takes the rekeys' answers
  std::vector<std::future<Error>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(std::async(std::launch::async, [&, s]() -> Error {
      SendScratch scratch;
      for (int b = 0; b < kBatches; ++b) {
        if (s == 0 && b == kBatches / 2) {
          client_pool->Stop();
          node_pool->Stop();
        }
        // Now and then the second sender waits out the floor and lets a rekey finish,
        // so that several happen while the first keeps sending.
        if (s == 1 && b % 10 == 9) {
          std::this_thread::sleep_for(6ms);
          if (!Eventually([&] { return p.client->State() == State::kEstablished; })) {
            return Error::New("rekey never finished");
          }
        }
        std::vector<Bytes> payloads;
        for (int r = 0; r < kRecords; ++r) {
          payloads.push_back(Text(std::to_string(s) + "." + std::to_string(b * kRecords + r)));
        }
        const std::vector<ByteView> views(payloads.begin(), payloads.end());
        if (Error err = p.client->SendDataBatch(Background(), views, scratch, nullptr)) return err;
      }
      return Error();
    }));
  }
  for (auto& sender : senders) EXPECT_FALSE(sender.get());
  ASSERT_TRUE(Eventually([&] { return total.load() == kSenders * kBatches * kRecords; }));
  std::lock_guard<std::mutex> lock(mu);
  for (int s = 0; s < kSenders; ++s) {
    std::vector<int> want(kBatches * kRecords);
    for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<int>(i);
    EXPECT_EQ(got[s], want) << "sender " << s;
  }
  EXPECT_GT(p.client->Stats().Epoch, 2u);
  EXPECT_EQ(p.node->StaleDatagramDrops(), 0u);
  EXPECT_TRUE(node_loop.Running());
  EXPECT_TRUE(client_loop.Running());
}

}  // namespace
}  // namespace brisdal::session::testing
