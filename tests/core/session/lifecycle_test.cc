/*
 * Drives sessions from Connect through the handshake to Close and checks the state, error text,
 * epoch and keys in between. Some tests join two real sessions; others put a RawPeer or a bare
 * connection on the far end of an in-memory pair to choose what the session receives. RunHandshake
 * waits for the peer's answer, so where that answer depends on the session's own message it runs
 * on a second thread while the test thread plays the peer. Connect has to come before
 * RunHandshake, and callbacks are set before a read loop starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>

#include "core/session/errors.h"
#include "core/session/harness.h"
#include "core/session/raw_peer.h"

namespace brisdal::session::testing {
namespace {

// Counts how often the session closes its transport; runs AfterRead (when set) after
// each read.
class CountingConn final : public transport::Conn {
 public:
  explicit CountingConn(std::shared_ptr<transport::Conn> inner) : inner_(std::move(inner)) {}
  int Closes() const { return closes_.load(); }
  // Called on the reading thread after the inner read has returned but before the session sees the
  // result. It is a plain std::function, so set it before another thread starts reading.
  std::function<void()> AfterRead;

  Error Close() override {
    // Counted before forwarding, so a close that fails in the inner connection still counts.
    ++closes_;
    return inner_->Close();
  }
  transport::NetAddr LocalAddr() const override { return inner_->LocalAddr(); }
  transport::Profile Profile() const override { return inner_->Profile(); }
  Result<Bytes> Read(const Context& ctx) override {
    auto got = inner_->Read(ctx);
    if (AfterRead) AfterRead();
    return got;
  }
  transport::NetAddr RemoteAddr() const override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(transport::Deadline d) override { return inner_->SetReadDeadline(d); }
  Error SetWriteDeadline(transport::Deadline d) override { return inner_->SetWriteDeadline(d); }
  Error Write(const Context& ctx, ByteView m) override { return inner_->Write(ctx, m); }

 private:
  std::shared_ptr<transport::Conn> inner_;
  std::atomic<int> closes_{0};
};

TEST(SessionHandshake, PairAgreesOnTranscriptAndKeys) {
  Pair p = HandshakenPair(TestConfig(true), TestConfig(false));
  EXPECT_EQ(p.client->State(), State::kAuthenticating);
  EXPECT_EQ(p.node->State(), State::kAuthenticating);
  const Bytes transcript = p.client->Transcript();
  EXPECT_EQ(transcript, p.node->Transcript());
  // Only a lower bound, because padding in either message lengthens the transcript.
  EXPECT_GE(transcript.size(), packet::kHandshakeInitHeaderSize + packet::kHandshakeRespHeaderSize);
  EXPECT_EQ(p.client->Stats().Epoch, 1u);
  EXPECT_EQ(p.node->Stats().Epoch, 1u);
  // The keys match both ways: each side reads what the other seals.
  Inbox client_inbox, node_inbox;
  p.client->OnControl(client_inbox.OnControl());
  p.node->OnControl(node_inbox.OnControl());
  // Declared after the inboxes, so the loops are destroyed before the inboxes their callbacks
  // write to.
  Loop client_loop(p.client), node_loop(p.node);
  ASSERT_FALSE(p.client->SendAuth(Background(), Text("proof")));
  ASSERT_FALSE(p.node->SendControl(Background(), MessageType::kTypeConfig, Text("{}")));
  EXPECT_TRUE(node_inbox.WaitControl(MessageType::kAuth));
  EXPECT_TRUE(client_inbox.WaitControl(MessageType::kTypeConfig));
}

TEST(SessionHandshake, ClientTakesTheNodesEpochAndChecksItsVersion) {
  struct Case {
    uint16_t version;
    uint32_t epoch;
    std::string err;
  };
  // Version 1 with epoch 7 is accepted, and the client has to adopt the 7. Version 2 is refused
  // and its epoch never matters.
  for (const Case& c : {Case{1, 7, ""}, Case{2, 1, "unsupported protocol version: 2"}}) {
    auto [mine, theirs] = transport::NewMemPair();
    auto client = Session::New(TestConfig(true));
    ASSERT_FALSE(client->Connect(Background(), mine));
    RawPeer node(theirs, false);
    // The client sends its init and then waits for the answer, so it needs its own thread;
    // AnswerHandshake reads that init on this one.
    auto handshake =
        std::async(std::launch::async, [&] { return client->RunHandshake(Background()); });
    node.AnswerHandshake(c.version, c.epoch);
    Error err = handshake.get();
    EXPECT_EQ(err.Text(), c.err);
    if (!c.err.empty()) {
      // A refused answer leaves the session connected but without a handshake; it does not close
      // it.
      EXPECT_EQ(client->State(), State::kTransportConnected);
      continue;
    }
    EXPECT_EQ(client->Stats().Epoch, 7u);
    Inbox inbox;
    client->OnControl(inbox.OnControl());
    Loop loop(client);
    // The peer derived its keys with epoch 7, so this record opens only if the client derived its
    // keys with the same epoch.
    node.Send(MessageType::kTypeConfig, Text("{}"));
    EXPECT_TRUE(inbox.WaitControl(MessageType::kTypeConfig));
  }
}

TEST(SessionHandshake, NodeAlwaysStartsAtEpochOne) {
  auto [mine, theirs] = transport::NewMemPair();
  auto node = Session::New(TestConfig(false));
  ASSERT_FALSE(node->Connect(Background(), mine));
  RawPeer client(theirs, true);
  // The init waits in the pair until the node reads it, and the node's answer waits there in turn,
  // so this handshake runs on one thread.
  client.SendHandshakeInit();
  ASSERT_FALSE(node->RunHandshake(Background()));
  client.ReadHandshakeResp();
  // The peer takes its epoch from the node's answer, so this checks the value on the wire and the
  // next line the node's own record of it.
  EXPECT_EQ(client.Epoch(), 1u);
  EXPECT_EQ(node->Stats().Epoch, 1u);
}

TEST(SessionHandshake, OperationsOutOfTurnNameTheState) {
  Pair p = HandshakenPair(TestConfig(true), TestConfig(false));
  Error again = p.client->Connect(Background(), p.clientConn);
  EXPECT_TRUE(Is(again, kInvalidStateTransition));
  EXPECT_EQ(again.Text(), "invalid session state transition: connect from AUTHENTICATING");
  Error twice = p.client->RunHandshake(Background());
  EXPECT_TRUE(Is(twice, kInvalidStateTransition));
  EXPECT_EQ(twice.Text(), "invalid session state transition: handshake from AUTHENTICATING");

  auto fresh = Session::New(TestConfig(true));
  // Connect exchanges nothing with the peer, so the far end of the pair need not be kept.
  ASSERT_FALSE(fresh->Connect(Background(), transport::NewMemPair().first));
  EXPECT_EQ(fresh->Connect(Background(), transport::NewMemPair().first).Text(),
            "invalid session state transition: connect from TRANSPORT_CONNECTED");
  EXPECT_EQ(Session::New(TestConfig(true))->RunHandshake(Background()).Text(),
            "invalid session state transition: handshake from NEW");
}

TEST(SessionHandshake, SilentPeerRunsIntoTheHandshakeLimit) {
  Config cfg = TestConfig(true);
  // The context passed to RunHandshake has no deadline, so the 50 ms limit can come only from the
  // config.
  cfg.HandshakeTimeout = 50ms;
  auto [mine, theirs] = transport::NewMemPair();
  auto client = Session::New(cfg);
  ASSERT_FALSE(client->Connect(Background(), mine));
  Error err = client->RunHandshake(Background());
  EXPECT_EQ(err.Text(), "read handshake resp: context deadline exceeded");
  EXPECT_TRUE(Is(err, kDeadlineExceeded));
  EXPECT_EQ(client->State(), State::kTransportConnected);
}

TEST(SessionHandshake, CloseDuringTheExchangeInstallsNoKeys) {
  auto [mine, theirs] = transport::NewMemPair();
  auto conn = std::make_shared<CountingConn>(mine);
  auto client = Session::New(TestConfig(true));
  ASSERT_FALSE(client->Connect(Background(), conn));
  // Runs on the handshake thread once the node's answer has been read but before its keys are in
  // use. The raw pointer avoids a cycle in which the connection would own the session that was
  // given the connection.
  conn->AfterRead = [session = client.get()] { (void)session->Close(Background()); };
  RawPeer node(theirs, false);
  auto handshake =
      std::async(std::launch::async, [&] { return client->RunHandshake(Background()); });
  node.AnswerHandshake();
  EXPECT_EQ(handshake.get(), kSessionClosed);
  EXPECT_EQ(client->State(), State::kClosed);
  // No send keys were installed, so the ping is refused for lack of keys.
  EXPECT_EQ(client->SendPing(Background()), kAuthRequired);
}

PaddingPolicy policy(int64_t min, int64_t max) {
  PaddingPolicy p;
  p.Enabled = true;
  p.MinBytes = min;
  p.MaxBytes = max;
  return p;
}

TEST(SessionHandshake, PaddingPolicyIsKeptOrReplaced) {
  struct Case {
    const char* name;
    PaddingPolicy policy;
    size_t min_size, max_size;  // of the HandshakeInit written
  };
  // An unpadded HandshakeInit is 36 bytes. The invalid policy is replaced by the default, giving
  // 36 + 0 to 36 + 64 = 100; the empty one is valid and adds nothing; the fixed one gives 36 + 300
  // = 336.
  const Case cases[] = {
      // Invalid (max below min): the default policy pads 0 to 64 bytes.
      {"invalid", policy(200, 100), 36, 100},
      {"empty", {}, 36, 36},
      {"fixed", policy(300, 300), 336, 336},
  };
  for (const Case& c : cases) {
    Config cfg = TestConfig(true);
    cfg.PaddingPolicy = c.policy;
    auto [mine, theirs] = transport::NewMemPair();
    auto client = Session::New(cfg);
    ASSERT_FALSE(client->Connect(Background(), mine));
    auto handshake =
        std::async(std::launch::async, [&] { return client->RunHandshake(Background()); });
    auto init = theirs->Read(Background());
    ASSERT_TRUE(init.has_value());
    EXPECT_GE(init->size(), c.min_size) << c.name;
    EXPECT_LE(init->size(), c.max_size) << c.name;
    (void)theirs->Close();
    // Closing the far end is what ends the client's wait for an answer; otherwise get() would
    // block until the handshake limit ran out.
    EXPECT_TRUE(Is(handshake.get(), transport::kEOF));
  }
}

TEST(SessionClose, ClosesOnceWipesAndKeepsCounters) {
  Pair p = EstablishedPair(TestConfig(true), TestConfig(false));
  Inbox inbox;
  p.node->OnData(inbox.OnData());
  Loop node_loop(p.node);
  ASSERT_FALSE(p.client->SendData(Background(), Text("payload")));
  ASSERT_TRUE(inbox.WaitData(1));

  // A separate session over a counting connection checks the double close; the established pair is
  // kept for the counters below.
  auto counting = std::make_shared<CountingConn>(transport::NewMemPair().first);
  auto client = Session::New(TestConfig(true));
  ASSERT_FALSE(client->Connect(Background(), counting));
  EXPECT_FALSE(client->Close(Background()));
  // A second Close reports success again but must not reach the transport, as the count of 1
  // shows.
  EXPECT_FALSE(client->Close(Background()));
  EXPECT_EQ(counting->Closes(), 1);
  EXPECT_EQ(client->State(), State::kClosed);

  // Taken just before Close, so any change in the packet counters would come from closing itself.
  const Stats before = p.client->Stats();
  EXPECT_FALSE(p.client->Close(Background()));
  EXPECT_TRUE(p.client->Done().Done());
  const Stats after = p.client->Stats();
  EXPECT_EQ(after.State, State::kClosed);
  EXPECT_EQ(after.Epoch, 1u);
  EXPECT_EQ(after.SentPackets, before.SentPackets);
  EXPECT_EQ(after.RecvPackets, before.RecvPackets);
  EXPECT_GE(after.SentPackets, 1u);
  // Wiping removes the keys, not the transcript, which still equals that of the open node.
  EXPECT_EQ(p.client->Transcript(), p.node->Transcript());
  // Wiped: nothing can be sealed any more.
  EXPECT_EQ(p.client->SendPing(Background()), kAuthRequired);
}

TEST(SessionClose, NewSessionGoesStraightToClosed) {
  auto s = Session::New(TestConfig(true));
  EXPECT_FALSE(s->Close(Background()));
  EXPECT_EQ(s->State(), State::kClosed);
  EXPECT_TRUE(s->Done().Done());
  // A session that was never established reports that from ReadLoop, even after it has been
  // closed.
  EXPECT_EQ(s->ReadLoop(Background()), kNotEstablished);
}

}  // namespace
}  // namespace brisdal::session::testing
