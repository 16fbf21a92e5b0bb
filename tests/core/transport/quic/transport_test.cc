#include "core/transport/quic/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/transport/pin.h"
#include "core/transport/quic/connection.h"
#include "core/transport/quic/datagram_error.h"
#include "core/transport/quic/quic_conn.h"
#include "core/transport/registry.h"
#include "core/transport/test_ca.h"
#include "core/transport/tls/transport.h"

namespace brisdal::transport::quic {
namespace {

using ::testing::StartsWith;
using namespace std::chrono_literals;

// Takes what follows the last colon, so colons inside an IPv6 host do no harm: "[::1]:4433" gives
// 4433. Text that isn't a number there makes stoll throw.
int64_t portOf(const NetAddr& addr) {
  return std::stoll(addr.Address.substr(addr.Address.rfind(':') + 1));
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A node on loopback answering CONNECT as options say.
class QuicTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { leaf_ = ca_.Issue({"node.test"}, {"127.0.0.1"}); }
  void TearDown() override {
    // listener_ is null when a test never called Serve or its Listen failed.
    if (listener_) (void)listener_->Close();
  }

  void Serve(ServerOptions options = {}, ListenLimits limits = {}) {
    // Port 0 lets the kernel pick a free port; Config later reads the real one from the listener's
    // address.
    auto listener = transport_.Listen(Background(), "127.0.0.1:0",
                                      ListenConfig{ca_.ServerConfigFor(leaf_), options, limits});
    ASSERT_TRUE(listener) << listener.error().Text();
    listener_ = std::move(*listener);
  }

  // Built anew on every call, so a test can alter its copy without affecting later dials. Needs a
  // listener from Serve.
  DialConfig Config() const {
    DialConfig config;
    config.Endpoint.Host = "127.0.0.1";
    config.Endpoint.Port = portOf(listener_->Addr());
    config.ServerName = "node.test";
    config.RootCAs = ca_.Pool();
    return config;
  }

  // Null if no connection came within 10 s, so a lost one fails the test instead of hanging it;
  // null too if the connection isn't a DatagramConn.
  std::shared_ptr<DatagramConn> Accept() {
    auto [ctx, cancel] = WithTimeout(Background(), 10s);
    auto conn = listener_->Accept(ctx);
    cancel();
    if (!conn) return nullptr;
    return std::dynamic_pointer_cast<DatagramConn>(*conn);
  }

  // A dialled client and its accepted server end.
  std::pair<std::shared_ptr<DatagramConn>, std::shared_ptr<DatagramConn>> Pair() {
    auto client = transport_.Dial(Background(), Config());
    // ASSERT macros need a function returning void, so the failure is recorded by hand. The empty
    // pair then stops the caller at its own check of client and server.
    if (!client) {
      ADD_FAILURE() << client.error().Text();
      return {};
    }
    return {std::dynamic_pointer_cast<DatagramConn>(*client), Accept()};
  }

  testing::TestCA ca_;
  testing::TestCert leaf_;
  Transport transport_;
  // Declared last and so destroyed first, before the transport that made it.
  std::unique_ptr<Listener> listener_;
};

TEST_F(QuicTransportTest, StreamMessagesAndDatagramsBothWays) {
  Serve();
  auto [client, server] = Pair();
  ASSERT_TRUE(client && server);
  EXPECT_EQ(client->Profile(), "quic-udp-443");
  EXPECT_EQ(client->RemoteAddr().Address, listener_->Addr().Address);
  EXPECT_TRUE(client->DatagramsEnabled());
  EXPECT_TRUE(server->DatagramsEnabled());

  // The largest message allowed sits between two short ones: were its framing off by a byte, the
  // "hello" after it would be read wrong.
  const Bytes big(kMaxMessageSize, 0x5a);
  for (const Bytes& m : {text("x"), big, text("hello")}) {
    ASSERT_FALSE(client->Write(Background(), m));
    auto got = server->Read(Background());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, m);
  }
  ASSERT_FALSE(server->Write(Background(), text("back")));
  EXPECT_EQ(*client->Read(Background()), text("back"));

  ASSERT_FALSE(client->WriteDatagram(Background(), text("dgram up")));
  EXPECT_EQ(*server->ReadDatagram(Background()), text("dgram up"));
  ASSERT_FALSE(server->WriteDatagram(Background(), text("dgram down")));
  EXPECT_EQ(*client->ReadDatagram(Background()), text("dgram down"));
}

// A reader that falls behind in a burst keeps more than one send queue's worth of
// datagrams, and never more than the bound in bytes, whatever the peer sends.
TEST_F(QuicTransportTest, DatagramsWaitingForTheReaderAreBoundedInBytes) {
  struct Case {
    size_t count;
    size_t size;
  };
  // 1,100 bytes fit the smallest path every QUIC connection starts on; 7,626 of them
  // reach the bound in bytes before the bound in count.
  for (const Case c : {Case{3 * kDatagramQueue, 1100}, Case{10000, 1100}}) {
    SCOPED_TRACE(c.count);
    Serve();
    auto [client, server] = Pair();
    ASSERT_TRUE(client && server);
    const Bytes datagram(c.size, 0x42);
    for (size_t i = 0; i < c.count; ++i) {
      const Error err = client->WriteDatagram(Background(), datagram);
      ASSERT_FALSE(err) << err.Text();
    }
    // The stream message leaves after every datagram: once it is read, they arrived.
    ASSERT_FALSE(client->Write(Background(), text("end")));
    ASSERT_EQ(*server->Read(Background()), text("end"));
    size_t kept = 0;
    std::vector<Bytes> batch;
    for (;;) {
      auto [ctx, cancel] = WithTimeout(Background(), 200ms);
      const Error err = server->ReadDatagrams(ctx, batch);
      cancel();
      if (err) break;
      kept += batch.size();
    }
    EXPECT_GT(kept, 2 * kDatagramQueue);
    EXPECT_LE(kept * c.size, kIncomingDatagramBytes);
    EXPECT_LE(kept, c.count);
    (void)client->Close();
    (void)server->Close();
    (void)listener_->Close();
    listener_.reset();
  }
}

TEST_F(QuicTransportTest, ConcurrentWritersNeverInterleave) {
  Serve();
  auto [client, server] = Pair();
  ASSERT_TRUE(client && server);
  constexpr int kWriters = 4, kEach = 50;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The init capture copies the shared pointer; before C++20 a lambda can't capture a structured
    // binding by its name.
    writers.emplace_back([client = client, w] {
      for (int i = 0; i < kEach; ++i) {
        // Length and fill byte both follow from the writer: 1000 bytes of 0 for writer 0, 3991
        // bytes of 3 for writer 3.
        EXPECT_FALSE(client->Write(Background(), Bytes(1000 + 997 * w, uint8_t(w))));
      }
    });
  }
  for (int i = 0; i < kWriters * kEach; ++i) {
    auto got = server->Read(Background());
    ASSERT_TRUE(got) << got.error().Text();
    // The first byte tells whose message this should be. Comparing the whole of it then catches a
    // wrong length as well as bytes from another writer.
    const uint8_t w = (*got)[0];
    EXPECT_EQ(*got, Bytes(1000 + 997 * w, w));
  }
  for (auto& t : writers) t.join();
}

TEST_F(QuicTransportTest, DatagramTooLargeReportsWhatFits) {
  Serve();
  auto [client, server] = Pair();
  ASSERT_TRUE(client && server);
  const Error err = client->WriteDatagram(Background(), Bytes(4096, 0x45));
  const auto* too_large = As<DatagramTooLargeError>(err);
  ASSERT_NE(too_large, nullptr) << err.Text();
  const size_t max = too_large->MaxDatagramPayloadSize;
  // The limit depends on the packet size the connection uses at that moment, so a range is checked
  // here and the reported value is used from then on.
  EXPECT_GE(max, 1100u);
  EXPECT_LT(max, 1452u);
  // The prefix takes one byte of it; the rest is the message.
  const Bytes fits(max - 1, 0x45);
  ASSERT_FALSE(client->WriteDatagram(Background(), fits));
  EXPECT_EQ(*server->ReadDatagram(Background()), fits);
  // Path MTU discovery only ever raises what fits while connected.
  const Error later_err = client->WriteDatagram(Background(), Bytes(kMaxMessageSize));
  const auto* later = As<DatagramTooLargeError>(later_err);
  ASSERT_NE(later, nullptr) << later_err.Text();
  EXPECT_GE(later->MaxDatagramPayloadSize, max);
}

TEST_F(QuicTransportTest, InvalidLengths) {
  Serve();
  auto [client, server] = Pair();
  ASSERT_TRUE(client && server);
  // Lengths are checked before the path's limit: 65536 is still valid and gets
  // DatagramTooLargeError in the test above, while 0 and 65537 are refused as invalid.
  EXPECT_EQ(client->WriteDatagram(Background(), Bytes()).Text(), "invalid datagram length 0");
  EXPECT_EQ(client->WriteDatagram(Background(), Bytes(kMaxMessageSize + 1)).Text(),
            "invalid datagram length 65537");
  EXPECT_EQ(client->Write(Background(), Bytes()).Text(), "invalid frame length 0");
}

TEST_F(QuicTransportTest, PeerWithoutDatagramsUsesTheStream) {
  ServerOptions options;
  options.Datagrams = false;
  Serve(options);
  auto [client, server] = Pair();
  ASSERT_TRUE(client && server);
  // Only the server's option was switched off, yet both ends must report datagrams as disabled.
  EXPECT_FALSE(client->DatagramsEnabled());
  EXPECT_FALSE(server->DatagramsEnabled());
  // The word "frame" shows that the call went to the stream's write; with datagrams enabled the
  // same call says "invalid datagram length 0".
  EXPECT_EQ(client->WriteDatagram(Background(), Bytes()).Text(), "invalid frame length 0");
  ASSERT_FALSE(client->WriteDatagram(Background(), text("on the stream")));
  EXPECT_EQ(*server->Read(Background()), text("on the stream"));
}

TEST_F(QuicTransportTest, Connect204IsAccepted) {
  ServerOptions options;
  // A 2xx status other than 200 must open the connection too.
  options.ConnectStatus = 204;
  Serve(options);
  auto conn = transport_.Dial(Background(), Config());
  EXPECT_TRUE(conn) << conn.error().Text();
}

TEST_F(QuicTransportTest, Connect403IsRejected) {
  ServerOptions options;
  options.ConnectStatus = 403;
  Serve(options);
  auto conn = transport_.Dial(Background(), Config());
  // The refusal comes from Dial itself, so a caller never holds a connection the node has turned
  // down.
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Text(), "http3 CONNECT status 403");
}

TEST_F(QuicTransportTest, ALPNOtherThanH3IsRefused) {
  ServerOptions options;
  options.ALPN = "h2";
  Serve(options);
  auto conn = transport_.Dial(Background(), Config());
  ASSERT_FALSE(conn);
  // This has a text of its own, without the "quic dial: " prefix that TrustAndPin expects of
  // failed handshakes.
  EXPECT_EQ(conn.error().Text(), "unexpected ALPN \"\" (want h3)");
}

TEST_F(QuicTransportTest, TrustAndPin) {
  Serve();
  testing::TestCA other;
  Bytes wrong_pin = SPKIDigest(leaf_.DER);
  // Flipping one bit keeps the digest's length, so the pin can only fail on its content.
  wrong_pin[5] ^= 1;
  // change alters a fresh config before the dial and check judges the error. Some of the functions
  // refer to other and wrong_pin, which must outlive the table.
  struct Case {
    const char* name;
    std::function<void(DialConfig&)> change;
    std::function<void(const Error&)> check;
  };
  // Only the prefix is compared, so the test doesn't depend on the wording that follows it.
  const auto handshake = [](const Error& err) {
    EXPECT_THAT(err.Text(), StartsWith("quic dial: "));
  };
  const Case cases[] = {
      {"wrong server name", [](DialConfig& c) { c.ServerName = "other.test"; }, handshake},
      {"unknown root", [&](DialConfig& c) { c.RootCAs = other.Pool(); }, handshake},
      {"pin mismatch", [&](DialConfig& c) { c.PinnedPubKey = wrong_pin; },
       [](const Error& err) { EXPECT_EQ(err, kSPKIPinMismatch); }},
      {"ech required", [](DialConfig& c) { c.ECHPolicy = "required"; },
       [](const Error& err) { EXPECT_EQ(err, kECHConfigListNotProvided); }},
      {"ech required with list",
       [](DialConfig& c) {
         c.ECHPolicy = "required";
         // One byte is enough to get past the check for a missing list. The dial must then still
         // fail, not go on without ECH.
         c.ECHConfigList = {1};
       },
       [](const Error& err) { EXPECT_EQ(err, kECHRequiredNotNegotiated); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialConfig config = Config();
    c.change(config);
    auto conn = transport_.Dial(Background(), config);
    ASSERT_FALSE(conn);
    c.check(conn.error());
  }
  DialConfig pinned = Config();
  // The counterpart of the mismatch case: the same config with the digest unaltered connects, so
  // the flipped bit was what failed there.
  pinned.PinnedPubKey = SPKIDigest(leaf_.DER);
  EXPECT_TRUE(transport_.Dial(Background(), pinned));
}

// Dials keep the credentials of their roots for the next dial: a pool changed in place
// must count as the roots it holds now.
TEST_F(QuicTransportTest, TrustFollowsThePoolsContentNotItsAddress) {
  Serve();
  testing::TestCA other;
  // A copy, so that changing it leaves the pool of ca_ alone. config shares this one object, whose
  // address stays the same through the steps.
  auto pool = std::make_shared<CertPool>(*ca_.Pool());
  DialConfig config = Config();
  config.RootCAs = pool;
  // Credentials kept by address would wrongly let the second step through; a refusal that stuck
  // would fail the third.
  const struct {
    const char* name;
    std::vector<Bytes> roots;
    bool trusted;
  } steps[] = {
      {"the node's root", ca_.Pool()->Certificates, true},
      {"replaced by another root", other.Pool()->Certificates, false},
      {"the node's root again", ca_.Pool()->Certificates, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    pool->Certificates = step.roots;
    auto conn = transport_.Dial(Background(), config);
    EXPECT_EQ(conn.has_value(), step.trusted);
    if (conn) {
      (void)(*conn)->Close();
      // Takes this step's connection off the listener, so a later Accept can't return it in place
      // of its own.
      auto accepted = Accept();
      ASSERT_TRUE(accepted);
      (void)accepted->Close();
    }
  }
}

TEST_F(QuicTransportTest, DeadlinesAndClose) {
  Serve();
  auto [client, server] = Pair();
  ASSERT_TRUE(client && server);
  // Sets the deadline from another thread while Read is most likely waiting already, so it must
  // wake a blocked Read. A passed read deadline gives kTimeout, an expired context
  // kDeadlineExceeded.
  std::thread stopper([client = client] {
    std::this_thread::sleep_for(50ms);
    (void)client->SetReadDeadline(Context::Clock::now());
  });
  EXPECT_TRUE(Is(client->Read(Background()).error(), kTimeout));
  // Joined before the deadline is cleared, so the stopper's call has returned by then and can't
  // set it again.
  stopper.join();
  ASSERT_FALSE(client->SetReadDeadline(std::nullopt));
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  EXPECT_TRUE(Is(client->ReadDatagram(ctx).error(), kDeadlineExceeded));
  cancel();

  // A message that arrives after a cut-short Read is read whole by the next one.
  ASSERT_FALSE(server->Write(Background(), text("after")));
  EXPECT_EQ(*client->Read(Background()), text("after"));

  // A second Close is no error. Afterwards the end that closed reads kConnClosed, while its peer
  // reads kEOF.
  EXPECT_FALSE(client->Close());
  EXPECT_FALSE(client->Close());
  EXPECT_TRUE(Is(client->Read(Background()).error(), kConnClosed));
  EXPECT_TRUE(Is(server->Read(Background()).error(), kEOF));
}

// Once the peer has closed the connection, writes fail with that instead of queueing
// for nobody: the keepalive and the pumps must see the path is gone.
TEST_F(QuicTransportTest, WritesOnAnEndedConnectionFail) {
  Serve();
  auto [client, server] = Pair();
  ASSERT_TRUE(client && server);
  ASSERT_FALSE(server->Close());
  // Waits until the server's close has reached the client; before that, a write could rightly
  // succeed.
  EXPECT_TRUE(Is(client->Read(Background()).error(), kEOF));
  Error err;
  const auto until = Context::Clock::now() + 10s;
  // Keeps the result of the last write and stops at the first error. If 10 s pass without one, err
  // is empty and the check below fails.
  while (!(err = client->Write(Background(), text("anyone?"))) &&
         Context::Clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(Is(err, kEOF)) << err.Text();
  EXPECT_TRUE(Is(client->WriteDatagram(Background(), text("anyone?")), kEOF));
}

// Clients that must prove their address with a Retry still get through; one beyond
// the connection cap does not, until a connection closes.
TEST_F(QuicTransportTest, ListenLimitsAndRetry) {
  // With RetryAbove at 0 even the first client has to go through a Retry, and that client fills
  // the only place.
  Serve({}, {.MaxConnections = 1, .RetryAbove = 0});
  auto [client, server] = Pair();
  ASSERT_TRUE(client && server);
  ASSERT_FALSE(client->Write(Background(), text("through a retry")));
  EXPECT_EQ(*server->Read(Background()), text("through a retry"));

  auto [ctx, cancel] = WithTimeout(Background(), 500ms);
  auto refused = transport_.Dial(ctx, Config());
  cancel();
  ASSERT_FALSE(refused);
  // The dial ends by its own 500 ms: no refusal reaches it that it could report sooner.
  EXPECT_TRUE(Is(refused.error(), kDeadlineExceeded)) << refused.error().Text();

  ASSERT_FALSE(server->Close());
  ASSERT_FALSE(client->Close());
  // Starts as an error so that the loop is entered. The place may not be free the moment Close
  // returns, hence up to 20 tries of at most 1 s.
  Result<std::shared_ptr<Conn>> later = Fail(Error::New("not dialled"));
  for (int attempt = 0; attempt < 20 && !later; ++attempt) {
    auto [wait, stop] = WithTimeout(Background(), 1s);
    later = transport_.Dial(wait, Config());
    stop();
  }
  EXPECT_TRUE(later) << later.error().Text();
}

// Each node end answers and closes at once: what it wrote must still arrive.
TEST_F(QuicTransportTest, ManyClientsAtOnce) {
  Serve();
  constexpr int kClients = 6;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // i is copied, as the loop goes on changing it; the rest is taken by reference, so the threads
    // must be joined before the test ends.
    clients.emplace_back([&, i] {
      auto conn = transport_.Dial(Background(), Config());
      ASSERT_TRUE(conn) << conn.error().Text();
      ASSERT_FALSE((*conn)->Write(Background(), Bytes(10, uint8_t(i))));
      auto echo = (*conn)->Read(Background());
      ASSERT_TRUE(echo) << echo.error().Text();
      EXPECT_EQ(*echo, Bytes(10, uint8_t(i)));
    });
  }
  std::vector<std::thread> echoes;
  for (int i = 0; i < kClients; ++i) {
    // Connections may be accepted in another order than they were dialled. The server end
    // therefore echoes what it reads, and the client checks for its own byte.
    auto server = Accept();
    ASSERT_NE(server, nullptr);
    echoes.emplace_back([server] {
      auto got = server->Read(Background());
      ASSERT_TRUE(got);
      EXPECT_FALSE(server->Write(Background(), *got));
      EXPECT_FALSE(server->Close());
    });
  }
  for (auto& t : clients) t.join();
  for (auto& t : echoes) t.join();
}

// Close sends what was written before it, however much is still queued, and the
// peer reads all of it before kEOF.
TEST_F(QuicTransportTest, CloseFlushesWhatWasWritten) {
  Serve();
  auto [client, server] = Pair();
  ASSERT_TRUE(client && server);
  constexpr int kMessages = 200;
  // 200 messages of 16384 bytes, about 3.3 MB, are written before the client's first Read. The
  // fill byte is the index, so a lost or reordered message shows.
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_FALSE(server->Write(Background(), Bytes(16384, uint8_t(i))));
  }
  ASSERT_FALSE(server->Close());
  for (int i = 0; i < kMessages; ++i) {
    auto got = client->Read(Background());
    ASSERT_TRUE(got) << i << ": " << got.error().Text();
    ASSERT_EQ(*got, Bytes(16384, uint8_t(i)));
  }
  EXPECT_TRUE(Is(client->Read(Background()).error(), kEOF));
}

// A node's last word: one message written and the connection closed at once. The
// client's datagram reader learns of the end first, and Read still returns the message
// before kEOF: a reader of both may rely on the stream to deliver what came before the
// end. Repeated, as the close races the message on every round.
TEST_F(QuicTransportTest, LastMessageBeforeCloseOutlivesTheEnd) {
  Serve();
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    auto [client, server] = Pair();
    ASSERT_TRUE(client && server);
    // launch::async starts the reader now; a deferred one would run only at get(), after the
    // close.
    auto datagram_end = std::async(std::launch::async,
                                   [c = client] { return c->ReadDatagram(Background()); });
    ASSERT_FALSE(server->Write(Background(), text("last word")));
    ASSERT_FALSE(server->Close());
    // Waiting here makes sure the client knows of the end before Read is called, which is the
    // order this test is about.
    const auto ended = datagram_end.get();
    ASSERT_FALSE(ended);
    EXPECT_TRUE(Is(ended.error(), kEOF)) << ended.error().Text();
    auto got = client->Read(Background());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, text("last word"));
    EXPECT_TRUE(Is(client->Read(Background()).error(), kEOF));
    ASSERT_FALSE(client->Close());
  }
}

// Writes until one waits longer than a generous bound; how much went before it.
size_t writeUntilHeldBack(DatagramConn& conn, const Bytes& message, size_t limit) {
  size_t written = 0;
  while (written < limit) {
    // A new context for each message: the 500 ms bound a single write, not the whole run.
    auto [ctx, cancel] = WithTimeout(Background(), 500ms);
    const Error err = conn.Write(ctx, message);
    cancel();
    if (err) {
      EXPECT_TRUE(Is(err, kDeadlineExceeded)) << err.Text();
      // The message that timed out isn't counted and must not reach the reader either:
      // SlowReaderHoldsTheWriterBack reads the counted ones and expects the next to be its single
      // byte.
      break;
    }
    written += message.size();
  }
  return written;
}

// A reader that does not read holds the writer back once the windows are used up;
// nothing piles up without bound on the reader's side. What was written all arrives
// once it reads.
TEST_F(QuicTransportTest, SlowReaderHoldsTheWriterBack) {
  Serve();
  auto [client, server] = Pair();
  ASSERT_TRUE(client && server);
  const Bytes message(65536, 0x6b);
  constexpr size_t kLimit = size_t{128} << 20;
  const size_t written = writeUntilHeldBack(*server, message, kLimit);
  // Half of kLimit, or 1024 messages of 64 KiB, so passing means the writer was held back and
  // didn't just reach the limit.
  EXPECT_LT(written, size_t{64} << 20);
  for (size_t got = 0; got < written; got += message.size()) {
    auto m = client->Read(Background());
    ASSERT_TRUE(m) << m.error().Text();
    ASSERT_EQ(*m, message);
  }
  // The windows opened again as the reader took the messages.
  ASSERT_FALSE(server->Write(Background(), Bytes{1}));
  EXPECT_EQ(*client->Read(Background()), Bytes{1});
}

// A peer that never reads cannot hold Close up for longer than its flush bound.
TEST_F(QuicTransportTest, CloseGivesUpOnAPeerThatDoesNotRead) {
  Serve();
  auto [client, server] = Pair();
  ASSERT_TRUE(client && server);
  const Bytes message(65536, 0x6b);
  // Leaves more queued than the client's windows admit, so Close can't finish its flush while
  // nobody reads.
  const size_t written = writeUntilHeldBack(*server, message, size_t{128} << 20);
  const auto start = Context::Clock::now();
  ASSERT_FALSE(server->Close());
  // The 8 s on top are slack for a slow machine.
  EXPECT_LT(Context::Clock::now() - start, kCloseFlushTimeout + 8s);
  size_t got = 0;
  for (;;) {
    auto m = client->Read(Background());
    if (!m) {
      EXPECT_TRUE(Is(m.error(), kEOF)) << m.error().Text();
      break;
    }
    got += m->size();
  }
  // Strictly less: part of what Write had accepted was dropped, which shows that Close gave up
  // instead of flushing it all.
  EXPECT_LT(got, written);
}

// Nothing answers on UDP: the racing dial falls back to TLS on the same port.
TEST(QuicRacingTest, EndsOnTLSWhenUDPIsSilent) {
  testing::TestCA ca;
  const auto leaf = ca.Issue({"node.test"}, {});
  tlsstream::Transport tls;
  // This listens on TCP only, so QUIC packets to the same port number find no server.
  auto listener = tls.Listen(Background(), "127.0.0.1:0", ca.ServerConfigFor(leaf));
  ASSERT_TRUE(listener);
  // Accept blocks, so it waits on its own thread while the dial runs on this one.
  std::thread accept([&] { (void)(*listener)->Accept(Background()); });
  Registry registry;
  registry.Register(std::make_shared<Transport>());
  registry.Register(std::make_shared<tlsstream::Transport>());
  DialConfig config;
  config.Endpoint.Host = "127.0.0.1";
  config.Endpoint.Port = portOf((*listener)->Addr());
  config.ServerName = "node.test";
  config.RootCAs = ca.Pool();
  // The names pick the registered transports by profile. The 443 in them doesn't set the port; the
  // dial goes to the one in config.Endpoint.
  RacingConfig racing{"quic-udp-443", "tls-tcp-443", 250ms, 2};
  auto [ctx, cancel] = WithTimeout(Background(), 20s);
  auto conn = registry.DialWithRacing(ctx, racing, config);
  cancel();
  ASSERT_TRUE(conn) << conn.error().Text();
  // The profile tells which transport won the race.
  EXPECT_EQ((*conn)->Profile(), "tls-tcp-443");
  accept.join();
  (void)(*conn)->Close();
  (void)(*listener)->Close();
}

}  // namespace
}  // namespace brisdal::transport::quic
