// Two QUIC connections joined by a link in memory, without a socket or an I/O thread:
// the test runs their timers, moves their packets and decides which are lost.
#include "core/transport/quic/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "core/transport/conn.h"
#include "core/transport/quic/datagram_error.h"
#include "core/transport/quic/stateless_reset.h"
#include "core/transport/test_ca.h"

namespace brisdal::transport::quic {
namespace {

using namespace std::chrono_literals;

// What an endpoint does for one connection, reduced to keeping what it sends.
class Side final : public ConnectionHost {
 public:
  void SendPacket(const ngtcp2_path&, ByteView packet) override {
    sent.emplace_back(packet.begin(), packet.end());
    largest = std::max(largest, packet.size());
  }
  bool SendRoom() const override { return true; }
  void MarkDue(Connection*) override {}
  void Wake() const override {}
  void AddConnectionID(const ngtcp2_cid& cid, Connection*) override { ids.push_back(cid); }
  void FillResetToken(const ngtcp2_cid& cid, uint8_t* token) const override {
    const ResetToken derived = reset.TokenFor(cid);
    std::copy(derived.begin(), derived.end(), token);
  }
  void RemoveConnectionID(const ngtcp2_cid&) override {}
  void ConnectionReady(Connection*) override { ready = true; }

  std::deque<Bytes> sent;
  std::vector<ngtcp2_cid> ids;  // every connection ID it issued
  StatelessReset reset{ResetSecret{7}, 16};
  size_t largest = 0;  // of the packets sent
  bool ready = false;  // a server's CONNECT was accepted
};

SocketAddress address(const char* text) { return ParseListenAddress(text, SocketKind::kDatagram).value(); }

class ConnectionPair {
 public:
  ConnectionPair()
      : leaf_(ca_.Issue({"node.test"}, {})),
        server_creds_(tlsstream::ServerCredentials(ca_.ServerConfigFor(leaf_)).value()) {
    auto creds = tlsstream::ClientCredentials(ca_.Pool().get()).value();
    auto tls =
        tlsstream::NewSession(GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA, creds, "node.test");
    ClientStart start{"node.test:443", [](gnutls_session_t, std::string&) { return Error(); }};
    client = Connection::NewClient(&client_side, client_addr_, server_addr_, std::move(*tls),
                                   std::move(creds), std::move(start))
                 .value();
  }

  // Whether the packet of size bytes going to the server (true) or the client is lost;
  // none by default.
  std::function<bool(bool to_server, size_t size)> lose = [](bool, size_t) { return false; };

  // Runs timers and moves packets until done() holds; false after a generous bound.
  bool RunUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (!step()) std::this_thread::sleep_for(100us);
    }
    return true;
  }

  Side client_side, server_side;
  std::shared_ptr<Connection> client;
  std::shared_ptr<Connection> server;

 private:
  // One pass of both ends; true when a packet moved.
  bool step() {
    const ngtcp2_tstamp now = Now();
    for (Connection* c : {client.get(), server.get()}) {
      if (c == nullptr) continue;
      if (c->ExpiryLocked() <= now) c->HandleExpiryLocked(now);
      c->WritePacketsLocked(now);
    }
    const bool moved = !client_side.sent.empty() || !server_side.sent.empty();
    deliver(client_side.sent, true, now);
    deliver(server_side.sent, false, now);
    return moved;
  }

  void deliver(std::deque<Bytes>& packets, bool to_server, ngtcp2_tstamp now) {
    const SocketAddress& from = to_server ? client_addr_ : server_addr_;
    const SocketAddress& to = to_server ? server_addr_ : client_addr_;
    const ngtcp2_path path = PathOf(to, from);
    for (; !packets.empty(); packets.pop_front()) {
      const Bytes& packet = packets.front();
      if (to_server && server == nullptr) {
        accept(packet);
      } else if (!lose(to_server, packet.size())) {
        (to_server ? server : client)->ReadPacketLocked(path, packet, now);
      }
    }
  }

  void accept(const Bytes& packet) {
    ngtcp2_pkt_hd hd;
    ASSERT_EQ(ngtcp2_accept(&hd, packet.data(), packet.size()), 0);
    server = Connection::NewServer(&server_side, hd, server_addr_, client_addr_, server_creds_,
                                   ServerOptions{}, nullptr)
                 .value();
    server->ReadPacketLocked(PathOf(server_addr_, client_addr_), packet, Now());
  }

  testing::TestCA ca_;
  testing::TestCert leaf_;
  tlsstream::Credentials server_creds_;
  SocketAddress client_addr_ = address("127.0.0.1:4001");
  SocketAddress server_addr_ = address("127.0.0.1:443");
};

// The handshake, both control streams and the CONNECT, with nothing but the two
// connections: the node takes the client once it has its SETTINGS and answered 2xx.
TEST(ConnectionTest, ConnectIsAnsweredWithoutASocket) {
  ConnectionPair pair;
  ASSERT_TRUE(pair.RunUntil([&] {
    return pair.client->ResponseStatusLocked() != 0 && pair.client->PeerSettingsLocked() &&
           pair.server_side.ready;
  }));
  EXPECT_EQ(pair.client->ResponseStatusLocked(), 200);
  EXPECT_EQ(pair.server->ResponseStatusLocked(), 200);
  EXPECT_TRUE(pair.client->DatagramsLocked());
  EXPECT_TRUE(pair.server->DatagramsLocked());
  EXPECT_FALSE(pair.client->FailureLocked());
}

// A node restarted with its secret answers a packet for a connection it forgot with a
// reset; the client ends the connection at once on a valid one and ignores any other.
TEST(ConnectionTest, StatelessResetEndsTheConnectionOnlyWithTheNodesToken) {
  struct Case {
    const char* name;
    ResetSecret secret;
    bool ends;
  };
  for (const Case& c : {Case{"the node's secret", ResetSecret{7}, true},
                        Case{"another secret", ResetSecret{8}, false}}) {
    ConnectionPair pair;
    ASSERT_TRUE(pair.RunUntil([&] { return pair.server_side.ready; })) << c.name;
    StatelessReset restarted(c.secret, 16);
    std::array<uint8_t, 64> buf{};
    // The client's packets carry the node's first connection ID.
    auto reset = restarted.Answer(buf, 60, pair.server_side.ids.front(), Now());
    ASSERT_TRUE(reset) << c.name;
    const SocketAddress node = address("127.0.0.1:443"), client = address("127.0.0.1:4001");
    pair.client->ReadPacketLocked(PathOf(client, node), *reset, Now());
    if (c.ends) {
      EXPECT_EQ(pair.client->FailureLocked(), kErrStatelessReset) << c.name;
    } else {
      EXPECT_FALSE(pair.client->FailureLocked()) << c.name;
    }
  }
}

// A writer that ends its stream and closes: everything it wrote is flushed only once
// the peer has it all, however many packets were lost on the way (acknowledgements
// too). The peer then reads every message, even after the close.
TEST(ConnectionTest, WhatWasWrittenArrivesWholeBeforeTheClose) {
  ConnectionPair pair;
  ASSERT_TRUE(pair.RunUntil([&] { return pair.server_side.ready; }));
  int sent = 0;
  pair.lose = [&sent](bool, size_t) { return ++sent % 4 == 0; };
  constexpr int kMessages = 300;
  for (int i = 0; i < kMessages; ++i) pair.client->QueueMessageLocked(Bytes(1000, uint8_t(i)));
  pair.client->ShutdownWriteLocked();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.client->FlushedLocked(); }));
  EXPECT_GT(sent, 100);

  pair.lose = [](bool, size_t) { return false; };  // the close itself is sent once
  pair.client->CloseLocked("closed", kConnClosed);
  ASSERT_TRUE(pair.RunUntil([&] { return static_cast<bool>(pair.server->FailureLocked()); }));
  EXPECT_EQ(pair.server->FailureLocked(), kEOF);
  for (int i = 0; i < kMessages; ++i) {
    auto message = pair.server->NextMessageLocked();
    ASSERT_TRUE(message && *message) << i;
    ASSERT_EQ(**message, Bytes(1000, uint8_t(i))) << i;
  }
  // Then the end: the FIN's, or (should the FIN itself have been lost) the close's.
  const auto end = pair.server->NextMessageLocked();
  EXPECT_TRUE(!end ? end.error() == kEOF : !*end);
}

// Each arrival concerns only its own waiters: a datagram wakes no stream reader,
// stream data no datagram reader, and the writer hears of the acknowledgement.
TEST(ConnectionTest, NoticesNameOnlyWhatChanged) {
  ConnectionPair pair;
  ASSERT_TRUE(
      pair.RunUntil([&] { return pair.server_side.ready && pair.client->DatagramsLocked(); }));
  (void)pair.server->TakeNoticesLocked();
  (void)pair.client->TakeNoticesLocked();
  uint8_t server = 0;
  uint8_t client = 0;
  ASSERT_TRUE(pair.client->QueueDatagramLocked(Bytes(100, 1)));
  ASSERT_TRUE(pair.RunUntil([&] {
    server |= pair.server->TakeNoticesLocked();
    return (server & kNoticeDatagram) != 0;
  }));
  EXPECT_EQ(server & kNoticeStream, 0);
  pair.client->QueueMessageLocked(Bytes(100, 2));
  server = 0;
  ASSERT_TRUE(pair.RunUntil([&] {
    server |= pair.server->TakeNoticesLocked();
    client |= pair.client->TakeNoticesLocked();
    return (server & kNoticeStream) != 0 && (client & kNoticeWritable) != 0;
  }));
  EXPECT_EQ(server & kNoticeDatagram, 0);
  EXPECT_EQ(client & (kNoticeStream | kNoticeDatagram), 0);
}

// The kernel's path MTU caps every packet and the datagram limit, but never below
// QUIC's minimum, and never lifts either above what path MTU discovery confirmed.
TEST(ConnectionTest, PathCeilingCapsPacketsAndDatagrams) {
  ConnectionPair pair;
  ASSERT_TRUE(pair.RunUntil([&] {
    return pair.server_side.ready && pair.client->MaxUDPPayloadLocked() > 1300;
  }));
  const size_t discovered = pair.client->MaxUDPPayloadLocked();
  constexpr size_t kDCID = 16;  // the length of the connection IDs both ends choose
  struct Case {
    size_t ceiling;
    size_t want;
  };
  for (const Case& c : {Case{1252, 1252}, Case{600, kMinUDPPayload}, Case{1300, 1300},
                        Case{60000, discovered}}) {
    pair.client->SetPathCeilingLocked(c.ceiling);
    EXPECT_EQ(pair.client->MaxUDPPayloadLocked(), c.want) << c.ceiling;
    EXPECT_EQ(pair.client->MaxDatagramPayloadLocked(), MaxDatagramPayload(c.want, kDCID, 65535))
        << c.ceiling;
  }
}

// The path shrinks under a transfer: the packets too large for it are lost until the
// endpoint learns the new MTU; from then on no packet exceeds it, and everything
// written arrives (what the lost packets carried goes again in packets that fit).
TEST(ConnectionTest, TransferSurvivesAPathMTUDrop) {
  ConnectionPair pair;
  ASSERT_TRUE(pair.RunUntil([&] {
    return pair.server_side.ready && pair.client->MaxUDPPayloadLocked() > 1300;
  }));
  constexpr size_t kPathMTU = 1252;  // UDP payload of a 1280-byte IPv4 path
  bool refused = false;
  pair.lose = [&](bool, size_t size) {
    if (size <= kPathMTU) return false;
    refused = true;
    return true;
  };
  constexpr int kMessages = 200;
  for (int i = 0; i < kMessages; ++i) pair.client->QueueMessageLocked(Bytes(3000, uint8_t(i)));
  pair.client->ShutdownWriteLocked();
  bool learned = false;
  ASSERT_TRUE(pair.RunUntil([&] {
    if (refused && !learned) {
      learned = true;
      pair.client->SetPathCeilingLocked(kPathMTU);
      pair.server->SetPathCeilingLocked(kPathMTU);
      pair.client_side.largest = pair.server_side.largest = 0;
    }
    return pair.client->FlushedLocked();
  }));
  EXPECT_TRUE(learned);
  EXPECT_LE(pair.client_side.largest, kPathMTU);
  EXPECT_LE(pair.server_side.largest, kPathMTU);
  EXPECT_FALSE(pair.client->FailureLocked());
  for (int i = 0; i < kMessages; ++i) {
    auto message = pair.server->NextMessageLocked();
    ASSERT_TRUE(message && *message) << i;
    ASSERT_EQ(**message, Bytes(3000, uint8_t(i))) << i;
  }
}

}  // namespace
}  // namespace brisdal::transport::quic
