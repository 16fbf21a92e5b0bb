#include "core/transport/tls/transport.h"

#include <gnutls/gnutls.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "core/transport/fd_wait.h"
#include "core/transport/native_socket.h"
#include "core/transport/pin.h"
#include "core/transport/test_ca.h"
#include "core/transport/tls/tls_conn.h"

namespace brisdal::transport::tlsstream {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

int64_t portOf(const NetAddr& addr) {
  return std::stoll(addr.Address.substr(addr.Address.rfind(':') + 1));
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Waits at most 5 s for s to be ready for what.
void awaitReady(const OwnedSocket& s, WaitFor what) {
  auto wake = WakeFd::Open();
  ASSERT_TRUE(wake);
  EXPECT_EQ(WaitFd(s.Get(), what, *wake, Context::Clock::now() + 5s), WaitResult::kReady);
}

// A TCP listener of the test's own on loopback, which nobody accepts on.
OwnedSocket loopbackListener() {
  auto s = ListenTCP(ParseListenAddress("127.0.0.1:0", SocketKind::kStream).value());
  EXPECT_TRUE(s) << s.error().Text();
  return s ? std::move(*s) : OwnedSocket();
}

// A node listening on loopback with a certificate for node.test and 127.0.0.1; an
// accept loop collects the connections whose handshake succeeded.
class TLSTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The leaf covers a name and an address, so a dial can be verified by either.
    leaf_ = ca_.Issue({"node.test"}, {"127.0.0.1"});
    listen(ca_.ServerConfigFor(leaf_));
  }

  void TearDown() override {
    (void)listener_->Close();
    // The Close above makes the pending Accept fail, which ends the loop; joining first would wait
    // forever.
    accept_loop_.join();
  }

  // A listener with other limits in place of the first one.
  void Relisten(ListenLimits limits) {
    // The old thread must be joined before listen assigns a new one, since assigning over a
    // joinable std::thread terminates the program. Once it is gone, accepted_ can be cleared
    // without the lock.
    TearDown();
    accepted_.clear();
    listen(ListenConfig{ca_.ServerConfigFor(leaf_), limits});
  }

  // Takes either a plain ServerConfig or a ListenConfig that adds limits.
  void listen(const std::any& config) {
    auto listener = transport_.Listen(Background(), "127.0.0.1:0", config);
    ASSERT_TRUE(listener) << listener.error().Text();
    listener_ = std::move(*listener);
    accept_loop_ = std::thread([this] {
      // The first Accept that fails ends the loop and with it the thread.
      while (auto conn = listener_->Accept(Background())) {
        std::lock_guard<std::mutex> lock(mu_);
        accepted_.push_back(*conn);
        cv_.notify_all();
      }
    });
  }

  DialConfig Config() const {
    DialConfig config;
    config.Endpoint.Host = "127.0.0.1";
    config.Endpoint.Port = portOf(listener_->Addr());
    config.ServerName = "node.test";
    config.RootCAs = ca_.Pool();
    return config;
  }

  // Hands over the oldest queued connection, or null when none arrives within 10s. A dial may
  // return before the accept loop has queued the server's end, so tests have to wait here and not
  // look at accepted_ directly.
  std::shared_ptr<TLSConn> Accepted() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return !accepted_.empty(); });
    if (accepted_.empty()) return nullptr;
    auto conn = std::dynamic_pointer_cast<TLSConn>(accepted_.front());
    accepted_.pop_front();
    return conn;
  }

  testing::TestCA ca_;
  testing::TestCert leaf_;
  Transport transport_;
  std::unique_ptr<Listener> listener_;
  std::thread accept_loop_;
  // Guards accepted_, which the accept loop fills and the test empties; cv_ signals each arrival.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Conn>> accepted_;
};

TEST_F(TLSTransportTest, MessagesBothWays) {
  auto client = transport_.Dial(Background(), Config());
  ASSERT_TRUE(client) << client.error().Text();
  auto server = Accepted();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ((*client)->Profile(), "tls-tcp-443");
  EXPECT_EQ((*client)->RemoteAddr().Address, listener_->Addr().Address);
  EXPECT_EQ(server->RemoteAddr().Address, (*client)->LocalAddr().Address);

  // At 65536 bytes this message cannot fit one TLS record, which holds at most 16384, so the
  // reader has to put it together from several. The short messages around it show that the framing
  // stays in step.
  const Bytes big(kMaxMessageSize, 0xab);
  for (const Bytes& m : {text("x"), big, text("hello")}) {
    ASSERT_FALSE((*client)->Write(Background(), m));
    auto got = server->Read(Background());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, m);
  }
  ASSERT_FALSE(server->Write(Background(), text("back")));
  EXPECT_EQ(*(*client)->Read(Background()), text("back"));
}

// A call waiting for its turn behind a blocked one ends with its own ctx.
TEST_F(TLSTransportTest, WaitingForTheTurnHonoursTheContext) {
  auto client = transport_.Dial(Background(), Config());
  ASSERT_TRUE(client) << client.error().Text();
  auto server = Accepted();
  ASSERT_NE(server, nullptr);
  // A reader that blocks (the server writes nothing), and a writer that blocks (the
  // server reads nothing and the buffers fill up).
  auto blocked_read =
      std::async(std::launch::async, [&] { return (*client)->Read(Background()); });
  // Writes succeed until the buffers are full, then one blocks and keeps the writers' turn.
  // Closing both ends at the end of the test makes the blocked calls fail, so that their futures
  // can be collected.
  auto blocked_write = std::async(std::launch::async, [&] {
    const Bytes big(kMaxMessageSize, 1);
    for (;;) {
      if (Error err = (*client)->Write(Background(), big)) return err;
    }
  });
  // Time for the reader to block and for the writer to fill the buffers.
  std::this_thread::sleep_for(500ms);
  const std::function<Error(const Context&)> calls[] = {
      [&](const Context& ctx) {
        auto got = (*client)->Read(ctx);
        return got ? Error() : got.error();
      },
      [&](const Context& ctx) { return (*client)->Write(ctx, text("x")); },
  };
  for (const auto& call : calls) {
    // The turn stays taken throughout, so the call can end only by its own 100ms; the 5s below are
    // slack for a slow machine.
    auto [ctx, cancel] = WithTimeout(Background(), 100ms);
    auto waiting = std::async(std::launch::async, [&, ctx = ctx] { return call(ctx); });
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(Is(waiting.get(), kDeadlineExceeded));
    cancel();
  }
  (void)server->Close();
  (void)(*client)->Close();
  (void)blocked_read.get();
  (void)blocked_write.get();
}

TEST_F(TLSTransportTest, ConcurrentWritersNeverInterleave) {
  auto client = transport_.Dial(Background(), Config());
  ASSERT_TRUE(client);
  auto server = Accepted();
  ASSERT_NE(server, nullptr);
  constexpr int kWriters = 4, kEach = 50;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // Length and content both depend on the writer: number 2 sends 1000 + 997 * 2 = 2994 bytes
        // of value 2. Frames mixed on the wire would give a wrong length or a foreign byte.
        EXPECT_FALSE((*client)->Write(Background(), Bytes(1000 + 997 * w, uint8_t(w))));
      }
    });
  }
  for (int i = 0; i < kWriters * kEach; ++i) {
    auto got = server->Read(Background());
    ASSERT_TRUE(got) << got.error().Text();
    // The writers' messages may arrive in any order, so the first byte tells whose this is and the
    // rest is checked against it.
    const uint8_t w = (*got)[0];
    EXPECT_EQ(*got, Bytes(1000 + 997 * w, w));
  }
  for (auto& t : writers) t.join();
}

TEST_F(TLSTransportTest, InvalidMessagesSendNothing) {
  auto client = transport_.Dial(Background(), Config());
  ASSERT_TRUE(client);
  auto server = Accepted();
  // The limits are 1 and 65536 bytes, and both refusals must come before a byte is sent: a
  // leftover header would spoil the server's reading of "after".
  EXPECT_EQ((*client)->Write(Background(), Bytes()).Text(), "invalid frame length 0");
  EXPECT_EQ((*client)->Write(Background(), Bytes(kMaxMessageSize + 1)).Text(),
            "invalid frame length 65537");
  ASSERT_FALSE((*client)->Write(Background(), text("after")));
  EXPECT_EQ(*server->Read(Background()), text("after"));
}

// The peer's frame arrives in two parts; a Read cut short between them, by a deadline
// or a cancelled context, loses nothing, at every offset.
TEST_F(TLSTransportTest, ReadCutShortInsideFrameLosesNothing) {
  auto client = transport_.Dial(Background(), Config());
  ASSERT_TRUE(client);
  auto server = Accepted();
  ASSERT_NE(server, nullptr);
  // Four bytes of length and seven of text make 11, so the cuts run from 1 to 10: up to 3 they
  // fall inside the length, at 4 right after it, and beyond that inside the text.
  const Bytes frame = *EncodeFrame(text("partial"));
  for (size_t cut = 1; cut < frame.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Goes straight to the GnuTLS session, because Write sends whole frames and could not stop at
    // the cut.
    ASSERT_EQ(gnutls_record_send(server->TLSSession(), frame.data(), cut), ssize_t(cut));
    // Even cuts end the Read through its context and odd ones through the connection's deadline,
    // and each way has its own error.
    if (cut % 2 == 0) {
      auto [ctx, cancel] = WithTimeout(Background(), 20ms);
      EXPECT_TRUE(Is((*client)->Read(ctx).error(), kDeadlineExceeded));
      cancel();
    } else {
      ASSERT_FALSE((*client)->SetReadDeadline(Context::Clock::now()));
      EXPECT_TRUE(Is((*client)->Read(Background()).error(), kTimeout));
      // Lifts the deadline so that the reads below can wait for their messages.
      ASSERT_FALSE((*client)->SetReadDeadline(std::nullopt));
    }
    ASSERT_EQ(gnutls_record_send(server->TLSSession(), frame.data() + cut, frame.size() - cut),
              ssize_t(frame.size() - cut));
    ASSERT_FALSE(server->Write(Background(), text("next")));
    // The interrupted Read must have kept the first part. The second message then shows that the
    // next frame starts in the right place.
    EXPECT_EQ(*(*client)->Read(Background()), text("partial"));
    EXPECT_EQ(*(*client)->Read(Background()), text("next"));
  }
}

TEST_F(TLSTransportTest, DeadlineWakesBlockedReadAndAppliesOnce) {
  auto client = transport_.Dial(Background(), Config());
  ASSERT_TRUE(client);
  auto server = Accepted();
  ASSERT_NE(server, nullptr);
  // Sets the deadline from another thread while Read is blocked: the new deadline has to wake a
  // call already waiting, not just apply to later ones.
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    (void)(*client)->SetReadDeadline(Context::Clock::now());
  });
  EXPECT_TRUE(Is((*client)->Read(Background()).error(), kTimeout));
  stopper.join();
  // The expired deadline has to go before the next reads, which must end by their own context or
  // by a message.
  ASSERT_FALSE((*client)->SetReadDeadline(std::nullopt));

  // A ctx deadline ends one Read; the next one without it waits for the message.
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  EXPECT_TRUE(Is((*client)->Read(ctx).error(), kDeadlineExceeded));
  cancel();
  std::thread writer([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(server->Write(Background(), text("late")));
  });
  EXPECT_EQ(*(*client)->Read(Background()), text("late"));
  writer.join();
}

TEST_F(TLSTransportTest, CloseEndsReadsOnBothSides) {
  auto client = transport_.Dial(Background(), Config());
  ASSERT_TRUE(client);
  auto server = Accepted();
  ASSERT_NE(server, nullptr);
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE((*client)->Close());
  });
  // Closing from another thread wakes the local reader, which reports the closed connection.
  EXPECT_TRUE(Is((*client)->Read(Background()).error(), kConnClosed));
  closer.join();
  // A second Close is no error, later writes report the closed connection, and the peer sees an
  // orderly end of stream.
  EXPECT_FALSE((*client)->Close());
  EXPECT_TRUE(Is((*client)->Write(Background(), text("x")), kConnClosed));
  EXPECT_TRUE(Is(server->Read(Background()).error(), kEOF));
}

// A TCP connection to the listener that never starts its handshake.
OwnedSocket silentClient(const NetAddr& addr) {
  const SocketAddress to = ParseListenAddress(addr.Address, SocketKind::kStream).value();
  OwnedSocket s = OpenSocket(to.Family(), SocketKind::kStream).value();
  EXPECT_FALSE(StartConnect(s.Get(), to));
  awaitReady(s, WaitFor::kWrite);
  EXPECT_FALSE(ConnectError(s.Get()));
  return s;
}

// Silent clients that came first hold nobody up: a real client's dial completes
// long before their handshakes would time out.
TEST_F(TLSTransportTest, SilentClientsDoNotHoldOthersUp) {
  std::vector<OwnedSocket> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(silentClient(listener_->Addr()));
  auto [ctx, cancel] = WithTimeout(Background(), kServerHandshakeTimeout / 2);
  auto client = transport_.Dial(ctx, Config());
  cancel();
  ASSERT_TRUE(client) << client.error().Text();
  auto server = Accepted();
  ASSERT_NE(server, nullptr);
  ASSERT_FALSE((*client)->Write(Background(), text("through")));
  EXPECT_EQ(*server->Read(Background()), text("through"));
}

// The limits a node sets: a silent client holds the one handshake it may run only
// for the handshake bound; at the connection cap no handshake starts until an
// accepted connection closes.
TEST_F(TLSTransportTest, ListenLimitsBoundWhatClientsHold) {
  Relisten({.MaxHandshaking = 1, .MaxConnections = 2, .HandshakeTimeout = 300ms});
  OwnedSocket silent = silentClient(listener_->Addr());
  std::this_thread::sleep_for(50ms);  // its handshake has the one place
  DialConfig patient = Config();
  patient.Timeout = 5s;
  auto first = transport_.Dial(Background(), patient);
  ASSERT_TRUE(first) << first.error().Text();
  auto first_server = Accepted();
  ASSERT_NE(first_server, nullptr);
  silent.Reset();
  auto second = transport_.Dial(Background(), patient);
  ASSERT_TRUE(second) << second.error().Text();
  auto second_server = Accepted();
  ASSERT_NE(second_server, nullptr);

  DialConfig hasty = Config();
  hasty.Timeout = 300ms;
  auto refused = transport_.Dial(Background(), hasty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "tls handshake: i/o timeout");
  ASSERT_FALSE(second_server->Close());
  auto third = transport_.Dial(Background(), patient);
  ASSERT_TRUE(third) << third.error().Text();
}

// What a listener reported letting go, as "remote: why".
class DroppedLog {
 public:
  DroppedClient Callback() {
    return [this](const std::string& remote, const Error& why) {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(remote + ": " + why.Text());
      cv_.notify_all();
    };
  }
  // Waits up to 5 s for a report containing text.
  bool Wait(const std::string& text) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 5s, [&] {
      for (const auto& line : seen_) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

// A client's handshake over s, with priority when given: its error.
Error clientHandshake(const testing::TestCA& ca, const OwnedSocket& s,
                      const char* priority = nullptr) {
  auto creds = ClientCredentials(ca.Pool().get());
  if (!creds) return creds.error();
  auto session = NewSession(GNUTLS_CLIENT, *creds, "node.test");
  if (!session) return session.error();
  if (priority != nullptr && gnutls_priority_set_direct(session->get(), priority, nullptr) < 0) {
    return Error::New("priority refused");
  }
  return Handshake(Background(), session->get(), s.Get(), Context::Clock::now() + 5s);
}

// The listener closed s: a handshake over it fails at once instead of succeeding.
bool closedByListener(const testing::TestCA& ca, const OwnedSocket& s) {
  const Error err = clientHandshake(ca, s);
  return err && !Is(err, kTimeout);
}

// A source at its share has further handshakes closed at once; a full table makes room
// by ending its oldest handshake, so a real client gets through long before the
// silent one would have timed out. Each is reported.
TEST_F(TLSTransportTest, HandshakesArePerSourceAndTheOldestMakesRoom) {
  DroppedLog dropped;
  Relisten({.MaxHandshaking = 4, .MaxHandshakingPerSource = 1, .OnDropped = dropped.Callback()});
  const OwnedSocket holder = silentClient(listener_->Addr());
  std::this_thread::sleep_for(50ms);  // its handshake has the source's one place
  const OwnedSocket second = silentClient(listener_->Addr());
  EXPECT_TRUE(closedByListener(ca_, second));
  EXPECT_TRUE(dropped.Wait("too many handshakes from this source"));

  Relisten({.MaxHandshaking = 1, .MaxHandshakingPerSource = 4, .OnDropped = dropped.Callback()});
  const OwnedSocket oldest = silentClient(listener_->Addr());
  std::this_thread::sleep_for(50ms);
  auto [ctx, cancel] = WithTimeout(Background(), kServerHandshakeTimeout / 2);
  auto client = transport_.Dial(ctx, Config());
  cancel();
  ASSERT_TRUE(client) << client.error().Text();
  EXPECT_TRUE(closedByListener(ca_, oldest));
  EXPECT_TRUE(dropped.Wait("handshake evicted by a newer client"));
}

// A client that offers only an old version of TLS is told so with an alert, and the
// listener reports the failure.
TEST_F(TLSTransportTest, AFailedHandshakeIsAnsweredWithAnAlertAndReported) {
  DroppedLog dropped;
  Relisten({.OnDropped = dropped.Callback()});
  const OwnedSocket s = silentClient(listener_->Addr());
  const Error err = clientHandshake(ca_, s, "NORMAL:-VERS-ALL:+VERS-TLS1.2");
  EXPECT_THAT(err.Text(), HasSubstr("alert")) << "closed without an alert";
  EXPECT_TRUE(dropped.Wait(": tls handshake: "));
}

// Close ends the handshakes still waiting for their clients instead of waiting for
// them to time out.
TEST_F(TLSTransportTest, CloseEndsHandshakesInProgress) {
  const OwnedSocket silent = silentClient(listener_->Addr());
  // Time for the accept loop to take the client up (were it not, the test would
  // only check less).
  std::this_thread::sleep_for(100ms);
  const auto start = Context::Clock::now();
  EXPECT_FALSE(listener_->Close());
  EXPECT_LT(Context::Clock::now() - start, kServerHandshakeTimeout / 2);
}

TEST_F(TLSTransportTest, PeerSendsInvalidFrameLength) {
  auto client = transport_.Dial(Background(), Config());
  ASSERT_TRUE(client);
  auto server = Accepted();
  ASSERT_NE(server, nullptr);
  // The length is big-endian, so these bytes are 65536 + 1 = 65537, one above the limit. No
  // payload follows: Read has to refuse on the length alone.
  const uint8_t header[] = {0, 1, 0, 1};
  ASSERT_EQ(gnutls_record_send(server->TLSSession(), header, 4), 4);
  EXPECT_EQ((*client)->Read(Background()).error().Text(), "invalid frame length 65537");
}

TEST_F(TLSTransportTest, PinChecks) {
  struct Case {
    const char* name;
    Bytes pin;
    bool ok;
  };
  // A pin may match the leaf or the root, both of which the server presents. An empty pin switches
  // the check off, while a single changed bit or a missing last byte is a mismatch.
  const Bytes leaf_pin = SPKIDigest(leaf_.DER);
  const Bytes root_pin = SPKIDigest(ca_.Root().DER);
  Bytes wrong = leaf_pin;
  wrong[0] ^= 1;
  for (const Case& c : {Case{"leaf", leaf_pin, true}, Case{"root", root_pin, true},
                        Case{"none", Bytes(), true}, Case{"wrong", wrong, false},
                        Case{"short", Bytes(leaf_pin.begin(), leaf_pin.end() - 1), false}}) {
    SCOPED_TRACE(c.name);
    DialConfig config = Config();
    config.PinnedPubKey = c.pin;
    auto conn = transport_.Dial(Background(), config);
    EXPECT_EQ(conn.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(conn.error(), kSPKIPinMismatch);
    }
  }
}

TEST_F(TLSTransportTest, HandshakeRefusals) {
  testing::TestCA other;
  struct Case {
    const char* name;
    std::function<void(DialConfig&)> change;
  };
  // Each change spoils one part of a configuration that otherwise connects, so the refusal comes
  // from that part. A null pool means the system's trust store, which does not hold the test root.
  const Case cases[] = {
      {"wrong server name", [](DialConfig& c) { c.ServerName = "other.test"; }},
      {"unknown root", [&](DialConfig& c) { c.RootCAs = other.Pool(); }},
      {"system trust", [](DialConfig& c) { c.RootCAs = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialConfig config = Config();
    c.change(config);
    auto conn = transport_.Dial(Background(), config);
    ASSERT_FALSE(conn);
    EXPECT_THAT(conn.error().Text(), StartsWith("tls handshake: "));
  }
}

TEST_F(TLSTransportTest, EmptyServerNameVerifiesTheHost) {
  DialConfig config = Config();
  config.ServerName = "";
  EXPECT_TRUE(transport_.Dial(Background(), config));  // 127.0.0.1 is in the certificate
  config.Endpoint.Host = "localhost";                 // not in it
  auto conn = transport_.Dial(Background(), config);
  ASSERT_FALSE(conn);
  // The prefix shows that TCP connected and that the refusal came from the handshake, where the
  // dialled host is checked in place of the empty name.
  EXPECT_THAT(conn.error().Text(), StartsWith("tls handshake: "));
}

TEST_F(TLSTransportTest, ECHPolicies) {
  struct Case {
    const char* policy;
    Bytes list;
    Error want;
  };
  // Only "required" turns missing ECH into a failure: without a list the dial has nothing to
  // offer, and with one the handshake ends without ECH negotiated. The other policies connect
  // either way, "preferred" even with a list that leads to nothing.
  for (const Case& c : {Case{"", {}, Error()}, Case{"preferred", {1, 2}, Error()},
                        Case{"off", {}, Error()},
                        Case{"required", {}, kECHConfigListNotProvided},
                        Case{"required", {1, 2}, kECHRequiredNotNegotiated}}) {
    SCOPED_TRACE(c.policy);
    DialConfig config = Config();
    config.ECHPolicy = c.policy;
    config.ECHConfigList = c.list;
    auto conn = transport_.Dial(Background(), config);
    if (c.want) {
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error(), c.want);
    } else {
      EXPECT_TRUE(conn) << conn.error().Text();
    }
  }
}

TEST(TLSDialTest, TCPFailures) {
  Transport transport;
  DialConfig config;
  config.Endpoint.Host = "127.0.0.1";
  config.Endpoint.Port = 1;  // nothing listens there
  auto conn = transport.Dial(Background(), config);
  ASSERT_FALSE(conn);
  // The system's words for it ("connection refused" on Linux).
  EXPECT_THAT(conn.error().Text(), StartsWith("tcp dial: dial tcp 127.0.0.1:1: connect: "));
  EXPECT_THAT(conn.error().Text(), HasSubstr("refused"));

  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  EXPECT_TRUE(Is(transport.Dial(ctx, config).error(), kCanceled));
}

// A server that accepts the TCP connection and never answers the handshake holds
// the dial no longer than its timeout.
TEST(TLSDialTest, SilentServerRunsIntoTheHandshakeBound) {
  const OwnedSocket server = loopbackListener();
  Transport transport;
  DialConfig config;
  config.Endpoint.Host = "127.0.0.1";
  config.Endpoint.Port = LocalAddress(server.Get()).Port();
  config.Timeout = 200ms;
  auto conn = transport.Dial(Background(), config);  // the kernel completes the connect
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Text(), "tls handshake: i/o timeout");
  EXPECT_TRUE(Is(conn.error(), kTimeout));
}

TEST(TLSDialTest, JoinHostPort) {
  // An IPv6 address needs brackets, or its own colons would run into the one before the port.
  EXPECT_EQ(JoinHostPort("2001:db8::1", 443), "[2001:db8::1]:443");
  EXPECT_EQ(JoinHostPort("node.example", 443), "node.example:443");
  EXPECT_EQ(JoinHostPort("192.0.2.10", 443), "192.0.2.10:443");
}

// A server that speaks TLS 1.2 only: the client, which offers TLS 1.3 only, is refused
// in the handshake.
TEST(TLSDialTest, TLS12OnlyServerIsRefused) {
  testing::TestCA ca;
  const auto leaf = ca.Issue({"node.test"}, {});
  auto creds = ServerCredentials(ca.ServerConfigFor(leaf));
  ASSERT_TRUE(creds);
  const OwnedSocket listener = loopbackListener();
  std::thread server([&] {
    awaitReady(listener, WaitFor::kRead);
    const OwnedSocket s = AcceptSocket(listener.Get()).value();
    gnutls_session_t session;
    gnutls_init(&session, GNUTLS_SERVER);
    gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.2", nullptr);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, creds->get());
    EXPECT_TRUE(Handshake(Background(), session, s.Get(), Context::Clock::now() + 5s));
    gnutls_deinit(session);
  });
  Transport transport;
  DialConfig config;
  config.Endpoint.Host = "127.0.0.1";
  config.Endpoint.Port = LocalAddress(listener.Get()).Port();
  config.ServerName = "node.test";
  config.RootCAs = ca.Pool();
  auto conn = transport.Dial(Background(), config);
  ASSERT_FALSE(conn);
  EXPECT_THAT(conn.error().Text(), StartsWith("tls handshake: "));
  server.join();
}

}  // namespace
}  // namespace brisdal::transport::tlsstream
