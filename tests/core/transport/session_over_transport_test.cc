// A client and a node session over the real transports on loopback: the handshake,
// the authentication with a signed ticket and the device key, then control messages
// on the stream and DATA on datagrams (QUIC) or on the stream (TLS, QUIC without
// datagrams), both ways, and a rekey with DATA flowing.
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/time.h"
#include "core/auth/ticket/auth_payload.h"
#include "core/auth/ticket/jwt.h"
#include "core/auth/ticket/verify.h"
#include "core/keys/ed25519.h"
#include "core/packet/wire_record.h"
#include "core/session/harness.h"
#include "core/transport/datagram_too_large.h"
#include "core/transport/quic/transport.h"
#include "core/transport/test_ca.h"
#include "core/transport/tls/transport.h"

namespace brisdal::transport {
namespace {

using control::MessageType;
using session::Config;
using session::Session;
using session::testing::Inbox;
using session::testing::Loop;
using session::testing::TestConfig;
using session::testing::Text;
using namespace std::chrono_literals;

struct Carrier {
  const char* name;
  std::function<std::shared_ptr<Transport>()> transport;
  // The listener's configuration for a server presenting config.
  std::function<std::any(const tlsstream::ServerConfig&)> listen;
  bool datagrams;
};

void PrintTo(const Carrier& c, std::ostream* os) { *os << c.name; }

const Carrier kCarriers[] = {
    {"tls", [] { return std::make_shared<tlsstream::Transport>(); },
     [](const tlsstream::ServerConfig& c) { return std::any(c); }, false},
    {"quic", [] { return std::make_shared<quic::Transport>(); },
     [](const tlsstream::ServerConfig& c) { return std::any(quic::ListenConfig{c, {}}); }, true},
    {"quic_without_datagrams", [] { return std::make_shared<quic::Transport>(); },
     [](const tlsstream::ServerConfig& c) {
       quic::ServerOptions options;
       options.Datagrams = false;
       return std::any(quic::ListenConfig{c, options});
     },
     false},
};

// A node listening on loopback for one carrier, the issuer of access tickets, and a
// client session dialled to it; the node session accepts a ticket the issuer signed
// for the device key and then sends its configuration.
class SessionOverTransport : public ::testing::TestWithParam<Carrier> {
 protected:
  void SetUp() override {
    issuer_ = keys::GenerateEd25519Key().value();
    device_ = keys::GenerateEd25519Key().value();
    transport_ = GetParam().transport();
    const auto leaf = ca_.Issue({"node.test"}, {});
    auto listener = transport_->Listen(Background(), "127.0.0.1:0",
                                       GetParam().listen(ca_.ServerConfigFor(leaf)));
    ASSERT_TRUE(listener) << listener.error().Text();
    listener_ = std::move(*listener);
  }

  void TearDown() override {
    client_loop_.reset();
    node_loop_.reset();
    if (client_) (void)client_->Close(Background());
    if (node_) (void)node_->Close(Background());
    if (listener_) (void)listener_->Close();
  }

  DialConfig dialConfig() const {
    DialConfig config;
    config.Endpoint.Host = "127.0.0.1";
    const std::string& addr = listener_->Addr().Address;
    config.Endpoint.Port = std::stoll(addr.substr(addr.rfind(':') + 1));
    config.ServerName = "node.test";
    config.RootCAs = ca_.Pool();
    return config;
  }

  // Dials, accepts, and runs both handshakes; both sessions end in AUTHENTICATING.
  void connect(Config client_cfg, Config node_cfg) {
    std::shared_ptr<Conn> node_conn;
    std::thread accept([&] {
      auto [ctx, cancel] = WithTimeout(Background(), 10s);
      auto conn = listener_->Accept(ctx);
      cancel();
      if (conn) node_conn = *conn;
    });
    auto client_conn = transport_->Dial(Background(), dialConfig());
    accept.join();
    ASSERT_TRUE(client_conn) << client_conn.error().Text();
    ASSERT_NE(node_conn, nullptr);
    if (auto* d = dynamic_cast<DatagramConn*>(client_conn->get())) {
      EXPECT_EQ(d->DatagramsEnabled(), GetParam().datagrams);
      if (d->DatagramsEnabled()) mtu_ = datagramCeiling(*d);
    }
    client_cfg.MTU = node_cfg.MTU = mtu_;
    client_ = Session::New(std::move(client_cfg));
    node_ = Session::New(std::move(node_cfg));
    ASSERT_FALSE(client_->Connect(Background(), *client_conn));
    ASSERT_FALSE(node_->Connect(Background(), node_conn));
    Error node_err;
    std::thread node_handshake([&] { node_err = node_->RunHandshake(Background()); });
    const Error client_err = client_->RunHandshake(Background());
    node_handshake.join();
    ASSERT_FALSE(client_err) << client_err.Text();
    ASSERT_FALSE(node_err) << node_err.Text();
  }

  // What the engine does before it sizes the tunnel: a datagram that cannot fit
  // reports the largest that does (less the one-byte HTTP/3 prefix).
  static int64_t datagramCeiling(DatagramConn& conn) {
    const Error err = conn.WriteDatagram(Background(), Bytes(kMaxMessageSize, 0));
    const auto* too_large = As<DatagramTooLargeError>(err);
    EXPECT_NE(too_large, nullptr) << err.Text();
    return too_large ? static_cast<int64_t>(too_large->MaxDatagramPayloadSize) - 1 : 0;
  }

  std::string ticket() const {
    const auto pub = keys::Ed25519PublicKeyOf(device_);
    return ticket::SignEdDSA(Sprintf(R"({"sub":"user-1","exp":%d,"device_pub":"%s"})",
                                     Time::Now().Unix() + 600, Base64Encode(pub)),
                             issuer_)
        .value();
  }

  // The node's application: verifies AUTH, accepts, sends its configuration.
  void serveNode() {
    node_->OnData(node_inbox_.OnData());
    node_->OnControl([this, node = node_.get()](MessageType type, ByteView payload) -> Error {
      (void)node_control_.OnControl()(type, payload);
      // Everything else a client may send is the session's own business (it refuses
      // what only a node sends); AUTH is answered once, while nothing is decided.
      if (type != MessageType::kAuth) return Error();
      if (node->State() != session::State::kAuthenticating) {
        return Error::New("auth after the verdict");
      }
      auto claims = ticket::VerifyAuth(payload, node->Transcript(),
                                       keys::Ed25519PublicKeyOf(issuer_), Time::Now());
      if (!claims) return node->SendControl(Background(), MessageType::kAuthFail, {});
      if (Error err = node->HandleAuthOK(Background())) return err;
      return node->SendControl(Background(), MessageType::kTypeConfig, Text(R"({"mtu":1280})"));
    });
  }

  // Handshake and authentication; the node's read loop runs in node_loop_ afterwards
  // and the client's in client_loop_.
  void establish(Config client_cfg = TestConfig(true), Config node_cfg = TestConfig(false)) {
    ASSERT_NO_FATAL_FAILURE(connect(std::move(client_cfg), std::move(node_cfg)));
    serveNode();
    client_->OnData(client_inbox_.OnData());
    client_->OnControl(client_inbox_.OnControl());
    node_loop_ = std::make_unique<Loop>(node_);
    auto payload = ticket::EncodeAuthPayload(ticket(), client_->Transcript(), device_);
    ASSERT_TRUE(payload);
    ASSERT_FALSE(client_->SendAuth(Background(), *payload));
    const Error established = client_->WaitEstablished(Background());
    ASSERT_FALSE(established) << established.Text();
    client_loop_ = std::make_unique<Loop>(client_);
    ASSERT_TRUE(client_inbox_.WaitControl(MessageType::kTypeConfig));
  }

  // Sends count DATA payloads of size bytes each way and checks they arrive intact.
  void exchangeData(int count, size_t size) {
    const size_t before_node = node_inbox_.Received().size();
    const size_t before_client = client_inbox_.Received().size();
    for (int i = 0; i < count; ++i) {
      Bytes up(size, uint8_t(i));
      up[0] = 0x45;
      const Error up_err = client_->SendData(Background(), up);
      ASSERT_FALSE(up_err) << up_err.Text();
      const Error down_err = node_->SendData(Background(), Bytes(size, uint8_t(~i)));
      ASSERT_FALSE(down_err) << down_err.Text();
    }
    ASSERT_TRUE(node_inbox_.WaitData(before_node + count));
    ASSERT_TRUE(client_inbox_.WaitData(before_client + count));
    // Datagrams may come in any order; check each arrived once.
    std::multiset<Bytes> want_up, want_down, got_up, got_down;
    for (int i = 0; i < count; ++i) {
      Bytes up(size, uint8_t(i));
      up[0] = 0x45;
      want_up.insert(up);
      want_down.insert(Bytes(size, uint8_t(~i)));
    }
    const auto node_got = node_inbox_.Received();
    const auto client_got = client_inbox_.Received();
    got_up.insert(node_got.begin() + before_node, node_got.end());
    got_down.insert(client_got.begin() + before_client, client_got.end());
    EXPECT_EQ(got_up, want_up);
    EXPECT_EQ(got_down, want_down);
  }

  testing::TestCA ca_;
  Bytes issuer_, device_;
  std::shared_ptr<Transport> transport_;
  std::unique_ptr<Listener> listener_;
  int64_t mtu_ = 1280;  // of the sessions' records
  std::shared_ptr<Session> client_, node_;
  Inbox client_inbox_, node_inbox_, node_control_;
  std::unique_ptr<Loop> node_loop_, client_loop_;  // stopped before the sessions close
};

TEST_P(SessionOverTransport, AuthenticatesAndCarriesRecordsBothWays) {
  ASSERT_NO_FATAL_FAILURE(establish());
  EXPECT_EQ(client_->State(), session::State::kEstablished);
  EXPECT_EQ(node_->State(), session::State::kEstablished);
  EXPECT_EQ(node_control_.Count(MessageType::kAuth), 1u);

  // Control on the stream: a PING each way is answered with a PONG.
  ASSERT_FALSE(client_->SendPing(Background()));
  ASSERT_FALSE(node_->SendPing(Background()));
  EXPECT_TRUE(client_inbox_.WaitControl(MessageType::kPong));
  EXPECT_TRUE(node_control_.WaitControl(MessageType::kPong));

  // DATA of a small and of a full-size tunnel packet: the largest that fits a record
  // of the MTU, which on QUIC is what one datagram carries.
  ASSERT_NO_FATAL_FAILURE(exchangeData(32, 40));
  ASSERT_NO_FATAL_FAILURE(exchangeData(32, mtu_ - packet::kRecordOverhead));
  EXPECT_TRUE(node_loop_->Running());
  EXPECT_TRUE(client_loop_->Running());
}

TEST_P(SessionOverTransport, RekeysWhileDataFlows) {
  Config client_cfg = TestConfig(true);
  client_cfg.RekeyPacketCount = 20;  // the client rekeys every 20 records it sends
  ASSERT_NO_FATAL_FAILURE(establish(client_cfg));
  // The client moves to new keys only on the node's answer, which the node sends
  // after taking them up: none of the client's DATA may be lost.
  for (int i = 0; i < 70; ++i) {
    ASSERT_FALSE(client_->SendData(Background(), Bytes(100, uint8_t(i))));
    ASSERT_TRUE(node_inbox_.WaitData(i + 1)) << i;
  }
  // However quickly the answers came, the rekeys that ran have finished on both sides.
  EXPECT_TRUE(session::testing::Eventually([&] {
    return client_->State() == session::State::kEstablished &&
           client_->Stats().Epoch == node_->Stats().Epoch;
  }));
  EXPECT_GE(client_->Stats().Epoch, 2u);
  // The node, already on the newest keys, reaches the client too.
  for (int i = 0; i < 8; ++i) {
    ASSERT_FALSE(node_->SendData(Background(), Bytes(500, uint8_t(i))));
  }
  ASSERT_TRUE(client_inbox_.WaitData(8));
}

TEST_P(SessionOverTransport, ClientCloseEndsTheNodeReadLoop) {
  ASSERT_NO_FATAL_FAILURE(establish());
  client_loop_.reset();
  ASSERT_FALSE(client_->Close(Background()));
  const auto ended = node_loop_->WaitEnd();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(Is(*ended, kEOF)) << ended->Text();
}

INSTANTIATE_TEST_SUITE_P(Carriers, SessionOverTransport, ::testing::ValuesIn(kCarriers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisdal::transport
