// A session facing a peer that breaks the protocol on purpose: messages of the other
// role, floods of work, records that an honest peer never sends.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/keys/ephemeral.h"
#include "core/packet/rekey.h"
#include "core/session/errors.h"
#include "core/session/harness.h"
#include "core/session/raw_peer.h"

namespace brisdal::session::testing {
namespace {

// A node that has not accepted anybody must act on nothing only a node sends: a client
// without a ticket that sends AUTH_OK itself must not get to send DATA.
TEST(SessionRoles, NodeRefusesWhatOnlyANodeSends) {
  struct Case {
    MessageType type;
    std::string want;
  };
  const Case cases[] = {
      {MessageType::kAuthOK, "unexpected message: auth_ok from client"},
      {MessageType::kAuthFail, "unexpected message: auth_fail from client"},
      {MessageType::kTypeConfig, "unexpected message: typeconfig from client"},
  };
  for (const Case& c : cases) {
    RawClientNode n = HandshakeWithRawClient(TestConfig(false), {.Datagrams = false});
    Inbox inbox;
    n.node->OnData(inbox.OnData());
    n.node->OnControl(inbox.OnControl());
    n.client->Send(c.type, Text("{}"));
    n.client->Send(MessageType::kData, Text("let me in"));
    auto [ctx, stop] = WithTimeout(Background(), kPatience);
    EXPECT_EQ(n.node->ReadLoop(ctx).Text(), c.want);
    stop();
    EXPECT_EQ(n.node->State(), State::kAuthenticating) << c.want;
    EXPECT_EQ(inbox.Count(c.type), 0u) << c.want;  // the application never saw it
    EXPECT_TRUE(inbox.Received().empty()) << c.want;
  }
}

TEST(SessionRoles, ClientRefusesAuth) {
  RawNodeClient c = EstablishWithRawNode(TestConfig(true));
  Inbox inbox;
  c.client->OnControl(inbox.OnControl());
  c.node->Send(MessageType::kAuth, Text("payload"));
  auto [ctx, stop] = WithTimeout(Background(), kPatience);
  EXPECT_EQ(c.client->ReadLoop(ctx).Text(), "unexpected message: auth from node");
  stop();
  EXPECT_EQ(inbox.Count(MessageType::kAuth), 0u);
}

// What either side may send still reaches a node that waits for AUTH.
TEST(SessionRoles, NodeTakesWhatAClientSends) {
  RawClientNode n = HandshakeWithRawClient(TestConfig(false), {.Datagrams = false});
  Inbox inbox;
  n.node->OnControl(inbox.OnControl());
  Loop loop(n.node);
  n.client->Send(MessageType::kAuth, Text("ticket"));
  n.client->Send(MessageType::kPing, Text("p"));
  ASSERT_TRUE(inbox.WaitControl(MessageType::kPing));
  EXPECT_EQ(inbox.Count(MessageType::kAuth), 1u);
  EXPECT_EQ(n.client->Receive().Type, MessageType::kPong);
  EXPECT_TRUE(loop.Running());
}

// No answer to a PING waits beside another: a peer that pings and never reads gets one
// PONG under way at most, however long it keeps pinging.
TEST(SessionPeerWork, OnePongInFlight) {
  // Room for one stream message: the node reads nothing, so the second PONG waits.
  RawNodeClient c = EstablishWithRawNode(TestConfig(true), {.StreamCapacity = 1});
  Inbox inbox;
  c.client->OnControl(inbox.OnControl());
  Loop loop(c.client);
  auto ping = [&](std::string_view payload) {
    std::this_thread::sleep_for(150ms);  // past the interval between answered PINGs
    const size_t pongs = inbox.Count(MessageType::kPong);
    c.node->Send(MessageType::kPing, Text(payload));
    // A PONG after it is ignored by the session: once seen, the PING was handled.
    c.node->Send(MessageType::kPong, Text(""));
    ASSERT_TRUE(Eventually([&] { return inbox.Count(MessageType::kPong) > pongs; }));
  };
  ping("p1");  // written
  ping("p2");  // waits for room
  ping("p3");  // dropped: p2's PONG is still under way
  EXPECT_EQ(c.node->Receive().Payload, Text("p1"));
  EXPECT_EQ(c.node->Receive().Payload, Text("p2"));
  auto [quiet, stop] = WithTimeout(Background(), 200ms);
  EXPECT_EQ(c.node->Conn().Read(quiet).error(), kDeadlineExceeded);
  stop();
  ping("p4");  // nothing under way any more: answered
  EXPECT_EQ(c.node->Receive().Payload, Text("p4"));
  EXPECT_TRUE(loop.Running());
}

// A REKEY costs a key pair, a derivation and a task. An honest peer sends the next one
// only after it read this side's REKEY_ACK; one that comes while the answer is still
// unwritten (the peer does not read) holds the read loop for the ack timeout and then
// ends it.
TEST(SessionPeerWork, RekeyBeforeTheLastAnswerWasWritten) {
  Config cfg = TestConfig(true);
  cfg.RekeyAckTimeout = 300ms;
  RawNodeClient c = EstablishWithRawNode(cfg, {.StreamCapacity = 1});
  ASSERT_FALSE(c.client->SendPing(Background()));  // the stream is full: the answer waits
  Loop loop(c.client);
  c.node->Send(MessageType::kRekey, c.node->BeginRekey());
  // The next epoch's REKEY, sealed under the keys the session still accepts.
  const auto other = keys::GenerateEphemeral().value();
  c.node->Send(MessageType::kRekey, packet::EncodeRekeyInit(c.node->Epoch() + 2, other.Public));
  const std::optional<Error> ended = loop.WaitEnd();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->Text(), "unexpected message: rekey before the last rekey_ack was written");
}

// Datagrams may come twice, late, or after their keys were retired: once the peer is
// authenticated such a datagram is dropped and counted, and the tunnel goes on. The
// same record on the stream still ends the loop (SessionRecords.BadInputEndsTheReadLoop).
TEST(SessionStaleDatagrams, DroppedAndCountedOnceAuthenticated) {
  Config cfg = TestConfig(true);
  cfg.RekeyPacketCount = 1;
  cfg.PreviousEpochGrace = 300ms;
  RawNodeClient c = EstablishWithRawNode(cfg);
  Inbox inbox;
  c.client->OnData(inbox.OnData());
  Loop loop(c.client);
  RawPeer& node = *c.node;

  const Bytes once = node.Record(MessageType::kData, Text("once"));
  ASSERT_FALSE(node.Conn().WriteDatagram(Background(), once));
  ASSERT_FALSE(node.Conn().WriteDatagram(Background(), once));  // duplicate
  const uint32_t first_epoch = node.Epoch();

  // The client's record starts a rekey; the node answers, keeping one old record back.
  ASSERT_FALSE(c.client->SendData(Background(), Text("trigger")));
  (void)node.ReceiveDatagram();
  const Bytes ack = node.AnswerRekey(node.ReceiveType(MessageType::kRekey).Payload);
  const Bytes late = node.OldRecord(MessageType::kData, Text("late"));
  ASSERT_FALSE(node.Conn().Write(Background(), node.OldRecord(MessageType::kRekeyAck, ack)));
  ASSERT_TRUE(Eventually([&] { return c.client->Stats().Epoch == first_epoch + 1; }));
  std::this_thread::sleep_for(400ms);  // past the old epoch's grace
  ASSERT_FALSE(node.Conn().WriteDatagram(Background(), late));
  const uint32_t epoch = node.Epoch();
  const std::pair<const char*, uint64_t> later[] = {
      {"ahead", 5000}, {"too old", 3}, {"fresh", 5001}};
  for (const auto& [payload, sequence] : later) {
    ASSERT_FALSE(node.Conn().WriteDatagram(
        Background(), node.RecordAt(MessageType::kData, Text(payload), epoch, sequence)));
  }

  ASSERT_TRUE(inbox.WaitData(3));
  EXPECT_EQ(inbox.Received(), (std::vector<Bytes>{Text("once"), Text("ahead"), Text("fresh")}));
  EXPECT_EQ(c.client->StaleDatagramDrops(), 3u);
  EXPECT_TRUE(loop.Running());
}

}  // namespace
}  // namespace brisdal::session::testing
