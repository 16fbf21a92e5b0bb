// The brisdal-node executable with its real tunnel device, each test in a network
// namespace of its own (root): SIGTERM sends CLOSE to every client, and an ICMP echo
// from a client session crosses the node's device to a host behind the node and back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <thread>

#include "core/session/errors.h"
#include "diag/temp_dir.h"
#include "node/key_file.h"
#include "node/node_testing.h"
#include "tun/testing/netns.h"
#include "tun/testing/packets.h"

namespace brisdal::node::testing {
namespace {

using testutil::InNewNetns;
using testutil::MustRun;

constexpr int kPort = 4443;  // free in a namespace of our own

// The executable serving a configuration made from the fixture's keys and certificate.
class NodeProcess {
 public:
  NodeProcess(NodeFixture& f, const diag::TempDir& dir) {
    const auto file = [&](const char* name) { return (dir.path() / name).string(); };
    diag::WriteFile(file("chain.pem"), f.settings_.TLS.CertificatePEM);
    diag::WriteFile(file("node.key"), f.settings_.TLS.KeyPEM);
    EXPECT_FALSE(WriteKeyPair(KeyPairPathsFor(file("issuer")), f.issuer_));
    diag::WriteFile(file("node.json"), Sprintf(R"({
      "listen": "127.0.0.1:%d", "cert_chain_file": "chain.pem", "key_file": "node.key",
      "ticket_issuer_key_file": "issuer.pub", "tunnel_network": "10.77.0.0/24",
      "mtu": 1280, "dns_servers": ["10.77.0.1"], "tun_name": "bnode0",
      "log_file": "events/node.log"})", kPort));
    log_ = file("node.log");
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDERR_FILENO);
      const std::string config = file("node.json");
      ::execl(BRISDAL_NODE, BRISDAL_NODE, "serve", "--config", config.c_str(), nullptr);
      ::_exit(127);
    }
    f.port_ = kPort;
  }
  ~NodeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
    }
  }

  // Sends sig and returns the exit status (-1 when it did not exit normally).
  int Stop(int sig) {
    ::kill(pid_, sig);
    int status = 0;
    const pid_t waited = ::waitpid(pid_, &status, 0);
    pid_ = 0;
    if (waited <= 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  std::string Log() const { return diag::ReadFile(log_); }
  // The configuration's log file.
  std::string LogFile() const {
    return diag::ReadFile(std::filesystem::path(log_).parent_path() / "events" / "node.log");
  }

 private:
  pid_t pid_ = 0;
  std::string log_;
};

// Connects once the node listens (it starts in the background).
std::unique_ptr<Client> connectWhenReady(NodeFixture& f, const Carrier& carrier) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto client = f.Connect(carrier);
    if (client) return std::move(*client);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "no connection to the node over " << carrier.name;
  return nullptr;
}

TEST(NodeProcessTest, SigtermSendsCloseToEveryClientAndExitsZero) {
  InNewNetns([] {
    testutil::PrepareNetns();
    diag::TempDir dir;
    NodeFixture f;
    NodeProcess node(f, dir);
    std::vector<std::unique_ptr<Client>> clients;
    for (const Carrier& carrier : kCarriers) {
      for (int i = 0; i < 2; ++i) {
        clients.push_back(connectWhenReady(f, carrier));
        ASSERT_TRUE(clients.back()) << node.Log();
      }
    }
    EXPECT_EQ(node.Stop(SIGTERM), 0) << node.Log();
    for (auto& client : clients) {
      const auto ended = client->WaitEnd();
      ASSERT_TRUE(ended.has_value());
      EXPECT_TRUE(Is(*ended, session::kSessionClosed)) << ended->Text();
    }
    const std::string log = node.Log();
    EXPECT_NE(log.find("closed"), std::string::npos) << log;
    EXPECT_NE(log.find("reason=node shutting down"), std::string::npos) << log;
    // The log file holds the same events as standard error.
    const std::string file = node.LogFile();
    EXPECT_NE(file.find("NODE         serving"), std::string::npos) << file;
    EXPECT_NE(file.find("NODE         stopped"), std::string::npos) << file;
  });
}

// An ICMP echo request with a correct checksum.
Bytes echoRequest(IPAddr src, IPAddr dst, uint16_t id) {
  Bytes icmp(8 + 16, 0xab);
  icmp[0] = 8;
  icmp[1] = 0;
  icmp[2] = icmp[3] = 0;
  testutil::PutU16(icmp, 4, id);
  testutil::PutU16(icmp, 6, 1);
  testutil::PutU16(icmp, 2, testutil::InternetChecksum(icmp));
  return testutil::IPv4Packet(src, dst, testutil::kProtoICMP, icmp);
}

TEST(NodeProcessTest, ForwardsAnEchoFromAClientToAHostBehindTheNode) {
  InNewNetns([] {
    testutil::PrepareNetns();
    // The host behind the node: a namespace of its own joined by a veth pair.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t host = ::fork();
    if (host == 0) {
      ::close(ready[1]);
      char c;
      if (::unshare(CLONE_NEWNET) != 0) ::_exit(3);
      // Wait for the parent to finish; then nothing more to do than exist.
      (void)::read(ready[0], &c, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[0]);
    // Let the host child unshare before its namespace is addressed.
    const std::string host_ns = "/proc/" + std::to_string(host) + "/ns/net";
    for (int i = 0; i < 100; ++i) {
      char self[64], other[64];
      const ssize_t a = ::readlink("/proc/self/ns/net", self, sizeof self);
      const ssize_t b = ::readlink(host_ns.c_str(), other, sizeof other);
      if (a > 0 && b > 0 && std::string(self, a) != std::string(other, b)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto in_host = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "--net=" + host_ns);
      return MustRun("nsenter", args);
    };
    MustRun("ip", {"link", "add", "vb0", "type", "veth", "peer", "name", "vb1", "netns",
                   std::to_string(host)});
    MustRun("ip", {"addr", "add", "192.0.2.1/24", "dev", "vb0"});
    MustRun("ip", {"link", "set", "vb0", "up"});
    testutil::WriteSysctl("/proc/sys/net/ipv4/ip_forward", "1");
    in_host({"ip", "link", "set", "lo", "up"});
    in_host({"ip", "addr", "add", "192.0.2.2/24", "dev", "vb1"});
    in_host({"ip", "link", "set", "vb1", "up"});
    in_host({"ip", "route", "add", "10.77.0.0/24", "via", "192.0.2.1"});

    diag::TempDir dir;
    NodeFixture f;
    {
      NodeProcess node(f, dir);
      for (const Carrier& carrier : kCarriers) {
        auto client = connectWhenReady(f, carrier);
        ASSERT_TRUE(client) << node.Log();
        const IPAddr addr = IPAddr::Parse(NodeFixture::ConfigOf(*client).VPNIP).value();
        const IPAddr behind = IPAddr::V4(192, 0, 2, 2);
        ASSERT_FALSE(client->session->SendData(Background(), echoRequest(addr, behind, 77)));
        ASSERT_TRUE(client->data.WaitData(1)) << carrier.name << "\n" << node.Log();
        const Bytes reply = client->data.Received()[0];
        ASSERT_GE(reply.size(), 28u);
        EXPECT_EQ(reply[9], testutil::kProtoICMP);
        EXPECT_EQ(reply[20], 0) << "not an echo reply";  // type 0
        EXPECT_EQ(IPAddr::V4(reply[12], reply[13], reply[14], reply[15]), behind);
        EXPECT_EQ(IPAddr::V4(reply[16], reply[17], reply[18], reply[19]), addr);
      }
      EXPECT_EQ(node.Stop(SIGTERM), 0) << node.Log();
    }
    ::close(ready[1]);
    ::kill(host, SIGKILL);
    (void)::waitpid(host, nullptr, 0);
  });
}

}  // namespace
}  // namespace brisdal::node::testing
