// A TLS connection whose peer stops answering, on a real socket: loopback of a
// namespace of the test's own, where nftables drops every packet the node sends. The
// unanswered limit ends the connection in seconds, and its reads say it timed out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/transport/test_ca.h"
#include "core/transport/tls/tls_conn.h"
#include "core/transport/tls/transport.h"
#include "tun/testing/netns.h"

namespace brisdal::transport::tlsstream {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 1000ms;

int64_t portOf(const NetAddr& addr) {
  return std::stoll(addr.Address.substr(addr.Address.rfind(':') + 1));
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Drops every TCP packet from port on the namespace's loopback.
void dropFrom(int64_t port) {
  testutil::MustRun("nft", {"add", "table", "inet", "lv_cut"});
  testutil::MustRun("nft", {"add", "chain", "inet", "lv_cut", "out",
                            "{ type filter hook output priority 0 ; }"});
  testutil::MustRun("nft", {"add", "rule", "inet", "lv_cut", "out", "tcp", "sport",
                            std::to_string(port), "drop"});
}

// The client's read ends with the time-out after the client wrote (unacknowledged
// data) or while it was idle (unanswered keepalive probes), both within a few limits.
TEST(TLSUnansweredSystemTest, CutPathEndsTheConnectionAsATimeout) {
  for (bool client_writes : {true, false}) {
    testutil::InNewNetns([client_writes] {
      testutil::PrepareNetns();
      testing::TestCA ca;
      const testing::TestCert leaf = ca.Issue({"node.test"}, {"127.0.0.1"});
      Transport transport(kLimit);
      auto listener = transport.Listen(Background(), "127.0.0.1:0",
                                       ListenConfig{ca.ServerConfigFor(leaf), {}});
      ASSERT_TRUE(listener) << listener.error().Text();
      const int64_t port = portOf((*listener)->Addr());
      DialConfig config;
      config.Endpoint = {"127.0.0.1", port};
      config.ServerName = "node.test";
      config.RootCAs = ca.Pool();
      // The listener runs handshakes inside Accept.
      auto accepted = std::async(std::launch::async,
                                 [&] { return (*listener)->Accept(Background()); });
      auto client = transport.Dial(Background(), config);
      ASSERT_TRUE(client) << client.error().Text();
      auto node = accepted.get();
      ASSERT_TRUE(node) << node.error().Text();
      ASSERT_FALSE((*client)->Write(Background(), text("hello")));
      ASSERT_TRUE((*node)->Read(Background()));

      dropFrom(port);
      const auto cut = std::chrono::steady_clock::now();
      if (client_writes) {
        ASSERT_FALSE((*client)->Write(Background(), text("anyone there?")));
      }
      auto [ctx, cancel] = WithTimeout(Background(), 20 * kLimit);
      auto read = (*client)->Read(ctx);
      cancel();
      const auto took = std::chrono::steady_clock::now() - cut;
      ASSERT_FALSE(read) << client_writes;
      EXPECT_TRUE(Is(read.error(), kConnTimedOut)) << client_writes << ": " << read.error().Text();
      EXPECT_EQ(read.error().Text(), "tls read: connection timed out") << client_writes;
      EXPECT_LT(took, 5 * kLimit) << client_writes;
      (void)(*client)->Close();
      (void)(*node)->Close();
      (void)(*listener)->Close();
    });
  }
}

}  // namespace
}  // namespace brisdal::transport::tlsstream
