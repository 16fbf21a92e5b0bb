#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <string>

#include "core/keys/ephemeral.h"
#include "core/packet/rekey.h"
#include "core/session/errors.h"
#include "core/session/harness.h"
#include "core/session/raw_peer.h"

namespace brisdal::session::testing {
namespace {

constexpr uint32_t kHighestEpoch = std::numeric_limits<uint32_t>::max();

Config rekeyAfter(uint64_t records) {
  Config cfg = TestConfig(true);
  cfg.RekeyPacketCount = records;
  return cfg;
}

// For a pair: AUTH_OK has no payload, so the node does not rekey on it.
Config rekeyAfterBytes(uint64_t bytes, bool is_client) {
  Config cfg = TestConfig(is_client);
  cfg.RekeyByteCount = bytes;
  return cfg;
}

// Waits for nothing to arrive on the stream for a short while.
bool streamStaysQuiet(RawPeer& peer) {
  auto [ctx, stop] = WithTimeout(Background(), 200ms);
  const bool quiet = !peer.Conn().Read(ctx).has_value();
  stop();
  return quiet;
}

TEST(SessionRekey, PacketThresholdStartsARekeyAfterTheRecord) {
  RawNodeClient c = EstablishWithRawNode(rekeyAfter(3), {.Datagrams = false});
  Inbox inbox;
  c.client->OnData(inbox.OnData());
  for (std::string_view d : {"1", "2", "3"})
    ASSERT_FALSE(c.client->SendData(Background(), Text(d)));
  EXPECT_EQ(c.client->State(), State::kRekeying);
  for (std::string_view d : {"1", "2", "3"}) EXPECT_EQ(c.node->Receive().Payload, Text(d));
  const RawPeer::Message rekey = c.node->Receive();
  ASSERT_EQ(rekey.Type, MessageType::kRekey);
  EXPECT_EQ(rekey.Sequence, 3u);
  EXPECT_EQ(packet::DecodeRekeyInit(rekey.Payload)->NewEpoch, 2u);

  Loop loop(c.client);
  // DATA still flows while the rekey waits for its answer.
  c.node->Send(MessageType::kData, Text("meanwhile"));
  ASSERT_TRUE(inbox.WaitData(1));
  const Bytes ack = c.node->AnswerRekey(rekey.Payload);
  ASSERT_FALSE(c.node->Conn().Write(Background(), c.node->OldRecord(MessageType::kRekeyAck, ack)));
  ASSERT_TRUE(Eventually([&] { return c.client->Stats().Epoch == 2; }));
  const Stats stats = c.client->Stats();
  EXPECT_EQ(stats.State, State::kEstablished);
  // The counters the status shows keep counting across the rekey.
  EXPECT_EQ(stats.SentPackets, 3u);
  EXPECT_EQ(stats.SentBytes, 3u);
  ASSERT_FALSE(c.client->SendData(Background(), Text("new keys")));
  const RawPeer::Message next = c.node->Receive();
  EXPECT_EQ(next.Epoch, 2u);
  EXPECT_EQ(next.Sequence, 0u);
  EXPECT_EQ(next.Payload, Text("new keys"));
}

// The client rekeys to epoch 2 on its first record; the node's old keys stay usable.
class PreviousEpoch : public ::testing::Test {
 protected:
  void SetUp() override {
    Config cfg = rekeyAfter(1);
    cfg.PreviousEpochGrace = 300ms;
    c_ = EstablishWithRawNode(cfg, {.Datagrams = false});
    c_.client->OnData(inbox_.OnData());
    ASSERT_FALSE(c_.client->SendData(Background(), Text("trigger")));
    c_.node->Receive();
    const Bytes ack = c_.node->AnswerRekey(c_.node->Receive().Payload);
    late_ = c_.node->OldRecord(MessageType::kData, Text("late"));
    ASSERT_FALSE(
        c_.node->Conn().Write(Background(), c_.node->OldRecord(MessageType::kRekeyAck, ack)));
    loop_ = std::make_unique<Loop>(c_.client);
    ASSERT_TRUE(Eventually([&] { return c_.client->Stats().Epoch == 2; }));
  }

  RawNodeClient c_;
  Inbox inbox_;
  Bytes late_;  // an epoch-1 record sealed before the switch
  std::unique_ptr<Loop> loop_;
};

TEST_F(PreviousEpoch, AcceptsLateRecordsOnceWithinTheGrace) {
  ASSERT_FALSE(c_.node->Conn().Write(Background(), late_));
  ASSERT_TRUE(inbox_.WaitData(1));
  ASSERT_FALSE(c_.node->Conn().Write(Background(), late_));
  EXPECT_EQ(loop_->WaitEnd()->Text(), "replay detected: replay: duplicate sequence 1");
}

TEST_F(PreviousEpoch, RefusesThemAfterTheGrace) {
  std::this_thread::sleep_for(400ms);
  ASSERT_FALSE(c_.node->Conn().Write(Background(), late_));
  EXPECT_EQ(loop_->WaitEnd()->Text(), "aead authentication failed: previous epoch expired");
  EXPECT_TRUE(inbox_.Received().empty());
}

TEST(SessionRekey, SimultaneousRekeysResolveToOne) {
  for (int round = 0; round < 5; round++) {
    Pair p =
        EstablishedPair(rekeyAfterBytes(1, true), rekeyAfterBytes(1, false), {.Datagrams = false});
    Inbox client_inbox, node_inbox;
    p.client->OnData(client_inbox.OnData());
    p.node->OnData(node_inbox.OnData());
    // Both send before either reads: both REKEYs are on their way.
    ASSERT_FALSE(p.client->SendData(Background(), Text("c")));
    ASSERT_FALSE(p.node->SendData(Background(), Text("n")));
    EXPECT_EQ(p.client->State(), State::kRekeying);
    EXPECT_EQ(p.node->State(), State::kRekeying);
    std::this_thread::sleep_for(20ms);
    Loop client_loop(p.client), node_loop(p.node);
    ASSERT_TRUE(Eventually([&] {
      return p.client->Stats().Epoch == 2 && p.node->Stats().Epoch == 2 &&
             p.client->State() == State::kEstablished && p.node->State() == State::kEstablished;
    }));
    // The keys match: records of epoch 2 go through both ways.
    ASSERT_FALSE(p.client->SendData(Background(), Text("c2")));
    ASSERT_FALSE(p.node->SendData(Background(), Text("n2")));
    EXPECT_TRUE(node_inbox.WaitData(2));
    EXPECT_TRUE(client_inbox.WaitData(2));
    EXPECT_TRUE(client_loop.Running());
    EXPECT_TRUE(node_loop.Running());
    EXPECT_FALSE(p.client->RekeyLastError());
    EXPECT_FALSE(p.node->RekeyLastError());
  }
}

TEST(SessionRekey, UnansweredRekeyIsSentAgainThenFailsTheSession) {
  Config cfg = rekeyAfter(1);
  cfg.RekeyAckTimeout = 100ms;
  RawNodeClient c = EstablishWithRawNode(cfg, {.Datagrams = false});
  ASSERT_FALSE(c.client->SendData(Background(), Text("trigger")));
  c.node->Receive();
  const RawPeer::Message first = c.node->Receive();
  const RawPeer::Message again = c.node->Receive();
  EXPECT_EQ(first.Type, MessageType::kRekey);
  EXPECT_EQ(again.Type, MessageType::kRekey);
  EXPECT_EQ(again.Payload, first.Payload);  // the same key pair
  EXPECT_GT(again.Sequence, first.Sequence);
  ASSERT_TRUE(Eventually([&] { return c.client->State() == State::kClosed; }));
  EXPECT_EQ(c.client->RekeyLastError(), kRekeyAckTimeout);
  EXPECT_TRUE(c.client->Done().Done());
  EXPECT_TRUE(streamStaysQuiet(*c.node));  // no third attempt
}

TEST(SessionRekey, ProtocolViolationsEndTheReadLoop) {
  struct Case {
    const char* name;
    std::function<void(RawNodeClient&)> act;
    std::string want;
  };
  const Case cases[] = {
      {"rekey skipping an epoch",
       [](RawNodeClient& c) {
         Bytes init = c.node->BeginRekey();
         init[3] = 3;  // epoch 3 instead of 2
         c.node->Send(MessageType::kRekey, init);
       },
       "unexpected rekey epoch 3 want 2"},
      {"short rekey", [](RawNodeClient& c) { c.node->Send(MessageType::kRekey, Bytes(35)); },
       "frame too short"},
      {"ack without a rekey",
       [](RawNodeClient& c) { c.node->Send(MessageType::kRekeyAck, c.node->BeginRekey()); },
       "unexpected rekey ack"},
      {"ack for another epoch",
       [](RawNodeClient& c) {
         ASSERT_FALSE(c.client->SendData(Background(), Text("trigger")));  // rekey to 2
         Bytes ack = c.node->BeginRekey();
         ack[3] = 5;
         c.node->Send(MessageType::kRekeyAck, ack);
       },
       "rekey ack epoch mismatch"},
  };
  for (const Case& c : cases) {
    RawNodeClient rc = EstablishWithRawNode(rekeyAfter(1), {.Datagrams = false});
    c.act(rc);
    EXPECT_EQ(rc.client->ReadLoop(Background()).Text(), c.want) << c.name;
  }
}

TEST(SessionRekey, DuplicatedAckAfterCompletion) {
  RawNodeClient c = EstablishWithRawNode(rekeyAfter(1), {.Datagrams = false});
  ASSERT_FALSE(c.client->SendData(Background(), Text("trigger")));
  c.node->Receive();
  const Bytes ack = c.node->AnswerRekey(c.node->Receive().Payload);
  ASSERT_FALSE(c.node->Conn().Write(Background(), c.node->OldRecord(MessageType::kRekeyAck, ack)));
  ASSERT_FALSE(c.node->Conn().Write(Background(), c.node->OldRecord(MessageType::kRekeyAck, ack)));
  EXPECT_EQ(c.client->ReadLoop(Background()).Text(), "unexpected rekey ack");
  EXPECT_EQ(c.client->Stats().Epoch, 2u);
}

// The responder switches keys at once while its REKEY_ACK, sealed under the old ones,
// is still on its way. Records of the new epoch must not outrun it.
TEST(SessionRekey, InitiatorDropsNewEpochDatagramsThatOutrunTheAck) {
  RawNodeClient c = EstablishWithRawNode(rekeyAfter(1));
  Inbox inbox;
  c.client->OnData(inbox.OnData());
  ASSERT_FALSE(c.client->SendData(Background(), Text("trigger")));
  c.node->ReceiveDatagram();
  const Bytes ack = c.node->AnswerRekey(c.node->Receive().Payload);
  Loop loop(c.client);
  c.node->SendDatagram(MessageType::kData, Text("too early"));
  ASSERT_TRUE(Eventually([&] { return c.client->EarlyDatagramDrops() == 1; }));
  ASSERT_FALSE(c.node->Conn().Write(Background(), c.node->OldRecord(MessageType::kRekeyAck, ack)));
  ASSERT_TRUE(Eventually([&] { return c.client->Stats().Epoch == 2; }));
  c.node->SendDatagram(MessageType::kData, Text("in time"));
  ASSERT_TRUE(inbox.WaitData(1));
  EXPECT_EQ(inbox.Received(), std::vector<Bytes>{Text("in time")});
  EXPECT_TRUE(loop.Running());
  // Any other unknown epoch is still fatal.
  ASSERT_FALSE(c.node->Conn().WriteDatagram(Background(),
                                            c.node->RecordAt(MessageType::kData, Text("x"), 7, 0)));
  EXPECT_EQ(loop.WaitEnd()->Text(), "aead authentication failed: unknown epoch 7");
}

TEST(SessionRekey, ResponderWritesItsAckBeforeAnyNewEpochRecord) {
  RawNodeClient c = EstablishWithRawNode(TestConfig(true), {.Datagrams = false});
  // A record sent from the read loop right after the REKEY was processed: sealed
  // under the new keys while the answer's task is only starting.
  c.client->OnData([&](ByteView) { return c.client->SendPing(Background()); });
  Loop loop(c.client);
  Bytes both = c.node->Record(MessageType::kRekey, c.node->BeginRekey());
  const Bytes data = c.node->Record(MessageType::kData, Text("x"));
  both.insert(both.end(), data.begin(), data.end());
  ASSERT_FALSE(c.node->Conn().Write(Background(), both));
  const RawPeer::Message ack = c.node->Receive();
  ASSERT_EQ(ack.Type, MessageType::kRekeyAck);
  EXPECT_EQ(ack.Epoch, 1u);
  c.node->FinishRekey(ack.Payload);
  const RawPeer::Message ping = c.node->Receive();
  EXPECT_EQ(ping.Type, MessageType::kPing);
  EXPECT_EQ(ping.Epoch, 2u);
  EXPECT_TRUE(loop.Running());
}

TEST(SessionRekey, RetransmittedRekeyIsIgnoredByTheResponder) {
  RawNodeClient c = EstablishWithRawNode(TestConfig(true), {.Datagrams = false});
  Loop loop(c.client);
  const Bytes init = c.node->BeginRekey();
  c.node->Send(MessageType::kRekey, init);
  // The copy a watchdog would send, before the answer arrived.
  const Bytes copy = c.node->Record(MessageType::kRekey, init);
  const RawPeer::Message ack = c.node->Receive();
  ASSERT_EQ(ack.Type, MessageType::kRekeyAck);
  ASSERT_FALSE(c.node->Conn().Write(Background(), copy));
  c.node->FinishRekey(ack.Payload);
  EXPECT_TRUE(streamStaysQuiet(*c.node));  // no second answer
  EXPECT_TRUE(loop.Running());
  EXPECT_EQ(c.client->Stats().Epoch, 2u);
  // A REKEY for the current epoch with another key is still refused.
  c.node->Send(MessageType::kRekey, packet::EncodeRekeyInit(2, keys::GenerateEphemeral()->Public));
  EXPECT_EQ(loop.WaitEnd()->Text(), "unexpected rekey epoch 2 want 3");
}

TEST(SessionRekey, SlowAckMeetsTheWatchdogWithoutHarm) {
  Config client_cfg = rekeyAfter(1);
  client_cfg.RekeyAckTimeout = 300ms;
  Pair p = EstablishedPair(client_cfg, TestConfig(false), {.Datagrams = false});
  // The answer arrives between the first watchdog (300 ms) and the second (600 ms).
  p.nodeConn->SetDelay(450ms);
  Loop client_loop(p.client), node_loop(p.node);
  ASSERT_FALSE(p.client->SendData(Background(), Text("trigger")));
  ASSERT_TRUE(Eventually([&] { return p.client->Stats().Epoch == 2; }));
  EXPECT_EQ(p.client->State(), State::kEstablished);
  std::this_thread::sleep_for(400ms);  // past the second watchdog's deadline
  EXPECT_EQ(p.client->State(), State::kEstablished);
  EXPECT_TRUE(node_loop.Running());
  EXPECT_TRUE(client_loop.Running());
  EXPECT_FALSE(p.client->RekeyLastError());
}

TEST(SessionRekey, HighestEpochEndsTheSessionOnBothSides) {
  // Initiator: the record that would start the rekey is not written.
  RawNodeClient initiator =
      EstablishWithRawNode(rekeyAfter(1), {.Datagrams = false}, kHighestEpoch);
  EXPECT_EQ(initiator.client->SendData(Background(), Text("x")), kEpochExhausted);
  EXPECT_EQ(initiator.client->State(), State::kClosed);
  EXPECT_TRUE(streamStaysQuiet(*initiator.node));

  // Responder: a REKEY whose epoch would wrap to 0.
  RawNodeClient responder =
      EstablishWithRawNode(TestConfig(true), {.Datagrams = false}, kHighestEpoch);
  responder.node->Send(MessageType::kRekey, responder.node->BeginRekey());
  EXPECT_EQ(responder.client->ReadLoop(Background()), kEpochExhausted);
  EXPECT_EQ(responder.client->State(), State::kClosed);
}

// The rekey floor's clock, moved by hand.
class FloorClock {
 public:
  void Advance(Duration d) { now_->fetch_add(d.count()); }
  Config Apply(Config cfg, Duration floor) const {
    cfg.RekeyFloor = floor;
    cfg.RekeyClock = [now = now_] { return Clock::time_point(Duration(now->load())); };
    return cfg;
  }

 private:
  std::shared_ptr<std::atomic<Duration::rep>> now_ =
      std::make_shared<std::atomic<Duration::rep>>(0);
};

// Due on every record, this side still starts no rekey within the floor of the last
// completed one; once the floor has passed, the next record starts one.
TEST(SessionRekeyFloor, ThisSideWaitsTheFloorBeforeItsNextRekey) {
  FloorClock clock;
  RawNodeClient c = EstablishWithRawNode(clock.Apply(rekeyAfter(1), 1s), {.Datagrams = false});
  ASSERT_FALSE(c.client->SendData(Background(), Text("first")));  // no rekey done yet
  c.node->Receive();
  const Bytes ack = c.node->AnswerRekey(c.node->ReceiveType(MessageType::kRekey).Payload);
  Loop loop(c.client);
  ASSERT_FALSE(c.node->Conn().Write(Background(), c.node->OldRecord(MessageType::kRekeyAck, ack)));
  ASSERT_TRUE(Eventually([&] { return c.client->Stats().Epoch == 2; }));

  ASSERT_FALSE(c.client->SendData(Background(), Text("within the floor")));
  EXPECT_EQ(c.client->State(), State::kEstablished);
  EXPECT_EQ(c.node->Receive().Payload, Text("within the floor"));
  EXPECT_TRUE(streamStaysQuiet(*c.node));

  clock.Advance(1s);
  ASSERT_FALSE(c.client->SendData(Background(), Text("after it")));
  EXPECT_EQ(c.client->State(), State::kRekeying);
  EXPECT_EQ(c.node->Receive().Payload, Text("after it"));
  const RawPeer::Message rekey = c.node->Receive();
  ASSERT_EQ(rekey.Type, MessageType::kRekey);
  EXPECT_EQ(packet::DecodeRekeyInit(rekey.Payload)->NewEpoch, 3u);
}

// A peer that rekeys again at once gets no answer, and the session goes on under the
// keys it has; the peer's watchdog sends the REKEY again, and after the floor that
// copy is answered.
TEST(SessionRekeyFloor, APeersRekeyWithinTheFloorIsAnsweredOnlyWhenSentAgainLater) {
  FloorClock clock;
  RawNodeClient c = EstablishWithRawNode(clock.Apply(TestConfig(true), 1s), {.Datagrams = false});
  Inbox inbox;
  c.client->OnData(inbox.OnData());
  Loop loop(c.client);
  c.node->Send(MessageType::kRekey, c.node->BeginRekey());
  const RawPeer::Message first = c.node->Receive();
  ASSERT_EQ(first.Type, MessageType::kRekeyAck);
  c.node->FinishRekey(first.Payload);

  const Bytes again = c.node->BeginRekey();
  c.node->Send(MessageType::kRekey, again);
  EXPECT_TRUE(streamStaysQuiet(*c.node));
  c.node->Send(MessageType::kData, Text("still flowing"));
  ASSERT_TRUE(inbox.WaitData(1));
  EXPECT_EQ(c.client->Stats().Epoch, 2u);
  EXPECT_TRUE(loop.Running());

  clock.Advance(1s);
  c.node->Send(MessageType::kRekey, again);
  const RawPeer::Message second = c.node->Receive();
  ASSERT_EQ(second.Type, MessageType::kRekeyAck);
  c.node->FinishRekey(second.Payload);
  ASSERT_TRUE(Eventually([&] { return c.client->Stats().Epoch == 3; }));
  c.node->Send(MessageType::kData, Text("epoch 3"));
  ASSERT_TRUE(inbox.WaitData(2));
  EXPECT_TRUE(loop.Running());
}

// A datagram sealed before two rekeys (its sender was held up between sealing and
// sending) is lost like any datagram the path drops, instead of ending the session.
TEST(SessionRekeyFloor, ADatagramTwoEpochsBehindIsDroppedNotFatal) {
  Config cfg = TestConfig(true);
  cfg.RekeyFloor = Duration::zero();
  RawNodeClient c = EstablishWithRawNode(cfg);
  Inbox inbox;
  c.client->OnData(inbox.OnData());
  Loop loop(c.client);
  for (uint32_t epoch = 2; epoch <= 3; ++epoch) {
    c.node->Send(MessageType::kRekey, c.node->BeginRekey());
    c.node->FinishRekey(c.node->ReceiveType(MessageType::kRekeyAck).Payload);
    ASSERT_TRUE(Eventually([&] { return c.client->Stats().Epoch == epoch; }));
  }
  ASSERT_FALSE(c.node->Conn().WriteDatagram(
      Background(), c.node->RecordAt(MessageType::kData, Text("held up"), 1, 9)));
  ASSERT_TRUE(Eventually([&] { return c.client->StaleDatagramDrops() == 1; }));
  c.node->SendDatagram(MessageType::kData, Text("current"));
  ASSERT_TRUE(inbox.WaitData(1));
  EXPECT_EQ(inbox.Received(), std::vector<Bytes>{Text("current")});
  EXPECT_TRUE(loop.Running());
}

// A node that would rekey on every record, under load both ways with datagrams: with
// the floor both sides keep, its rekeys follow each other as fast as the floor allows
// and nothing fails.
TEST(SessionRekeyFloor, RekeyingOnEveryRecordUnderLoadKeepsTheSession) {
  Config client_cfg = TestConfig(true);
  client_cfg.RekeyFloor = 2ms;
  Config node_cfg = TestConfig(false);
  node_cfg.RekeyPacketCount = 1;
  node_cfg.RekeyFloor = client_cfg.RekeyFloor;
  Pair p = EstablishedPair(client_cfg, node_cfg, {.DatagramCapacity = 64});
  Inbox client_inbox, node_inbox;
  p.client->OnData(client_inbox.OnData());
  p.node->OnData(node_inbox.OnData());
  Loop client_loop(p.client), node_loop(p.node);
  auto pump = [](const std::shared_ptr<Session>& s) {
    for (int i = 0; i < 4000; ++i) {
      if (Error err = s->SendData(Background(), Text("load"))) return err;
    }
    return Error();
  };
  auto client_sends = std::async(std::launch::async, [&] { return pump(p.client); });
  const Error node_err = pump(p.node);
  const Error client_err = client_sends.get();
  EXPECT_FALSE(node_err) << node_err.Text();
  EXPECT_FALSE(client_err) << client_err.Text();
  EXPECT_TRUE(client_loop.Running()) << client_loop.WaitEnd(0ms).value_or(Error()).Text();
  EXPECT_TRUE(node_loop.Running()) << node_loop.WaitEnd(0ms).value_or(Error()).Text();
  EXPECT_FALSE(p.node->RekeyLastError());
  EXPECT_GT(p.node->Stats().Epoch, 2u);
}

// A REKEY that lost a collision is not sent after the fact: sealed under the new keys
// it would reach a peer already at that epoch.
TEST(SessionRekey, AbandonedRekeyIsNeverSent) {
  for (int attempt = 0; attempt < 40; attempt++) {
    RawNodeClient c =
        EstablishWithRawNode(rekeyAfter(2), {.Datagrams = false, .StreamCapacity = 1});
    Loop loop(c.client);
    ASSERT_FALSE(c.client->SendPing(Background()));  // fills the client's stream
    // The client's rekey starts; its record waits for room, its REKEY behind it.
    auto send = std::async(std::launch::async,
                           [&] { return c.client->SendData(Background(), Text("trigger")); });
    ASSERT_TRUE(Eventually([&] { return c.client->State() == State::kRekeying; }));
    c.node->Send(MessageType::kRekey, c.node->BeginRekey());
    std::this_thread::sleep_for(20ms);
    // PING, then the DATA and the answer (or the client's own REKEY) in any order.
    std::optional<RawPeer::Message> answer;
    bool client_won = false;
    for (int i = 0; i < 3; i++) {
      RawPeer::Message m = c.node->Receive();
      if (m.Type == MessageType::kRekeyAck) answer = m;
      client_won = client_won || m.Type == MessageType::kRekey;
    }
    EXPECT_FALSE(send.get());
    if (client_won) continue;  // the client's key was the larger: try again
    ASSERT_TRUE(answer.has_value());
    c.node->FinishRekey(answer->Payload);
    EXPECT_TRUE(streamStaysQuiet(*c.node));
    EXPECT_TRUE(loop.Running());
    EXPECT_EQ(c.client->State(), State::kEstablished);
    return;
  }
  FAIL() << "the node's key never won the collision";
}

}  // namespace
}  // namespace brisdal::session::testing
