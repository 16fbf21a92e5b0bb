// A node on loopback with an in-memory tunnel device, and real client sessions dialled
// to it over TLS or QUIC: the issuer's and the device's keys, the node's certificate
// authority, and the steps a client takes (handshake, AUTH, TYPECONFIG).
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/time.h"
#include "core/auth/ticket/auth_payload.h"
#include "core/auth/ticket/jwt.h"
#include "core/keys/ed25519.h"
#include "core/session/harness.h"
#include "core/transport/quic/transport.h"
#include "core/transport/tls/certificate_authority.h"
#include "core/transport/tls/transport.h"
#include "netcfg/message.h"
#include "node/fake_device.h"
#include "node/node.h"

namespace brisdal::node::testing {

using control::MessageType;
using session::testing::kPatience;
using namespace std::chrono_literals;

struct Carrier {
  const char* name;
  std::function<std::shared_ptr<transport::Transport>()> transport;
};

inline const Carrier kCarriers[] = {
    {"tls", [] { return std::make_shared<transport::tlsstream::Transport>(); }},
    {"quic", [] { return std::make_shared<transport::quic::Transport>(); }},
};

inline void PrintTo(const Carrier& c, std::ostream* os) { *os << c.name; }

// What a client session received on its control channel.
class ControlLog {
 public:
  session::ControlHandler Handler() {
    return [this](MessageType type, ByteView payload) {
      std::lock_guard<std::mutex> lock(mu_);
      messages_.push_back({type, Bytes(payload.begin(), payload.end())});
      cv_.notify_all();
      return Error();
    };
  }
  // The payload of the first message of type, waiting up to kPatience.
  std::optional<Bytes> Wait(MessageType type) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<Bytes> found;
    cv_.wait_for(lock, kPatience, [&] {
      for (const auto& [t, payload] : messages_) {
        if (t == type) found = payload;
      }
      return found.has_value();
    });
    return found;
  }
  size_t Count(MessageType type) const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const auto& m : messages_) n += m.first == type;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<MessageType, Bytes>> messages_;
};

// One client of the node.
struct Client {
  std::shared_ptr<session::Session> session;
  ControlLog control;
  session::testing::Inbox data;
  std::unique_ptr<session::testing::Loop> loop;

  ~Client() {
    loop.reset();
    if (session) (void)session->Close(Background());
  }

  // The read loop's end, once it ended by itself (nullopt while it still runs).
  std::optional<Error> WaitEnd() { return loop ? loop->WaitEnd() : std::nullopt; }
  void StartLoop() {
    session->OnData(data.OnData());
    loop = std::make_unique<session::testing::Loop>(session);
  }
};

class NodeFixture {
 public:
  NodeFixture()
      : issuer_(keys::GenerateEd25519Key().value()),
        device_key_(keys::GenerateEd25519Key().value()),
        ca_(transport::tlsstream::CertificateAuthority::New("Test Root", 24h).value()),
        device_(std::make_shared<FakeDevice>()) {
    const auto leaf = ca_->Issue({"node.test"}, {}, 24h).value();
    settings_.Listen = "127.0.0.1:0";
    settings_.NodeID = "node-1";
    settings_.TLS = ca_->ServerConfigFor(leaf);
    settings_.TicketIssuer = keys::Ed25519PublicKeyOf(issuer_);
    settings_.TunnelNetwork = IPPrefix::Parse("10.77.0.0/24").value();
    settings_.MTU = 1280;
    settings_.DNSServers = {"10.77.0.1"};
    settings_.TunName = "fake0";
  }
  ~NodeFixture() {
    if (node_) node_->Shutdown();
  }

  void StartNode() {
    auto node = Node::Start(settings_, device_);
    ASSERT_TRUE(node) << node.error().Text();
    node_ = std::move(*node);
    const std::string& addr = node_->TCPAddr().Address;
    port_ = std::stoll(addr.substr(addr.rfind(':') + 1));
  }

  transport::DialConfig DialConfig() const {
    transport::DialConfig config;
    config.Endpoint.Host = "127.0.0.1";
    config.Endpoint.Port = port_;
    config.ServerName = "node.test";
    config.RootCAs = ca_->Pool();
    return config;
  }

  // A ticket of the issuer (or another signer) for the device key's public half.
  std::string Ticket(std::chrono::seconds valid_for = 600s, const Bytes* signer = nullptr,
                     const std::string& extra_claims = "") const {
    const auto pub = keys::Ed25519PublicKeyOf(device_key_);
    const int64_t now = Time::Now().Unix();
    return ticket::SignEdDSA(Sprintf(R"({"sub":"user-1","nbf":%d,"exp":%d,"device_pub":"%s"%s})",
                                     now - 60, now + valid_for.count(), Base64Encode(pub),
                                     extra_claims),
                             signer ? *signer : issuer_)
        .value();
  }

  // Dials over the carrier and runs the handshake; the client is then AUTHENTICATING.
  Result<std::unique_ptr<Client>> Handshake(const Carrier& carrier,
                                            session::Config cfg = ClientConfig()) const {
    auto conn = carrier.transport()->Dial(Background(), DialConfig());
    if (!conn) return Fail(conn.error());
    auto client = std::make_unique<Client>();
    client->session = session::Session::New(cfg);
    if (Error err = client->session->Connect(Background(), *conn)) return Fail(err);
    client->session->OnControl(client->control.Handler());
    auto [ctx, cancel] = WithTimeout(Background(), kPatience);
    Error err = client->session->RunHandshake(ctx);
    cancel();
    if (err) return Fail(err);
    return client;
  }

  // Sends AUTH with ticket, signed with key (the device key when null), and waits for
  // the node's verdict.
  Error Authenticate(Client& client, const std::string& ticket, const Bytes* key = nullptr) const {
    auto payload = ticket::EncodeAuthPayload(ticket, client.session->Transcript(),
                                             key ? *key : device_key_);
    if (!payload) return payload.error();
    if (Error err = client.session->SendAuth(Background(), *payload)) return err;
    auto [ctx, cancel] = WithTimeout(Background(), kPatience);
    Error err = client.session->WaitEstablished(ctx);
    cancel();
    return err;
  }

  // A client through authentication with its TYPECONFIG, its read loop running.
  Result<std::unique_ptr<Client>> Connect(const Carrier& carrier,
                                          session::Config cfg = ClientConfig()) const {
    auto client = Handshake(carrier, cfg);
    if (!client) return client;
    if (Error err = Authenticate(**client, Ticket())) return Fail(err);
    (*client)->StartLoop();
    return client;
  }

  static netcfg::Message ConfigOf(Client& client) {
    auto payload = client.control.Wait(MessageType::kTypeConfig);
    EXPECT_TRUE(payload) << "no TYPECONFIG";
    if (!payload) return {};
    auto config = netcfg::Decode(*payload);
    EXPECT_TRUE(config) << config.error().Text();
    return config.value_or(netcfg::Message{});
  }

  static session::Config ClientConfig() {
    session::Config cfg = session::testing::TestConfig(true);
    cfg.KeepaliveInterval = session::Duration(0);
    return cfg;
  }

 public:
  Bytes issuer_;
  Bytes device_key_;
  std::unique_ptr<transport::tlsstream::CertificateAuthority> ca_;
  std::shared_ptr<FakeDevice> device_;
  Settings settings_;
  std::unique_ptr<Node> node_;
  int64_t port_ = 0;  // of the node's listeners
};

}  // namespace brisdal::node::testing
