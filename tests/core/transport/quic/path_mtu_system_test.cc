// A QUIC connection whose path MTU drops under it, on a real socket: loopback of a
// namespace of the test's own, its MTU lowered while connected. The kernel refuses the
// packets that no longer fit (Don't Fragment), both ends learn the new size, the
// datagram limit follows, and the stream goes on in packets that fit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/transport/quic/datagram_error.h"
#include "core/transport/quic/transport.h"
#include "core/transport/test_ca.h"
#include "tun/testing/netns.h"

namespace brisdal::transport::quic {
namespace {

using namespace std::chrono_literals;

constexpr size_t kLinkMTU = 1280;  // IPv6's minimum
constexpr size_t kDCID = 16;       // the node's connection IDs

struct Family {
  const char* host;
  const char* listen;
  size_t headers;  // IP and UDP
};

int64_t portOf(const NetAddr& addr) {
  return std::stoll(addr.Address.substr(addr.Address.rfind(':') + 1));
}

// Writes the datagram every few milliseconds until it fails (the first failure) or 5 s
// passed (no error).
Error writeUntilRefused(DatagramConn& conn, const Bytes& datagram) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (Error err = conn.WriteDatagram(Background(), datagram)) return err;
    std::this_thread::sleep_for(5ms);
  }
  return Error();
}

// Writes the datagram until it is accepted (path MTU discovery has raised the limit).
bool writeUntilAccepted(DatagramConn& conn, const Bytes& datagram) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (!conn.WriteDatagram(Background(), datagram)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

void expectMessage(DatagramConn& from, DatagramConn& to, const Bytes& message) {
  ASSERT_FALSE(from.Write(Background(), message));
  auto [ctx, cancel] = WithTimeout(Background(), 10s);
  auto got = to.Read(ctx);
  cancel();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, message);
}

class QuicPathMTUSystemTest : public ::testing::TestWithParam<Family> {};

TEST_P(QuicPathMTUSystemTest, DatagramLimitAndPacketsFollowAPathMTUDrop) {
  const Family family = GetParam();
  testutil::InNewNetns([&family] {
    testutil::PrepareNetns();
    testing::TestCA ca;
    const testing::TestCert leaf = ca.Issue({"node.test"}, {family.host});
    Transport transport;
    auto listener =
        transport.Listen(Background(), family.listen, ListenConfig{ca.ServerConfigFor(leaf)});
    ASSERT_TRUE(listener) << listener.error().Text();
    DialConfig config;
    config.Endpoint.Host = family.host;
    config.Endpoint.Port = portOf((*listener)->Addr());
    config.ServerName = "node.test";
    config.RootCAs = ca.Pool();
    auto dialled = transport.Dial(Background(), config);
    ASSERT_TRUE(dialled) << dialled.error().Text();
    auto client = std::dynamic_pointer_cast<DatagramConn>(*dialled);
    auto [ctx, cancel] = WithTimeout(Background(), 10s);
    auto accepted = (*listener)->Accept(ctx);
    cancel();
    ASSERT_TRUE(accepted) << accepted.error().Text();
    auto server = std::dynamic_pointer_cast<DatagramConn>(*accepted);
    ASSERT_TRUE(client && server && client->DatagramsEnabled());

    const Bytes large(1300, 0x45);
    ASSERT_TRUE(writeUntilAccepted(*client, large)) << "path MTU discovery never passed 1300";
    ASSERT_TRUE(writeUntilAccepted(*server, large));

    testutil::MustRun("ip", {"link", "set", "lo", "mtu", std::to_string(kLinkMTU)});

    // The first large datagrams are refused by the kernel and lost; then the limit is
    // the new path's, on each side.
    const size_t want = MaxDatagramPayload(kLinkMTU - family.headers, kDCID, 65535);
    for (DatagramConn* conn : {client.get(), server.get()}) {
      const Error err = writeUntilRefused(*conn, large);
      const auto* too_large = As<DatagramTooLargeError>(err);
      ASSERT_NE(too_large, nullptr) << (err ? err.Text() : "never refused");
      EXPECT_EQ(too_large->MaxDatagramPayloadSize, want);
    }
    // Stream data larger than a packet still arrives both ways, and a datagram that fits
    // is taken.
    expectMessage(*client, *server, Bytes(60000, 1));
    expectMessage(*server, *client, Bytes(60000, 2));
    EXPECT_FALSE(client->WriteDatagram(Background(), Bytes(1000, 3)));
    (void)client->Close();
    (void)server->Close();
    (void)(*listener)->Close();
  });
}

INSTANTIATE_TEST_SUITE_P(Families, QuicPathMTUSystemTest,
                         ::testing::Values(Family{"127.0.0.1", "127.0.0.1:0", 20 + 8},
                                           Family{"::1", "[::1]:0", 40 + 8}),
                         [](const auto& info) { return info.index == 0 ? "IPv4" : "IPv6"; });

}  // namespace
}  // namespace brisdal::transport::quic
