/*
 * Tests how a client gets from the end of the handshake to an established session. The node's
 * verdict is read by an authentication reader that runs during the wait; afterwards a read loop
 * takes over the same stream. The tests check that messages are neither lost nor read twice at
 * that handover, and that a timeout, a closed transport or a bad record is reported distinctly.
 * The last group runs the real exchange: the client signs the session transcript with its device
 * key, and the node's callback verifies ticket and signature before it answers. An Error that
 * tests false means success.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <string>

#include "base/errorf.h"
#include "base/encoding.h"
#include "core/auth/ticket/auth_payload.h"
#include "core/auth/ticket/errors.h"
#include "core/auth/ticket/jwt.h"
#include "core/auth/ticket/verify.h"
#include "core/keys/ed25519.h"
#include "core/session/errors.h"
#include "core/session/harness.h"
#include "core/session/raw_peer.h"

namespace brisdal::session::testing {
namespace {

TEST(SessionWaitEstablished, NodeVerdictsAndEndsOfTheStream) {
  struct Case {
    const char* name;
    std::function<void(Pair&)> node_does;
    std::string want;
    State client_state;
  };
  // Only an explicit message from the node closes the client. A lost transport or a protocol error
  // makes the wait fail but leaves the state at AUTHENTICATING.
  const Case cases[] = {
      {"auth_fail",
       [](Pair& p) { ASSERT_FALSE(p.node->SendControl(Background(), MessageType::kAuthFail, {})); },
       "authentication failed", State::kClosed},
      {"close",
       [](Pair& p) { ASSERT_FALSE(p.node->SendControl(Background(), MessageType::kClose, {})); },
       "session closed", State::kClosed},
      {"transport_gone", [](Pair& p) { (void)p.nodeConn->Close(); }, "authentication failed: EOF",
       State::kAuthenticating},
      {"data_too_early",
       [](Pair& p) {
         // Changes the node's own state without telling the client. SendData needs an established
         // sender, so this lets DATA go out with no AUTH_OK before it.
         ASSERT_FALSE(p.node->MarkEstablished());
         ASSERT_FALSE(p.node->SendData(Background(), Text("early")));
       },
       "authentication failed: invalid session state transition: data before auth",
       State::kAuthenticating},
  };
  for (const Case& c : cases) {
    // The authentication reader reads the stream only: DATA must come that way.
    Pair p = HandshakenPair(TestConfig(true), TestConfig(false), {.Datagrams = false});
    c.node_does(p);
    Error err = p.client->WaitEstablished(Background());
    EXPECT_EQ(err.Text(), c.want) << c.name;
    EXPECT_EQ(p.client->State(), c.client_state) << c.name;
    if (c.client_state == State::kClosed) {
      EXPECT_EQ(p.client->SendPing(Background()), kAuthRequired) << c.name;  // wiped
      EXPECT_TRUE(p.client->Done().Done()) << c.name;
    }
  }
}

TEST(SessionWaitEstablished, ContextEndIsATimeout) {
  Pair p = HandshakenPair(TestConfig(true), TestConfig(false));
  auto [expiring, stop] = WithTimeout(Background(), 30ms);
  Error expired = p.client->WaitEstablished(expiring);
  stop();
  // An expired deadline gives the plain timeout error, while the cancelled wait below wraps its
  // cause, so that both errors can be found in it with Is.
  EXPECT_EQ(expired, kAuthTimeout);

  auto [cancelled, cancel] = WithCancel(Background());
  cancel();
  Error cancelled_err = p.client->WaitEstablished(cancelled);
  EXPECT_EQ(cancelled_err.Text(), "authentication timeout: context canceled");
  EXPECT_TRUE(Is(cancelled_err, kAuthTimeout));
  EXPECT_TRUE(Is(cancelled_err, kCanceled));
  // The stopped readers took nothing away: a verdict sent now is still read.
  ASSERT_FALSE(p.node->HandleAuthOK(Background()));
  EXPECT_FALSE(p.client->WaitEstablished(Background()));
}

// The configuration may arrive while the authentication reader is still running or after it has
// stopped. The test accepts either path and checks only that the callback sees the message exactly
// once.
TEST(SessionWaitEstablished, ConfigurationAfterAuthOKReachesTheCallbackOnce) {
  Pair p = HandshakenPair(TestConfig(true), TestConfig(false));
  Inbox inbox;
  p.client->OnControl(inbox.OnControl());
  ASSERT_FALSE(p.node->HandleAuthOK(Background()));
  ASSERT_FALSE(p.node->SendControl(Background(), MessageType::kTypeConfig, Text("{}")));
  ASSERT_FALSE(p.client->WaitEstablished(Background()));
  EXPECT_EQ(p.client->State(), State::kEstablished);
  // Read by the authentication reader or left for the read loop, but read once.
  Loop loop(p.client);
  ASSERT_TRUE(inbox.WaitControl(MessageType::kTypeConfig));
  ASSERT_FALSE(p.node->SendPing(Background()));
  ASSERT_TRUE(inbox.WaitControl(MessageType::kPing));  // everything before it is read
  EXPECT_EQ(inbox.Count(MessageType::kTypeConfig), 1u);
  EXPECT_EQ(inbox.Count(MessageType::kAuthOK), 1u);
}

// The flight that carries the verdict may carry more: a record of it that fails its
// checks is not forgotten when the wait has already returned.
TEST(SessionWaitEstablished, BadRecordInTheVerdictsFlightEndsTheNextReadLoop) {
  struct Case {
    const char* name;
    std::function<Bytes(RawPeer&)> after_verdict;
    std::string want;
  };
  // Both cases spoil a record that follows a good AUTH_OK. The AUTH_OK takes sequence 0 and the
  // configuration 1, which is why the duplicate is reported as sequence 1.
  const Case cases[] = {
      {"duplicated configuration",
       [](RawPeer& n) {
         Bytes config = n.Record(MessageType::kTypeConfig, Text("{}"));
         Bytes twice = config;
         twice.insert(twice.end(), config.begin(), config.end());
         return twice;
       },
       "replay detected: replay: duplicate sequence 1"},
      {"forged configuration",
       [](RawPeer& n) {
         Bytes config = n.Record(MessageType::kTypeConfig, Text("{}"));
         // One flipped bit is enough to make the AEAD check fail.
         config.back() ^= 1;
         return config;
       },
       "aead authentication failed: aead open: chacha20poly1305: message authentication "
       "failed"},
  };
  for (const Case& c : cases) {
    auto [mine, theirs] = transport::NewMemPair({.Datagrams = false});
    auto client = Session::New(TestConfig(true));
    ASSERT_FALSE(client->Connect(Background(), mine));
    RawPeer node(theirs, false);
    // The handshake needs both sides at once: the client runs it on another thread while this one
    // plays the node.
    auto handshake =
        std::async(std::launch::async, [&] { return client->RunHandshake(Background()); });
    node.AnswerHandshake();
    ASSERT_FALSE(handshake.get());
    // Must be built before the records that follow it, since each call to Record takes the next
    // sequence number.
    Bytes flight = node.Record(MessageType::kAuthOK, {});
    const Bytes rest = c.after_verdict(node);
    flight.insert(flight.end(), rest.begin(), rest.end());
    // A single write puts the verdict and the bad record on the stream together, so the reader may
    // meet the bad one before the wait has returned.
    ASSERT_FALSE(node.Conn().Write(Background(), flight));
    // The wait still succeeds, because the verdict itself was good. The error is kept for the read
    // loop.
    ASSERT_FALSE(client->WaitEstablished(Background())) << c.name;
    // The bound turns a read loop that missed the error into a failed comparison instead of a
    // hang.
    auto [ctx, stop] = WithTimeout(Background(), kPatience);
    EXPECT_EQ(client->ReadLoop(ctx).Text(), c.want) << c.name;
    EXPECT_EQ(client->ReadLoop(ctx).Text(), c.want) << c.name;  // and every later one
    stop();
  }
}

// An authentication reader held up in a callback past the wait's bound still owns the
// stream: the read loop that follows waits for it instead of reading beside it.
TEST(SessionWaitEstablished, ReadLoopWaitsForAStragglingReader) {
  Pair p = HandshakenPair(TestConfig(true), TestConfig(false), {.Datagrams = false});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> in_callback{0};
  std::atomic<bool> overlapped{false};
  p.client->OnControl([&](MessageType type, ByteView) {
    // fetch_add returns the count before this call, so anything but 0 means that another callback
    // is still running and two readers are active.
    if (in_callback.fetch_add(1) != 0) overlapped = true;
    // Holds the reader inside the callback until the test releases it, which is how it outlasts
    // the wait.
    if (type == MessageType::kTypeConfig) released.wait();
    in_callback.fetch_sub(1);
    return Error();
  });
  ASSERT_FALSE(p.node->HandleAuthOK(Background()));
  ASSERT_FALSE(p.node->SendControl(Background(), MessageType::kTypeConfig, Text("{}")));
  ASSERT_FALSE(p.node->SendPing(Background()));
  ASSERT_FALSE(p.client->WaitEstablished(Background()));  // gave up waiting for the reader
  Loop loop(p.client);
  // Gives a read loop that does not wait the time to read the PING and enter the callback beside
  // the blocked one, which would set overlapped.
  std::this_thread::sleep_for(100ms);
  release.set_value();
  ASSERT_FALSE(p.node->SendControl(Background(), MessageType::kPong, {}));
  // Everything after the configuration is read once, by one loop at a time.
  EXPECT_TRUE(Eventually([&] { return p.client->Stats().RecvPackets == 4; }));
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(loop.Running());
}

TEST(SessionWaitEstablished, AlreadyEstablishedReadsNothing) {
  Pair p = EstablishedPair(TestConfig(true), TestConfig(false));
  ASSERT_FALSE(p.node->SendControl(Background(), MessageType::kTypeConfig, Text("{}")));
  EXPECT_FALSE(p.client->WaitEstablished(Background()));
  // The message is still on the stream.
  auto [ctx, stop] = WithTimeout(Background(), 1s);
  // Reads the raw connection, past the session, to show that the wait returned on the state alone
  // and consumed nothing.
  EXPECT_TRUE(p.clientConn->Read(ctx).has_value());
  stop();
}

TEST(SessionNodeAuth, OutOfTurn) {
  Pair p = HandshakenPair(TestConfig(true), TestConfig(false));
  EXPECT_EQ(p.client->HandleAuthOK(Background()).Text(),
            "invalid session state transition: auth_ok from client");
  ASSERT_FALSE(p.node->MarkEstablished());
  EXPECT_EQ(p.node->MarkEstablished().Text(),
            "invalid session state transition: ESTABLISHED -> ESTABLISHED");
  // The node's MarkEstablished sent nothing, so the client is still AUTHENTICATING and may not
  // send DATA.
  EXPECT_EQ(p.client->SendData(Background(), Text("x")), kNotEstablished);
  // A second pair is needed because the client of the first never becomes ESTABLISHED.
  Pair q = EstablishedPair(TestConfig(true), TestConfig(false));
  EXPECT_EQ(q.client->SendAuth(Background(), Text("late")).Text(),
            "invalid session state transition: auth in state ESTABLISHED");
}

// The whole authentication as client and node run it: the client signs this session's
// transcript and its ticket with the device key; the node checks both against the
// issuer's key and answers.
class SessionAuthentication : public ::testing::Test {
 public:
  void SetUp() override {
    issuer_ = keys::GenerateEd25519Key().value();
    device_ = keys::GenerateEd25519Key().value();
  }

  // Issues a ticket bound to one device key through device_pub. A negative expires_in gives a
  // ticket that has already expired: -5 puts exp five seconds in the past.
  std::string ticket(const Bytes& device_key, int64_t expires_in) {
    const auto pub = keys::Ed25519PublicKeyOf(device_key);
    const int64_t now = Time::Now().Unix();
    const std::string claims = Sprintf(R"({"sub":"user-1","exp":%d,"device_pub":"%s"})",
                                       now + expires_in, Base64Encode(pub));
    return ticket::SignEdDSA(claims, issuer_).value();
  }

  // The node's application: verify AUTH, then accept with AUTH_OK and TYPECONFIG, or
  // refuse with AUTH_FAIL.
  void serveNode(Pair& p) {
    // The callback runs on the thread of the node's read loop and uses the fixture and the node by
    // raw pointer, so both must outlive that loop. Holding the shared_ptr here instead would let
    // the session keep itself alive through its own handler.
    p.node->OnControl([this, node = p.node.get()](MessageType type, ByteView payload) -> Error {
      // Everything else a client may send is the session's own business (it refuses
      // what only a node sends); AUTH is answered once, while nothing is decided.
      if (type != MessageType::kAuth) return Error();
      if (node->State() != State::kAuthenticating) return Error::New("auth after the verdict");
      auto claims = ticket::VerifyAuth(payload, node->Transcript(),
                                       keys::Ed25519PublicKeyOf(issuer_), Time::Now());
      // Stored before any answer goes out, so a test that has the client's result can read the
      // finished verdict.
      node_verdict_ = claims ? Error() : claims.error();
      if (!claims) return node->SendControl(Background(), MessageType::kAuthFail, {});
      // Accepts before sending the configuration, so the client finds the verdict ahead of it on
      // the stream.
      if (Error err = node->HandleAuthOK(Background())) return err;
      return node->SendControl(Background(), MessageType::kTypeConfig, Text("{}"));
    });
  }

  // Needs serveNode and a running loop on p.node, or nobody answers the AUTH. The ticket and the
  // signing key are separate arguments so that a test can pass a pair that does not match.
  Error authenticate(Pair& p, const std::string& t, const Bytes& device_key) {
    auto payload = ticket::EncodeAuthPayload(t, p.client->Transcript(), device_key);
    EXPECT_TRUE(payload.has_value());
    EXPECT_FALSE(p.client->SendAuth(Background(), *payload));
    return p.client->WaitEstablished(Background());
  }

  Bytes issuer_;
  Bytes device_;
  Error node_verdict_;
};

TEST_F(SessionAuthentication, AcceptedClientSendsDataAtOnce) {
  Pair p = HandshakenPair(TestConfig(true), TestConfig(false));
  serveNode(p);
  Inbox node_inbox, client_inbox;
  p.node->OnData(node_inbox.OnData());
  p.client->OnControl(client_inbox.OnControl());
  // Starts after the handlers are set. The loops are also declared after the inboxes, so they are
  // stopped before the objects their callbacks write to are destroyed.
  Loop node_loop(p.node);
  ASSERT_FALSE(authenticate(p, ticket(device_, 600), device_));
  // DATA right after AUTH_OK: the node is already ESTABLISHED.
  ASSERT_FALSE(p.client->SendData(Background(), Text("first packet")));
  ASSERT_TRUE(node_inbox.WaitData(1));
  // Picks up the configuration if the authentication reader stopped before reaching it.
  Loop client_loop(p.client);
  EXPECT_TRUE(client_inbox.WaitControl(MessageType::kTypeConfig));
  EXPECT_TRUE(node_loop.Running());
}

TEST_F(SessionAuthentication, RefusedClientsFail) {
  struct Case {
    const char* name;
    std::function<Error(SessionAuthentication&, Pair&)> run;
    Error node_sees;
  };
  // Each case breaks one link: the ticket's expiry, the match between the ticket's device key and
  // the signing key, or the match between the signed transcript and this session.
  const Case cases[] = {
      {"expired ticket",
       [](SessionAuthentication& t, Pair& p) {
         return t.authenticate(p, t.ticket(t.device_, -5), t.device_);
       },
       ticket::kTicketExpired},
      {"other device key",
       [](SessionAuthentication& t, Pair& p) {
         return t.authenticate(p, t.ticket(t.device_, 600), keys::GenerateEd25519Key().value());
       },
       ticket::kDeviceSignatureInvalid},
      {"payload of another session",
       [](SessionAuthentication& t, Pair& p) {
         // Ticket and key are both valid here; only the transcript belongs to another handshake,
         // so the signature does not fit this session.
         Pair other = HandshakenPair(TestConfig(true), TestConfig(false));
         auto replayed = ticket::EncodeAuthPayload(t.ticket(t.device_, 600),
                                                   other.client->Transcript(), t.device_);
         EXPECT_FALSE(p.client->SendAuth(Background(), *replayed));
         return p.client->WaitEstablished(Background());
       },
       ticket::kDeviceSignatureInvalid},
  };
  for (const Case& c : cases) {
    Pair p = HandshakenPair(TestConfig(true), TestConfig(false));
    serveNode(p);
    Loop node_loop(p.node);
    // The client gets the same error whatever the cause. The precise reason is visible only in
    // node_verdict_, which each case overwrites.
    EXPECT_EQ(c.run(*this, p), kAuthFailed) << c.name;
    EXPECT_TRUE(Is(node_verdict_, c.node_sees)) << c.name << ": " << node_verdict_.Text();
    EXPECT_EQ(p.client->State(), State::kClosed) << c.name;
  }
}

}  // namespace
}  // namespace brisdal::session::testing
