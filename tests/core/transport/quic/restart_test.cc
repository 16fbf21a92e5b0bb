// A node that dies and comes back: the client's view of a restart, with the node in a
// child process killed by SIGKILL, so that it tells its client nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/transport/quic/transport.h"
#include "core/transport/test_ca.h"

namespace brisdal::transport::quic {
namespace {

using namespace std::chrono_literals;

int64_t portOf(const NetAddr& addr) {
  return std::stoll(addr.Address.substr(addr.Address.rfind(':') + 1));
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

class QuicRestartTest : public ::testing::Test {
 protected:
  void SetUp() override { leaf_ = ca_.Issue({"node.test"}, {"127.0.0.1"}); }

  testing::TestCA ca_;
  testing::TestCert leaf_;
  Transport transport_;
};

// A node killed without a word (SIGKILL) and started again on its port: with the same
// reset secret its old client's next packet is answered with a stateless reset and the
// client's read ends at once; with another secret the reset is not believed.
TEST_F(QuicRestartTest, RestartedNodeResetsItsOldClients) {
  struct Case {
    const char* name;
    ResetSecret restarted;
    bool reset;
  };
  const ResetSecret secret{42};
  for (const Case& c :
       {Case{"same secret", secret, true}, Case{"another secret", ResetSecret{43}, false}}) {
    int port_pipe[2];
    ASSERT_EQ(::pipe(port_pipe), 0);
    const pid_t node = ::fork();
    ASSERT_GE(node, 0);
    if (node == 0) {
      // The first node: serves one client, then waits to be killed.
      auto listener = transport_.Listen(
          Background(), "127.0.0.1:0",
          ListenConfig{ca_.ServerConfigFor(leaf_), {}, {}, secret});
      if (!listener) ::_exit(1);
      const int64_t port = portOf((*listener)->Addr());
      if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(1);
      auto conn = (*listener)->Accept(Background());
      if (!conn) ::_exit(1);
      auto hello = (*conn)->Read(Background());
      if (!hello || (*conn)->Write(Background(), *hello)) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(port_pipe[1]);
    int64_t port = 0;
    ASSERT_EQ(::read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(port_pipe[0]);
    DialConfig config;
    config.Endpoint = {"127.0.0.1", port};
    config.ServerName = "node.test";
    config.RootCAs = ca_.Pool();
    auto client = transport_.Dial(Background(), config);
    ASSERT_TRUE(client) << client.error().Text();
    ASSERT_FALSE((*client)->Write(Background(), text("hello")));
    ASSERT_TRUE((*client)->Read(Background()));
    ::kill(node, SIGKILL);
    ASSERT_EQ(::waitpid(node, nullptr, 0), node);

    auto restarted = transport_.Listen(
        Background(), "127.0.0.1:" + std::to_string(port),
        ListenConfig{ca_.ServerConfigFor(leaf_), {}, {}, c.restarted});
    ASSERT_TRUE(restarted) << restarted.error().Text();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_FALSE((*client)->Write(Background(), text("anyone there?")));
    auto [ctx, cancel] = WithTimeout(Background(), 1s);
    auto read = (*client)->Read(ctx);
    cancel();
    ASSERT_FALSE(read) << c.name;
    if (c.reset) {
      EXPECT_EQ(read.error(), kErrStatelessReset) << c.name << ": " << read.error().Text();
      EXPECT_LT(std::chrono::steady_clock::now() - sent, 500ms) << c.name;
    } else {
      EXPECT_TRUE(Is(read.error(), kDeadlineExceeded)) << c.name << ": " << read.error().Text();
    }
    (void)(*client)->Close();
    (void)(*restarted)->Close();
  }
}

}  // namespace
}  // namespace brisdal::transport::quic
