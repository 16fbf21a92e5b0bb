#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/packet/errors.h"
#include "core/packet/inner_frame.h"
#include "core/session/errors.h"
#include "core/session/harness.h"
#include "core/session/raw_peer.h"

namespace brisdal::session::testing {
namespace {

// A client session established with a hand-played node.
class SessionRecords : public ::testing::Test {
 protected:
  // May be called several times in one test. Each call replaces the session and the node, but the
  // inbox stays, so what it holds adds up across calls.
  void start(Config cfg = TestConfig(true), transport::MemPairOptions options = {},
             uint32_t epoch = 1) {
    RawNodeClient c = EstablishWithRawNode(std::move(cfg), options, epoch);
    client_ = std::move(c.client);
    node_ = std::move(c.node);
    // Set once the session is established and before the test starts a read loop, so no payload
    // slips past the inbox.
    client_->OnData(inbox_.OnData());
    client_->OnControl(inbox_.OnControl());
  }

  // Runs the read loop until it ends by itself.
  Error readLoop() { return client_->ReadLoop(Background()); }

  // Declared before the session whose callbacks write to it, and therefore destroyed after it.
  Inbox inbox_;
  std::shared_ptr<Session> client_;
  std::unique_ptr<RawPeer> node_;
};

TEST_F(SessionRecords, DataTakesDatagramsUnlessForcedOntoTheStream) {
  for (bool force : {false, true}) {
    Config cfg = TestConfig(true);
    cfg.ForceStreamData = force;
    start(cfg);
    ASSERT_FALSE(client_->SendData(Background(), Text("ip packet")));
    ASSERT_FALSE(client_->SendPing(Background()));
    // Read from the carrier the data is expected on. When forced onto the stream it comes ahead of
    // the PING, which uses the stream in both cases.
    const RawPeer::Message data = force ? node_->Receive() : node_->ReceiveDatagram();
    EXPECT_EQ(data.Type, MessageType::kData);
    EXPECT_EQ(data.Payload, Text("ip packet"));
    EXPECT_EQ(node_->Receive().Type, MessageType::kPing);
  }
  // Without datagrams on the connection, everything uses the stream.
  start(TestConfig(true), {.Datagrams = false});
  ASSERT_FALSE(client_->SendData(Background(), Text("ip packet")));
  EXPECT_EQ(node_->Receive().Type, MessageType::kData);
}

// A batch goes out in order with consecutive sequence numbers, as datagrams or, forced
// or without datagrams, on the stream.
TEST_F(SessionRecords, DataBatchKeepsOrderAndSequence) {
  const std::vector<Bytes> payloads = {Text("one"), Text("two"), Text("three")};
  const std::vector<ByteView> views(payloads.begin(), payloads.end());
  for (bool force : {false, true}) {
    Config cfg = TestConfig(true);
    cfg.ForceStreamData = force;
    start(cfg);
    SendScratch scratch;
    uint64_t last = 0;
    for (int round = 0; round < 2; ++round) {  // the scratch is reused
      ASSERT_FALSE(client_->SendDataBatch(Background(), views, scratch, nullptr));
      for (size_t i = 0; i < payloads.size(); ++i) {
        const RawPeer::Message m = force ? node_->Receive() : node_->ReceiveDatagram();
        EXPECT_EQ(m.Type, MessageType::kData);
        EXPECT_EQ(m.Payload, payloads[i]);
        if (i > 0 || round > 0) {
          EXPECT_EQ(m.Sequence, last + 1);
        }
        last = m.Sequence;
      }
    }
    EXPECT_EQ(client_->Stats().SentPackets, 6u);
  }
}

// Padding fills only the room a record has under its limit; a limit only ever lowers.
TEST_F(SessionRecords, PaddingFitsTheRecordLimit) {
  Config cfg = TestConfig(true);
  cfg.MTU = 0;  // no bound of its own
  cfg.PaddingPolicy = {.Enabled = true, .Strategy = "random-range", .MinBytes = 64,
                       .MaxBytes = 64, .Probability = 1.0, .Buckets = {}};
  start(cfg);
  client_->LimitRecordSize(1000);
  client_->LimitRecordSize(2000);
  const struct {
    size_t payload;
    size_t record;
  } cases[] = {{900, 1000}, {950, 1000}, {964, 1000}, {990, 1026}, {100, 200}};
  for (const auto& c : cases) {
    ASSERT_FALSE(client_->SendData(Background(), Bytes(c.payload, 0x45)));
    EXPECT_EQ(node_->Conn().ReadDatagram(Background()).value().size(), c.record) << c.payload;
  }
}

TEST_F(SessionRecords, StreamRecordsAreReassembled) {
  start(TestConfig(true), {.Datagrams = false});
  // Two complete records go out in one message, and a third is cut across two messages: message
  // borders on the stream carry no meaning.
  Bytes two = node_->Record(MessageType::kData, Text("a"));
  Bytes second = node_->Record(MessageType::kData, Text("b"));
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_FALSE(node_->Conn().Write(Background(), two));
  const Bytes split = node_->Record(MessageType::kData, Text("c"));
  const auto half = static_cast<ptrdiff_t>(split.size() / 2);
  ASSERT_FALSE(node_->Conn().Write(Background(), Bytes(split.begin(), split.begin() + half)));
  Loop loop(client_);
  ASSERT_TRUE(inbox_.WaitData(2));
  // Half a record is neither delivered nor treated as an error; the loop waits for the rest.
  EXPECT_EQ(inbox_.Received().size(), 2u);
  ASSERT_FALSE(node_->Conn().Write(Background(), Bytes(split.begin() + half, split.end())));
  ASSERT_TRUE(inbox_.WaitData(3));
  EXPECT_EQ(inbox_.Received(), (std::vector<Bytes>{Text("a"), Text("b"), Text("c")}));
}

// A loop stopped while its callback is busy loses nothing of the stream: neither the
// messages its reader already holds nor the first half of a record; the next loop
// delivers them first and in order.
TEST_F(SessionRecords, StoppedLoopLosesNothingOfTheStream) {
  for (bool datagrams : {true, false}) {
    SCOPED_TRACE(datagrams ? "stream and datagrams" : "stream only");
    start(TestConfig(true), {.Datagrams = datagrams});
    std::mutex mu;
    std::vector<std::string> got;
    std::promise<void> busy;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The first payload parks the loop inside this callback until the test releases it. Later
    // payloads pass straight through, and the promise is fulfilled only once. The callback keeps
    // mu while it waits, so the test must not lock mu before the release.
    client_->OnData([&](ByteView payload) {
      std::lock_guard<std::mutex> lock(mu);
      got.emplace_back(AsText(payload));
      if (got.size() == 1) {
        busy.set_value();
        released.wait();
      }
      return Error();
    });
    auto write = [&](ByteView bytes) { ASSERT_FALSE(node_->Conn().Write(Background(), bytes)); };
    write(node_->Record(MessageType::kData, Text("1")));
    // Built before records 2 and 3 but completed after them, so it carries a lower sequence number
    // than they do and still has to be accepted.
    const Bytes split = node_->Record(MessageType::kData, Text("4"));
    const auto half = static_cast<ptrdiff_t>(split.size() / 2);
    {
      Loop first(client_);
      // From here on the loop is known to be stuck in the callback, so whatever is written next
      // can reach only its reader.
      busy.get_future().wait();
      write(node_->Record(MessageType::kData, Text("2")));
      write(node_->Record(MessageType::kData, Text("3")));
      write(Bytes(split.begin(), split.begin() + half));
      std::this_thread::sleep_for(50ms);  // time for the reader to take what it can
      // Stop runs on another thread because the loop cannot finish while its callback is blocked,
      // and only this thread can release it.
      auto stopping = std::async(std::launch::async, [&] { return first.Stop(); });
      // Gives the stop time to take effect before the callback is released, so that the loop ends
      // with records 2 and 3 still undelivered.
      std::this_thread::sleep_for(20ms);
      release.set_value();
      EXPECT_EQ(stopping.get(), kCanceled);
    }
    // Sent once the first loop is gone. The second loop can complete record 4 only if the first
    // half was kept with the session.
    write(Bytes(split.begin() + half, split.end()));
    Loop second(client_);
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> lock(mu);
      return got.size() >= 4;
    }));
    // Declared after the second loop, so the lock is released before that loop is destroyed and
    // its callback cannot be left waiting for it.
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_TRUE(second.Running());
  }
}

TEST_F(SessionRecords, BadInputEndsTheReadLoop) {
  struct Case {
    const char* name;
    std::function<void(RawPeer&)> send;
    std::string want;
  };
  const Case cases[] = {
      {"two records in a datagram",
       [](RawPeer& n) {
         // Both records are valid and in sequence, so the only thing wrong is that they share a
         // datagram, which may hold just one, unlike a stream message.
         Bytes d = n.Record(MessageType::kData, Text("a"));
         Bytes more = n.Record(MessageType::kData, Text("b"));
         d.insert(d.end(), more.begin(), more.end());
         ASSERT_FALSE(n.Conn().WriteDatagram(Background(), d));
       },
       "frame exceeds maximum size"},
      {"truncated datagram",
       [](RawPeer& n) {
         Bytes d = n.Record(MessageType::kData, Text("a"));
         // One byte is missing from the end, and unlike on the stream no later message can supply
         // it.
         d.pop_back();
         ASSERT_FALSE(n.Conn().WriteDatagram(Background(), d));
       },
       "frame too short"},
      {"the same record twice",
       [](RawPeer& n) {
         const Bytes d = n.Record(MessageType::kData, Text("a"));
         ASSERT_FALSE(n.Conn().Write(Background(), d));
         ASSERT_FALSE(n.Conn().Write(Background(), d));
       },
       "replay detected: replay: duplicate sequence 1"},  // 0 was the AUTH_OK
      {"unknown epoch",
       [](RawPeer& n) {
         // Sealed with the current keys but labelled epoch 9, while the session under test runs at
         // epoch 4 and has no keys under that label.
         ASSERT_FALSE(
             n.Conn().Write(Background(), n.RecordAt(MessageType::kData, Text("a"), 9, 0)));
       },
       "aead authentication failed: unknown epoch 9"},
      {"forged record",
       [](RawPeer& n) {
         Bytes d = n.Record(MessageType::kData, Text("a"));
         // Flipping one bit in the last byte leaves the record's length as it was, so the record
         // is still parsed and fails only when it is opened.
         d.back() ^= 1;
         ASSERT_FALSE(n.Conn().Write(Background(), d));
       },
       "aead authentication failed: aead open: chacha20poly1305: message authentication failed"},
      {"record length beyond the limit",
       [](RawPeer& n) {
         // The first four bytes are a big-endian length: 0x00011170 = 65536 + 4464 = 70000. It is
         // refused although no such amount of data ever arrives.
         ASSERT_FALSE(n.Conn().Write(Background(), Bytes{0x00, 0x01, 0x11, 0x70, 0, 0, 0, 0}));
       },
       "frame exceeds maximum size: 70000"},
      {"stream that never completes a record",
       [](RawPeer& n) {
         ASSERT_FALSE(n.Conn().Write(Background(), Bytes{0, 0, 0, 5}));
         for (int i = 0; i < 3; i++) {
           ASSERT_FALSE(n.Conn().Write(Background(), Bytes(transport::kMaxMessageSize, 0)));
         }
       },
       "frame exceeds maximum size"},
      {"auth_ok when established", [](RawPeer& n) { n.Send(MessageType::kAuthOK, {}); },
       "invalid session state transition: auth_ok in ESTABLISHED"},
  };
  // Each case gets a fresh session, because the error that ends one loop would affect the next
  // case.
  for (const Case& c : cases) {
    start(TestConfig(true), {}, /*epoch=*/4);
    // Everything is written before the loop starts. The loop then runs on this thread without a
    // deadline, so each case has to contain something that ends it.
    c.send(*node_);
    Error err = readLoop();
    EXPECT_EQ(err.Text(), c.want) << c.name;
  }
}

// One end of a pair whose stream reads, once held, wait until a datagram read has
// reported the connection's end: on QUIC the two readers may learn in that order of a
// peer that wrote a last message on the stream and then closed.
class StreamBehindDatagrams final : public transport::DatagramConn {
 public:
  explicit StreamBehindDatagrams(std::shared_ptr<transport::MemConn> conn)
      : conn_(std::move(conn)) {}

  // Call this only after the handshake, which itself reads from the stream and would otherwise
  // wait for an end of the datagrams that has not come.
  void HoldStreamReads() { held_ = true; }

  Error Close() override { return conn_->Close(); }
  transport::NetAddr LocalAddr() const override { return conn_->LocalAddr(); }
  transport::Profile Profile() const override { return conn_->Profile(); }
  transport::NetAddr RemoteAddr() const override { return conn_->RemoteAddr(); }
  Error SetReadDeadline(transport::Deadline d) override { return conn_->SetReadDeadline(d); }
  Error SetWriteDeadline(transport::Deadline d) override { return conn_->SetWriteDeadline(d); }
  Error Write(const Context& ctx, ByteView m) override { return conn_->Write(ctx, m); }
  bool DatagramsEnabled() const override { return conn_->DatagramsEnabled(); }
  Error WriteDatagram(const Context& ctx, ByteView d) override {
    return conn_->WriteDatagram(ctx, d);
  }

  // Polls every millisecond until the datagram side has ended. A finished context also breaks the
  // wait, and the inner read then deals with that context.
  Result<Bytes> Read(const Context& ctx) override {
    while (held_ && !datagrams_ended_ && !ctx.Done()) std::this_thread::sleep_for(1ms);
    return conn_->Read(ctx);
  }
  Result<Bytes> ReadDatagram(const Context& ctx) override {
    auto got = conn_->ReadDatagram(ctx);
    // A read that failed because its own context was done says nothing about the connection, so
    // only other failures count as its end.
    if (!got && !ctx.Done()) datagrams_ended_ = true;
    return got;
  }

 private:
  const std::shared_ptr<transport::MemConn> conn_;
  // Both flags are atomic because the stream and the datagrams may be read on different threads,
  // and the test sets the hold from its own.
  std::atomic<bool> held_{false};
  std::atomic<bool> datagrams_ended_{false};
};

// The node's last word on the stream counts even when the end of the connection
// reaches the datagram reader first.
TEST_F(SessionRecords, CloseOnTheStreamIsReadAfterTheDatagramsEnded) {
  auto [mine, theirs] = transport::NewMemPair();
  auto lagging = std::make_shared<StreamBehindDatagrams>(mine);
  RawNodeClient c = EstablishWithRawNode(TestConfig(true), lagging, theirs);
  lagging->HoldStreamReads();
  c.node->Send(MessageType::kClose, {});
  ASSERT_FALSE(c.node->Conn().Close());
  // The result has to be the peer's CLOSE, not the end of the connection that the datagram reader
  // saw first.
  EXPECT_EQ(c.client->ReadLoop(Background()), kSessionClosed);
}

TEST_F(SessionRecords, DataBeforeAuthentication) {
  auto [mine, theirs] = transport::NewMemPair();
  auto client = Session::New(TestConfig(true));
  ASSERT_FALSE(client->Connect(Background(), mine));
  RawPeer node(theirs, false);
  auto handshake =
      std::async(std::launch::async, [&] { return client->RunHandshake(Background()); });
  node.AnswerHandshake();
  ASSERT_FALSE(handshake.get());
  // AUTH_OK was never sent, so the session is still authenticating. The record is sealed with the
  // right keys, which leaves the state as the only reason to refuse it.
  node.SendDatagram(MessageType::kData, Text("early"));
  EXPECT_EQ(client->ReadLoop(Background()).Text(),
            "invalid session state transition: data before auth");
}

TEST_F(SessionRecords, PingsAreAnsweredAtMostEveryHundredMilliseconds) {
  start();
  Loop loop(client_);
  // Three PINGs in one message: processed back to back, well within 100 ms.
  Bytes pings;
  for (std::string_view p : {"p1", "p2", "p3"}) {
    const Bytes record = node_->Record(MessageType::kPing, Text(p));
    pings.insert(pings.end(), record.begin(), record.end());
  }
  ASSERT_FALSE(node_->Conn().Write(Background(), pings));
  EXPECT_EQ(node_->Receive().Payload, Text("p1"));
  // Longer than the 100 ms limit, counted from the answer to p1, so p4 is due an answer again.
  std::this_thread::sleep_for(150ms);
  node_->Send(MessageType::kPing, Text("p4"));
  // The stream keeps its order, so a PONG for p2 or p3 would be read here ahead of the one for p4.
  const RawPeer::Message pong = node_->Receive();
  EXPECT_EQ(pong.Type, MessageType::kPong);
  EXPECT_EQ(pong.Payload, Text("p4"));  // p2 and p3 went unanswered
  // The limit applies to the answers only; the control callback still sees all four PINGs.
  EXPECT_EQ(inbox_.Count(MessageType::kPing), 4u);
}

TEST_F(SessionRecords, ControlCallbackErrorSkipsTheBuiltInHandling) {
  start();
  const Error refused = Error::New("not now");
  // Replaces the inbox callback. Its error comes back from the read loop unchanged, and the PING
  // gets no reply.
  client_->OnControl([&](MessageType, ByteView) { return refused; });
  node_->Send(MessageType::kPing, Text("p"));
  EXPECT_EQ(readLoop(), refused);
  // Bounds the wait for a PONG that must not come; with a plain background context the read would
  // never return.
  auto [ctx, stop] = WithTimeout(Background(), 100ms);
  EXPECT_EQ(node_->Conn().Read(ctx).error(), kDeadlineExceeded);  // no PONG
  stop();
}

TEST_F(SessionRecords, DataCallbackErrorEndsTheLoopAndNoCallbackCounts) {
  start();
  const Error full = Error::New("queue full");
  client_->OnData([&](ByteView) { return full; });
  node_->SendDatagram(MessageType::kData, Text("x"));
  EXPECT_EQ(readLoop(), full);

  // A loop ended by a callback error leaves the session usable, so a second loop can run on it,
  // now without a data callback.
  client_->OnData(nullptr);
  Loop loop(client_);
  const uint64_t before = client_->Stats().RecvPackets;
  node_->SendDatagram(MessageType::kData, Text("dropped"));
  node_->SendDatagram(MessageType::kData, Text("dropped too"));
  // Both payloads are counted although nobody takes them, and their absence of a receiver does not
  // end the loop.
  EXPECT_TRUE(Eventually([&] { return client_->Stats().RecvPackets == before + 2; }));
  EXPECT_TRUE(loop.Running());
}

// On a busy tunnel the datagrams sealed after a stream record can overtake it by more
// than the replay window: the late stream record is taken, not refused as a replay,
// while a late datagram is dropped.
TEST_F(SessionRecords, AStreamRecordOvertakenByDatagramsIsTaken) {
  Config cfg = TestConfig(true);
  cfg.ReplayWindow = 64;
  start(cfg);
  // The two late records are built first and get sequences 1 and 2, after the AUTH_OK at 0. The
  // hundred datagrams then take 3 to 102, so both end up about 100 behind the newest, well outside
  // a window of 64.
  const Bytes late_on_stream = node_->Record(MessageType::kData, Text("stream"));
  const Bytes late_datagram = node_->Record(MessageType::kData, Text("datagram"));
  for (int i = 0; i < 100; ++i) node_->SendDatagram(MessageType::kData, Text("d"));
  ASSERT_FALSE(node_->Conn().WriteDatagram(Background(), late_datagram));
  ASSERT_FALSE(node_->Conn().Write(Background(), late_on_stream));
  Loop loop(client_);
  // One hundred datagrams in order plus the late stream record make 101.
  ASSERT_TRUE(inbox_.WaitData(101));
  // The dropped datagram shows up only in this counter; it neither reaches the callback nor ends
  // the loop.
  EXPECT_TRUE(Eventually([&] { return client_->StaleDatagramDrops() == 1; }));
  const std::vector<Bytes> got = inbox_.Received();
  EXPECT_EQ(std::count(got.begin(), got.end(), Text("stream")), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), Text("datagram")), 0);
  EXPECT_TRUE(loop.Running());
}

// The drained callback runs once what arrived was handed over, before the loop waits
// again: by then the data callback has seen every payload. Its error ends the loop.
TEST_F(SessionRecords, DrainedCallbackFollowsWhatArrived) {
  for (bool datagrams : {true, false}) {
    SCOPED_TRACE(datagrams ? "datagrams" : "stream only");
    start(TestConfig(true), {.Datagrams = datagrams});
    auto send = [&](std::string_view payload) {
      if (datagrams) {
        node_->SendDatagram(MessageType::kData, Text(payload));
      } else {
        node_->Send(MessageType::kData, Text(payload));
      }
    };
    // The inbox still holds the payloads of the previous pass, so only the growth since this point
    // is compared.
    const size_t before = inbox_.Received().size();
    std::atomic<size_t> seen{0};
    client_->OnDataDrained([&] {
      // Records what the data callback had delivered by the time of this call. If the callback
      // runs more than once, the last value stands.
      seen = inbox_.Received().size() - before;
      return Error();
    });
    for (std::string_view p : {"1", "2", "3"}) send(p);
    {
      Loop loop(client_);
      EXPECT_TRUE(Eventually([&] { return seen.load() == 3; }));
    }
    const Error gone = Error::New("device gone");
    // Installed after the loop above has gone out of scope, so the callback is not replaced while
    // a loop may be calling it.
    client_->OnDataDrained([&] { return gone; });
    send("4");
    EXPECT_EQ(readLoop(), gone);
  }
}

TEST_F(SessionRecords, CountersCountPayloadsAndFrames) {
  start(TestConfig(true), {.Datagrams = false});
  // Setting up the session may already have moved the counters, so the checks below use
  // differences.
  const Stats before = client_->Stats();
  ASSERT_FALSE(client_->SendData(Background(), Text("12345")));
  ASSERT_FALSE(client_->SendPing(Background()));
  node_->Send(MessageType::kData, Text("abc"));
  Loop loop(client_);
  ASSERT_TRUE(inbox_.WaitData(1));
  const Stats after = client_->Stats();
  // The DATA and the PING each count as a packet, but the empty PING adds nothing to the bytes: 5
  // + 0 = 5.
  EXPECT_EQ(after.SentPackets - before.SentPackets, 2u);
  EXPECT_EQ(after.SentBytes - before.SentBytes, 5u);  // payloads only
  EXPECT_EQ(after.RecvPackets - before.RecvPackets, 1u);
  EXPECT_EQ(after.RecvBytes - before.RecvBytes, 4u + 3u);  // frame header and payload
}

// A payload too large for a record is refused by its size alone, before any buffer
// for it exists (no buffer could hold this one).
TEST_F(SessionRecords, OversizedPayloadIsRefusedByItsSize) {
  start();
  const uint8_t byte = 0;
  // The view claims 2^50 bytes but only one exists, so the size has to be checked before any of
  // the payload is read.
  EXPECT_EQ(client_->SendData(Background(), ByteView(&byte, size_t{1} << 50)),
            packet::kFrameExceedsMaximumSize);
  // The payload alone fills the largest inner frame and leaves no room for the frame header, so
  // this is the limit applied to the whole frame.
  EXPECT_EQ(client_->SendData(Background(), Bytes(packet::kMaxInnerFrameSize)),
            packet::kFrameExceedsMaximumSize);
}

TEST_F(SessionRecords, WipedSessionSendsNothing) {
  start();
  node_->Send(MessageType::kClose, {});
  EXPECT_EQ(readLoop(), kSessionClosed);
  EXPECT_EQ(client_->State(), State::kClosed);
  // Data is refused for the session's state, whereas the ping and the control message are refused
  // because the send keys are gone.
  EXPECT_EQ(client_->SendData(Background(), Text("x")), kNotEstablished);
  EXPECT_EQ(client_->SendPing(Background()), kAuthRequired);
  EXPECT_EQ(client_->SendControl(Background(), MessageType::kClose, {}), kAuthRequired);
  // One 50 ms context covers both reads, which check the stream and the datagrams for anything the
  // refused calls might still have written.
  auto [ctx, stop] = WithTimeout(Background(), 50ms);
  EXPECT_FALSE(node_->Conn().Read(ctx).has_value());
  EXPECT_FALSE(node_->Conn().ReadDatagram(ctx).has_value());
  stop();
}

}  // namespace
}  // namespace brisdal::session::testing
