// The node serving real client sessions on loopback over TLS and QUIC, with its tunnel
// device in memory.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "core/session/errors.h"
#include "diag/log.h"
#include "node/node_testing.h"
#include "tun/testing/packets.h"

namespace brisdal::node::testing {
namespace {

using session::testing::Eventually;
using testutil::UDPv4;

const IPAddr kOutside = IPAddr::V4(192, 0, 2, 7);

// Runs each test once per carrier. StartNode hands settings_ to Node::Start, so a test that needs
// other limits changes them before that call.
class NodeSessionTest : public ::testing::TestWithParam<Carrier>, public NodeFixture {
 protected:
  // Returns null after recording the failure, so callers still have to assert on the result before
  // using it.
  std::unique_ptr<Client> connect(session::Config cfg = ClientConfig()) {
    auto client = Connect(GetParam(), cfg);
    EXPECT_TRUE(client) << client.error().Text();
    return client ? std::move(*client) : nullptr;
  }

  // The client's read loop ended with the node's CLOSE.
  static void expectClosedByNode(Client& client) {
    // Needs StartLoop first: without a loop WaitEnd returns nullopt at once, which would read as a
    // node that did not close.
    const auto ended = client.WaitEnd();
    ASSERT_TRUE(ended.has_value()) << "the node did not close the session";
    EXPECT_TRUE(Is(*ended, session::kSessionClosed)) << ended->Text();
  }

  void expectNoSessionsLeft() {
    // The client can see its session end before the node has dropped it from its count, hence the
    // polling. Authenticating() is read once, so it must already be 0 when Sessions() gets there.
    EXPECT_TRUE(Eventually([&] { return node_->Sessions() == 0; })) << node_->Sessions();
    EXPECT_EQ(node_->Authenticating(), 0);
  }
};

TEST_P(NodeSessionTest, ManyClientsAtOnceGetTheirOwnAddressesAndPackets) {
  ASSERT_NO_FATAL_FAILURE(StartNode());
  constexpr int kClients = 6;
  std::vector<std::future<Result<std::unique_ptr<Client>>>> dials;
  for (int i = 0; i < kClients; ++i) {
    // The async policy gives each dial its own thread, so the handshakes overlap. A future from
    // std::async blocks in its destructor, so an early return from a failed ASSERT still waits for
    // dials that use this fixture.
    dials.push_back(std::async(std::launch::async, [&] { return Connect(GetParam()); }));
  }
  std::vector<std::unique_ptr<Client>> clients;
  std::set<std::string> addresses;
  for (auto& dial : dials) {
    auto client = dial.get();
    ASSERT_TRUE(client) << client.error().Text();
    const netcfg::Message config = ConfigOf(**client);
    EXPECT_EQ(config.Gateway, "10.77.0.1");
    EXPECT_EQ(config.VPNPrefix, 24);
    EXPECT_EQ(config.MTU, 1280);
    EXPECT_EQ(config.DNSServers, std::vector<std::string>{"10.77.0.1"});
    addresses.insert(config.VPNIP);
    clients.push_back(std::move(*client));
  }
  // The set drops duplicates, so two clients sharing an address would leave fewer than 6 entries.
  ASSERT_EQ(addresses.size(), size_t{kClients});
  EXPECT_EQ(node_->Sessions(), kClients);
  EXPECT_EQ(node_->Authenticating(), 0);

  // Each client's packet reaches the device; the device's answer reaches that client.
  for (auto& client : clients) {
    const IPAddr addr = IPAddr::Parse(ConfigOf(*client).VPNIP).value();
    // An Error converts to true when it holds a failure, so ASSERT_FALSE here demands that the
    // send succeeded.
    ASSERT_FALSE(client->session->SendData(Background(), UDPv4(addr, 4000, kOutside, 53, "q")));
  }
  ASSERT_TRUE(device_->WaitWritten(kClients));
  std::set<std::string> sources;
  // The clients' packets may reach the device in any order, so the sources are compared as a set.
  for (const Bytes& packet : device_->Written()) {
    sources.insert(testutil::ParseUDPv4(packet).value().src.String());
  }
  EXPECT_EQ(sources, addresses);
  for (auto& client : clients) {
    const IPAddr addr = IPAddr::Parse(ConfigOf(*client).VPNIP).value();
    // The payload names the address it is meant for, so an answer delivered to the wrong client
    // shows up in the comparison below.
    device_->Inject(UDPv4(kOutside, 53, addr, 4000, "answer for " + addr.String()));
  }
  for (auto& client : clients) {
    ASSERT_TRUE(client->data.WaitData(1));
    const auto got = testutil::ParseUDPv4(client->data.Received()[0]);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "answer for " + ConfigOf(*client).VPNIP);
  }
}

TEST_P(NodeSessionTest, DataFromAnotherSourceIsDropped) {
  ASSERT_NO_FATAL_FAILURE(StartNode());
  session::Config cfg = ClientConfig();
  cfg.ForceStreamData = true;  // in order with what follows
  auto client = connect(cfg);
  ASSERT_TRUE(client);
  const IPAddr own = IPAddr::Parse(ConfigOf(*client).VPNIP).value();
  // One spoofed source is a neighbour inside the tunnel network (.3 when the client holds .2), the
  // other lies outside it; both must be dropped.
  const IPAddr other = IPAddr::V4(own.V4Bits() + 1);
  ASSERT_FALSE(client->session->SendData(Background(), UDPv4(other, 1, kOutside, 53, "spoof")));
  ASSERT_FALSE(client->session->SendData(Background(), UDPv4(kOutside, 1, kOutside, 53, "spoof")));
  ASSERT_FALSE(client->session->SendData(Background(), UDPv4(own, 1, kOutside, 53, "real")));
  // The genuine packet went last on the same ordered stream, so once it is written the node has
  // dealt with both spoofed ones. A count of 1 then means they were dropped, not merely late.
  ASSERT_TRUE(device_->WaitWritten(1));
  const auto written = device_->Written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(testutil::ParseUDPv4(written[0]).value().data, "real");
  // Spoofing does not end the session.
  EXPECT_TRUE(client->loop->Running());
}

TEST_P(NodeSessionTest, RefusedAuthenticationGetsAuthFailThenTheSessionCloses) {
  ASSERT_NO_FATAL_FAILURE(StartNode());
  const Bytes other_issuer = keys::GenerateEd25519Key().value();
  const Bytes other_device = keys::GenerateEd25519Key().value();
  struct Case {
    const char* name;
    std::string ticket;
    const Bytes* key;
  };
  // Each case breaks one thing. The expired ticket has nbf 60 s and exp 30 s in the past, so it
  // was valid once; the wrong-key case pairs a good ticket with an AUTH signed by a key other than
  // the one in its device_pub.
  const Case cases[] = {
      {"forged ticket", Ticket(600s, &other_issuer), nullptr},
      {"expired ticket", Ticket(-30s), nullptr},
      {"wrong device key", Ticket(), &other_device},
      {"ticket for another node", Ticket(600s, nullptr, R"(,"node_scope":["node-2"])"), nullptr},
  };
  for (const Case& c : cases) {
    auto client = Handshake(GetParam());
    ASSERT_TRUE(client) << c.name << ": " << client.error().Text();
    const Error verdict = Authenticate(**client, c.ticket, c.key);
    EXPECT_TRUE(Is(verdict, session::kAuthFailed)) << c.name << ": " << verdict.Text();
    // No read loop is started here, so the AUTH_FAIL must already have been recorded by the time
    // Authenticate returns.
    EXPECT_EQ((*client)->control.Count(MessageType::kAuthFail), 1u) << c.name;
    EXPECT_EQ((*client)->control.Count(MessageType::kTypeConfig), 0u) << c.name;
  }
  expectNoSessionsLeft();
  // A ticket scoped to this node is accepted.
  auto client = Handshake(GetParam());
  ASSERT_TRUE(client);
  EXPECT_FALSE(Authenticate(**client, Ticket(600s, nullptr, R"(,"node_scope":["node-1"])")));
}

TEST_P(NodeSessionTest, ClientSendingWhatOnlyANodeSendsOrDataBeforeAuthIsClosed) {
  ASSERT_NO_FATAL_FAILURE(StartNode());
  struct Case {
    const char* name;
    MessageType type;
    Bytes payload;
  };
  const Case cases[] = {
      {"AUTH_OK", MessageType::kAuthOK, {}},
      {"AUTH_FAIL", MessageType::kAuthFail, {}},
      {"TYPECONFIG", MessageType::kTypeConfig, session::testing::Text("{}")},
  };
  for (const Case& c : cases) {
    auto client = Handshake(GetParam());
    ASSERT_TRUE(client) << c.name;
    ASSERT_FALSE((*client)->session->SendControl(Background(), c.type, c.payload)) << c.name;
    (*client)->StartLoop();
    expectClosedByNode(**client);
    EXPECT_EQ((*client)->control.Count(MessageType::kAuthOK), 0u) << c.name;
  }
  // A client that takes itself for established sends DATA before the node's verdict.
  auto client = Handshake(GetParam());
  ASSERT_TRUE(client);
  // Moves just the client's own state forward; the node still waits for AUTH, so the DATA below
  // arrives too early for it.
  ASSERT_FALSE((*client)->session->MarkEstablished());
  // The lowest client address, still free on this node because nobody has authenticated, so the
  // source is one the pool could really hand out.
  const IPAddr first = IPAddr::V4(10, 77, 0, 2);
  ASSERT_FALSE((*client)->session->SendData(Background(), UDPv4(first, 1, kOutside, 53, "early")));
  (*client)->StartLoop();
  expectClosedByNode(**client);
  EXPECT_TRUE(device_->Written().empty());
  expectNoSessionsLeft();
}

TEST_P(NodeSessionTest, ASecondAuthIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartNode());
  auto client = Handshake(GetParam());
  ASSERT_TRUE(client);
  // The payload is bound to this session's transcript and valid, so sending it twice makes the
  // repetition the sole reason for the CLOSE.
  auto payload =
      ticket::EncodeAuthPayload(Ticket(), (*client)->session->Transcript(), device_key_).value();
  ASSERT_FALSE((*client)->session->SendAuth(Background(), payload));
  ASSERT_FALSE((*client)->session->SendAuth(Background(), payload));
  (*client)->StartLoop();
  expectClosedByNode(**client);
}

TEST_P(NodeSessionTest, PoolExhaustionRefusesUntilAnAddressIsFree) {
  // Of the four addresses .0 is the network, .1 the gateway and .3 the broadcast address, which
  // leaves .2.
  settings_.TunnelNetwork = IPPrefix::Parse("10.77.0.0/30").value();  // one client address
  ASSERT_NO_FATAL_FAILURE(StartNode());
  auto first = connect();
  ASSERT_TRUE(first);
  EXPECT_EQ(ConfigOf(*first).VPNIP, "10.77.0.2");

  auto second = Handshake(GetParam());
  ASSERT_TRUE(second);
  // The ticket is good; the refusal comes from the empty pool, after a handshake that succeeded.
  EXPECT_TRUE(Is(Authenticate(**second, Ticket()), session::kAuthFailed));

  // Destroying the Client stops its loop and closes the session. The refused second client is
  // still in scope, but must neither count as a session nor hold the address.
  first.reset();  // the client goes away
  EXPECT_TRUE(Eventually([&] { return node_->Sessions() == 0; }));
  auto third = connect();
  ASSERT_TRUE(third);
  EXPECT_EQ(ConfigOf(*third).VPNIP, "10.77.0.2");
}

TEST_P(NodeSessionTest, AuthenticationMustFinishInTime) {
  settings_.AuthTimeout = 300ms;
  ASSERT_NO_FATAL_FAILURE(StartNode());
  auto client = Handshake(GetParam());
  ASSERT_TRUE(client);
  (*client)->StartLoop();  // and never authenticates
  expectClosedByNode(**client);
  // The timeout must also give back the authenticating slot, or silent clients would use up
  // MaxAuthenticating.
  expectNoSessionsLeft();
}

// A source's share of unauthenticated sessions is all it gets: its next connection is
// closed at once, until one of them is through.
TEST_P(NodeSessionTest, ConnectionsOverTheirSourcesShareAreClosedAtOnce) {
  settings_.MaxAuthenticatingPerSource = 1;
  ASSERT_NO_FATAL_FAILURE(StartNode());
  auto waiting = Handshake(GetParam());
  ASSERT_TRUE(waiting);
  ASSERT_EQ(node_->Authenticating(), 1);
  auto refused = Handshake(GetParam());
  EXPECT_FALSE(refused);
  ASSERT_FALSE(Authenticate(**waiting, Ticket()));
  EXPECT_TRUE(Eventually([&] { return node_->Authenticating() == 0; }));
  EXPECT_TRUE(Connect(GetParam()));
}

// With every place taken, a newcomer is served and the oldest unauthenticated session
// makes room: clients that never authenticate cannot keep others out.
TEST_P(NodeSessionTest, AFullTableEvictsItsOldestUnauthenticatedSession) {
  settings_.MaxAuthenticating = 1;
  ASSERT_NO_FATAL_FAILURE(StartNode());
  auto oldest = Handshake(GetParam());
  ASSERT_TRUE(oldest);
  (*oldest)->StartLoop();
  auto newcomer = Connect(GetParam());
  ASSERT_TRUE(newcomer) << newcomer.error().Text();
  expectClosedByNode(**oldest);
  EXPECT_EQ(node_->Sessions(), 1);
  EXPECT_EQ(node_->Authenticating(), 0);
}

// A client that connects and never sends the session's first message is closed after
// the first message's bound, long before authentication's.
TEST_P(NodeSessionTest, TheFirstMessageMustComeSoon) {
  settings_.FirstMessageTimeout = 200ms;
  ASSERT_NO_FATAL_FAILURE(StartNode());
  auto conn = GetParam().transport()->Dial(Background(), DialConfig());
  ASSERT_TRUE(conn) << conn.error().Text();
  const auto start = std::chrono::steady_clock::now();
  auto [ctx, cancel] = WithTimeout(Background(), settings_.AuthTimeout / 2);
  auto read = (*conn)->Read(ctx);
  cancel();
  ASSERT_FALSE(read);
  EXPECT_FALSE(Is(read.error(), kDeadlineExceeded)) << "still open after half the auth bound";
  EXPECT_LT(std::chrono::steady_clock::now() - start, settings_.AuthTimeout / 2);
  expectNoSessionsLeft();
}

// Sessions that never authenticate cost the log one line per source, however many:
// the first with its reason, the rest counted for the summary.
TEST_P(NodeSessionTest, SessionsEndingUnauthenticatedAreFoldedPerSource) {
  settings_.FirstMessageTimeout = 100ms;
  ASSERT_NO_FATAL_FAILURE(StartNode());
  const brisdal::Time start = brisdal::Time::Now();
  for (int i = 0; i < 5; ++i) {
    auto conn = GetParam().transport()->Dial(Background(), DialConfig());
    ASSERT_TRUE(conn) << conn.error().Text();
    EXPECT_FALSE((*conn)->Read(Background()));  // closed by the node
  }
  expectNoSessionsLeft();
  int unauthenticated = 0, closed = 0;
  std::string first;
  for (const diag::Event& e : diag::Default()->EventRing().Snapshot()) {
    if (e.Time < start) continue;
    if (e.Event == "unauthenticated" && ++unauthenticated == 1) first = e.Message;
    closed += e.Component == "SESSION" && e.Event == "closed";
  }
  EXPECT_EQ(unauthenticated, 1);
  EXPECT_EQ(closed, 0);
  EXPECT_NE(first.find("reason=no first message in time"), std::string::npos) << first;
}

TEST_P(NodeSessionTest, ConnectionsOverTheSessionLimitAreClosedAtOnce) {
  settings_.MaxSessions = 1;
  ASSERT_NO_FATAL_FAILURE(StartNode());
  auto served = connect();
  ASSERT_TRUE(served);
  // Unlike an exhausted pool, which answers AUTH with a refusal, the session limit makes the
  // handshake itself fail.
  EXPECT_FALSE(Handshake(GetParam()));
  served.reset();
  EXPECT_TRUE(Eventually([&] { return node_->Sessions() == 0; }));
  EXPECT_TRUE(Connect(GetParam()));
}

TEST_P(NodeSessionTest, ShutdownSendsCloseToEverySession) {
  ASSERT_NO_FATAL_FAILURE(StartNode());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(connect());
    ASSERT_TRUE(clients.back());
  }
  auto authenticating = Handshake(GetParam());
  ASSERT_TRUE(authenticating);
  (*authenticating)->StartLoop();
  // Answered once the node reads this session: its handshake is over on both sides.
  ASSERT_FALSE((*authenticating)->session->SendPing(Background()));
  ASSERT_TRUE((*authenticating)->control.Wait(MessageType::kPong));
  // The fixture's destructor calls Shutdown again on the same node, so a second call has to be
  // tolerated.
  node_->Shutdown();
  for (auto& client : clients) {
    SCOPED_TRACE("established");
    expectClosedByNode(*client);
  }
  SCOPED_TRACE("authenticating");
  expectClosedByNode(**authenticating);
}

TEST_P(NodeSessionTest, PingIsAnsweredAndRekeysKeepTrafficFlowing) {
  settings_.RekeyPackets = 5;  // the node rekeys every 5 records it sends
  ASSERT_NO_FATAL_FAILURE(StartNode());
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_FALSE(client->session->SendPing(Background()));
  EXPECT_TRUE(client->control.Wait(MessageType::kPong));
  const IPAddr addr = IPAddr::Parse(ConfigOf(*client).VPNIP).value();
  // A rekey completes in the background while traffic goes on: keep sending until the
  // client has moved to a new epoch, every packet arriving on the way.
  int sent = 0;
  // At 5 records per rekey, 20 packets cross the threshold several times, but when a rekey
  // completes depends on timing. The loop therefore goes on until epoch 2, with 500 packets as the
  // limit.
  while (sent < 20 || (client->session->Stats().Epoch < 2 && sent < 500)) {
    device_->Inject(UDPv4(kOutside, 53, addr, 4000, "down"));
    ++sent;
    // Waiting for the running total makes a single lost packet fail the test. It also keeps the
    // fake device's 64-slot queue from filling up, where Inject would drop packets silently.
    ASSERT_TRUE(client->data.WaitData(sent)) << sent;
  }
  EXPECT_GE(client->session->Stats().Epoch, 2u) << "after " << sent << " packets";
}

// A node configured to rekey on every record it sends, with traffic both ways: the
// session lives on (its rekeys keep the floor apart) and packets keep arriving.
TEST_P(NodeSessionTest, ANodeThatRekeysOnEveryRecordKeepsItsSessionsUnderLoad) {
  settings_.RekeyPackets = 1;
  ASSERT_NO_FATAL_FAILURE(StartNode());
  auto client = connect();
  ASSERT_TRUE(client);
  const IPAddr addr = IPAddr::Parse(ConfigOf(*client).VPNIP).value();
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  auto up = std::async(std::launch::async, [&] {
    while (std::chrono::steady_clock::now() < until) {
      const Bytes packet = UDPv4(addr, 4000, kOutside, 53, "up");
      if (Error err = client->session->SendData(Background(), packet)) return err;
    }
    return Error();
  });
  while (std::chrono::steady_clock::now() < until) {
    device_->Inject(UDPv4(kOutside, 53, addr, 4000, "down"));
  }
  const Error up_err = up.get();
  EXPECT_FALSE(up_err) << up_err.Text();
  EXPECT_TRUE(client->loop->Running()) << client->loop->WaitEnd(0ms).value_or(Error()).Text();
  EXPECT_GE(client->session->Stats().Epoch, 2u);
  const size_t received = client->data.Received().size();
  device_->Inject(UDPv4(kOutside, 53, addr, 4000, "still through"));
  EXPECT_TRUE(client->data.WaitData(received + 1));
}

// The carrier's name becomes the test's suffix, so it must be unique and made of characters that
// GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(Carriers, NodeSessionTest, ::testing::ValuesIn(kCarriers),
                         [](const auto& info) { return std::string(info.param.name); });

// The switches for negative tests of clients.
class MisbehaviourTest : public ::testing::Test, public NodeFixture {
 protected:
  // Depends on the order of kCarriers, whose first entry is TLS.
  const Carrier& tls() const { return kCarriers[0]; }
};

TEST_F(MisbehaviourTest, FailAuthRefusesAValidTicket) {
  settings_.Misbehave.FailAuth = true;
  ASSERT_NO_FATAL_FAILURE(StartNode());
  auto client = Handshake(tls());
  ASSERT_TRUE(client);
  // Other tests authenticate with the same kind of ticket, so this refusal is down to the switch.
  EXPECT_TRUE(Is(Authenticate(**client, Ticket()), session::kAuthFailed));
}

TEST_F(MisbehaviourTest, WithholdTypeConfigAcceptsButSendsNoConfiguration) {
  settings_.Misbehave.WithholdTypeConfig = true;
  ASSERT_NO_FATAL_FAILURE(StartNode());
  // Connect succeeds here because it does not wait for a TYPECONFIG; ConfigOf is the helper that
  // does.
  auto client = Connect(tls());
  ASSERT_TRUE(client) << client.error().Text();
  // The PONG comes after anything the node sent before it on the stream.
  ASSERT_FALSE((*client)->session->SendPing(Background()));
  ASSERT_TRUE((*client)->control.Wait(MessageType::kPong));
  EXPECT_EQ((*client)->control.Count(MessageType::kTypeConfig), 0u);
}

TEST_F(MisbehaviourTest, CloseAfterRecordsSendsCloseAfterForwardingThem) {
  settings_.Misbehave.CloseAfterRecords = 3;
  ASSERT_NO_FATAL_FAILURE(StartNode());
  auto client = Connect(tls());
  ASSERT_TRUE(client) << client.error().Text();
  const IPAddr addr = IPAddr::Parse(ConfigOf(**client).VPNIP).value();
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE((*client)->session->SendData(Background(), UDPv4(addr, 1, kOutside, 53, "d")));
  }
  const auto ended = (*client)->WaitEnd();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(Is(*ended, session::kSessionClosed)) << ended->Text();
  EXPECT_EQ(device_->Written().size(), 3u);
}

// A node that drops every datagram still answers on its CONNECT stream: DATA sent as
// datagrams never reaches its device, a stream PING is still answered. Over TLS, which
// has no datagrams, the switch changes nothing.
TEST_F(MisbehaviourTest, DropDatagramsLosesOnlyDatagrams) {
  struct Case {
    const Carrier& carrier;
    size_t want_forwarded;
  };
  for (const Case& c : {Case{kCarriers[1], 0}, Case{kCarriers[0], 3}}) {
    NodeFixture fixture;
    fixture.settings_.Misbehave.DropDatagrams = true;
    ASSERT_NO_FATAL_FAILURE(fixture.StartNode());
    auto client = fixture.Connect(c.carrier);
    ASSERT_TRUE(client) << c.carrier.name << ": " << client.error().Text();
    const IPAddr addr = IPAddr::Parse(ConfigOf(**client).VPNIP).value();
    for (int i = 0; i < 3; ++i) {
      ASSERT_FALSE((*client)->session->SendData(Background(), UDPv4(addr, 1, kOutside, 53, "d")));
    }
    ASSERT_FALSE((*client)->session->SendPing(Background()));
    ASSERT_TRUE((*client)->control.Wait(MessageType::kPong)) << c.carrier.name;
    if (c.want_forwarded > 0) {
      ASSERT_TRUE(fixture.device_->WaitWritten(c.want_forwarded));
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fixture.device_->Written().size(), c.want_forwarded) << c.carrier.name;
    EXPECT_TRUE((*client)->loop->Running()) << c.carrier.name;
  }
}

}  // namespace
}  // namespace brisdal::node::testing
