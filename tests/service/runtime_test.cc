#include "service/runtime.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "base/owned_fd.h"
#include "core/controlplane/catalog/sign.h"
#include "core/keys/ed25519.h"
#include "diag/log.h"
#include "engine/applier/network_applier.h"
#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"
#include "ipc/authorized_user.h"
#include "ipc/client_quota.h"
#include "ipc/control_server.h"
#include "recoverylog/journal_file.h"
#include "service/console.h"
#include "service/signals.h"
#include "service/linux/systemd_host.h"

namespace brisdal::service {
namespace {

// As main does, before any thread starts: the SIGTERM these tests send then waits for
// the service's signal watch instead of ending the test program.
const bool kStopSignalsBlocked = [] {
  // A new thread inherits the signal mask of the thread that creates it, so blocking during static
  // initialization also covers the threads that the tests and the service start later.
  BlockStopSignals();
  return true;
}();

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() {
    EXPECT_TRUE(kStopSignalsBlocked);
    EXPECT_FALSE(ipc::ProvisionAuthorizedSID(ipc::kOtherUserSID));
  }

  // The session opener never opens a session: it blocks until its context ends and returns that
  // context's error, which holds a connect at the dialing stage for as long as a test needs. It
  // captures this, so the service must have ended before the fixture is destroyed.
  RuntimeParts Parts() {
    RuntimeParts parts{.Host = host_, .JournalPath = journal_, .TUN = nullptr};
    parts.OpenSession = [this](const Context& ctx, const model::Catalog&,
                               const engine::ConnectRequest&) -> Result<engine::OpenedSession> {
      // Setting a promise twice throws, so the exchange lets only the first dial announce itself;
      // a repeated dial goes straight to waiting.
      if (!dialing_announced_.exchange(true)) dialing_.set_value();
      (void)ctx.Wait();  // a dial that only ends when the connect is abandoned
      return Fail(ctx.Err());
    };
    return parts;
  }

  // Connects once the service listens (it builds its runtime first; the socket file
  // is there a moment before it accepts).
  std::unique_ptr<ipc::TestClient> ClientWhenListening() {
    for (int i = 0; i < 3000 && !ipc::DialControl(pipe_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto client = std::make_unique<ipc::TestClient>(pipe_);
    EXPECT_NE(client->Next().find(R"("type":"status")"), std::string::npos);
    return client;
  }

  // A connect request whose catalog verifies, for one node at 198.51.100.7.
  static std::string ConnectLine() {
    // Each call makes a new signing key and sends its public half along under k1, the ID used for
    // signing, so the catalog verifies without any key installed beforehand.
    Bytes signer = keys::GenerateEd25519Key().value();
    model::NodeRegistryEntry node;
    node.NodeID = "n1";
    node.LocationID = "de-fra";
    node.Status = "online";
    node.Enabled = true;
    // The address comes from a range reserved for documentation, so it belongs to no real host.
    node.Endpoints = std::vector<model::Endpoint>{{.Host = "198.51.100.7", .Port = 443, .Profiles = {}, .IPFamily = {}}};
    model::Catalog catalog;
    catalog.Version = "1";
    catalog.Locations = {model::Location{.LocationID = "de-fra"}};
    catalog.Nodes = {node};
    // The window runs from a minute ago to an hour ahead, so the check falls inside it even on a
    // slow machine.
    catalog.IssuedAt = Time::Now().Add(-std::chrono::minutes(1));
    catalog.ExpiresAt = Time::Now().Add(std::chrono::hours(1));
    const std::string signed_catalog = catalog::SignCatalog(catalog, "k1", signer).value();
    const keys::Ed25519PublicKey pub = keys::Ed25519PublicKeyOf(signer);
    ipc::ConnectRequest req;
    req.Env = {.Version = 1, .Type = "connect", .ID = "c1"};
    req.DesiredLocationID = "de-fra";
    req.AccessTicket = "ticket";
    // The catalog travels as the exact bytes that were signed; encoding it again could change them
    // and break the signature.
    req.SignedCatalogJSON = Bytes(signed_catalog.begin(), signed_catalog.end());
    req.CatalogKeys = {{"k1", Base64Encode(ByteView(pub.data(), pub.size()))}};
    req.DevicePrivateKey = keys::GenerateEd25519Key().value();
    return json::Encode(req).value();
  }

  // Must stay the first member: pipe_ and journal_ are computed from it, and members are
  // constructed in the order they are declared.
  ipc::TempDataRoot root_;
  const std::string pipe_ = root_.Dir() + "/run/client.sock";
  const std::string journal_ = root_.Dir() + "/Brisdal/Client/route-journal.json";
  std::shared_ptr<hostnet::FakeHostNetwork> host_ =
      std::make_shared<hostnet::FakeHostNetwork>(hostnet::testutil::PhysicalHostWithTunnel());
  std::atomic<bool> dialing_announced_{false};
  std::promise<void> dialing_;
};

TEST_F(RuntimeTest, ConsoleInterruptRestoresTheNetworkBeforeReturning) {
  // Taken before the service starts, as the untouched state for both comparisons: different while
  // dialing, equal again after the stop.
  const hostnet::FakeHostState before = host_->State();
  std::future<void> dialing = dialing_.get_future();
  Error result;
  std::thread console([&] { result = runConsole(Background(), pipe_, "", Parts()); });

  std::unique_ptr<ipc::TestClient> client = ClientWhenListening();
  client->Send(ConnectLine());
  // Once the dial is announced the connect stays blocked in it, so the checks of the changed host
  // and the journal do not race with the service.
  ASSERT_EQ(dialing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(host_->State(), before) << "the node's bypass route is in place while dialing";
  EXPECT_TRUE(std::filesystem::exists(journal_));

  ::kill(::getpid(), SIGTERM);
  // The join also makes result readable here, since the other thread writes it without a lock.
  console.join();
  EXPECT_TRUE(Is(result, kCanceled)) << result.Text();
  // Restored by the time runConsole returned, journal gone.
  EXPECT_EQ(host_->State(), before);
  EXPECT_FALSE(std::filesystem::exists(journal_));
}

TEST_F(RuntimeTest, ServedClientsGetTheLiveLogFeed) {
  Error result;
  std::thread console([&] { result = runConsole(Background(), pipe_, "", Parts()); });
  std::unique_ptr<ipc::TestClient> client = ClientWhenListening();
  client->Send(R"({"v":1,"type":"subscribe_logs","id":"s"})");
  EXPECT_EQ(client->NextType(), "logs_snapshot");
  // Logged only after the snapshot has arrived, so the event has to come through the live feed. It
  // can reach the subscriber because service and test share one process and its log.
  diag::Info("TEST", "anything_logged", "reaches the subscriber");
  // Other live events (its own "live=on", the monitor's) may come first.
  bool pushed = false;
  // Reads at most 100 lines, so a stream of other events cannot keep the loop going for ever.
  for (int i = 0; i < 100 && !pushed; ++i) {
    const json::Value line = client->NextJSON();
    ASSERT_EQ(line.Find("type")->AsString(), "log_event");
    pushed = line.Find("entry")->Find("event")->AsString() == "anything_logged";
  }
  EXPECT_TRUE(pushed);
  ::kill(::getpid(), SIGTERM);
  console.join();
}

// What a client that the service hangs up on at once reads: the end of the stream.
bool hungUpAtOnce(const std::string& pipe) {
  ipc::TestClient client(pipe);
  Result<std::string> line = client.ReadLine();
  return !line && Is(line.error(), ipc::kErrEndOfStream);
}

// One local user opening connections without end meets its own limit; the service goes
// on serving, and a place given back is taken again.
TEST_F(RuntimeTest, OneUserHoldsAtMostItsShareOfConnections) {
  std::thread console([&] { (void)runConsole(Background(), pipe_, "", Parts()); });
  std::vector<std::unique_ptr<ipc::TestClient>> held;
  held.push_back(ClientWhenListening());
  // The probe that found the service listening may hold its place a moment longer.
  for (int i = 0; i < 500 && held.size() < ipc::kMaxClientsPerPeer; ++i) {
    auto client = std::make_unique<ipc::TestClient>(pipe_);
    Result<std::string> line = client->ReadLine();
    if (line && line->find(R"("type":"status")") != std::string::npos) {
      held.push_back(std::move(client));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_EQ(held.size(), ipc::kMaxClientsPerPeer);
  EXPECT_TRUE(hungUpAtOnce(pipe_));
  held.pop_back();
  bool served = false;
  for (int i = 0; i < 200 && !served; ++i) {
    ipc::TestClient again(pipe_);
    Result<std::string> line = again.ReadLine();
    served = line && line->find(R"("type":"status")") != std::string::npos;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
  ::kill(::getpid(), SIGTERM);
  console.join();
}

// A thread that cannot be made for a client (every new thread's stack made too large
// to map) loses that client only.
TEST_F(RuntimeTest, AClientWhoseThreadCannotStartLeavesTheServiceServing) {
  std::thread console([&] { (void)runConsole(Background(), pipe_, "", Parts()); });
  std::unique_ptr<ipc::TestClient> first = ClientWhenListening();
  pthread_attr_t saved, huge;
  ASSERT_EQ(::pthread_getattr_default_np(&saved), 0);
  ASSERT_EQ(::pthread_getattr_default_np(&huge), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&huge, size_t{1} << 46), 0);
  ASSERT_EQ(::pthread_setattr_default_np(&huge), 0);
  const bool hung_up = hungUpAtOnce(pipe_);
  ASSERT_EQ(::pthread_setattr_default_np(&saved), 0);
  EXPECT_TRUE(hung_up);
  EXPECT_NE(ClientWhenListening(), nullptr);
  ::kill(::getpid(), SIGTERM);
  console.join();
  ::pthread_attr_destroy(&saved);
  ::pthread_attr_destroy(&huge);
}

// Recovery runs while the runtime is being built, so calling newServiceRuntime directly is enough,
// with no thread or signal. The unreadable journal must stay on disk, as deleting it would lose
// the record of what to put back.
TEST_F(RuntimeTest, JournalRecoveryFailureStopsBeforeListening) {
  std::filesystem::create_directories(std::filesystem::path(journal_).parent_path());
  std::ofstream(journal_) << "{ not a journal";
  Result<std::unique_ptr<ServiceRuntime>> rt = newServiceRuntime(pipe_, "", Parts());
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().Text().rfind("route recovery required before service start: ", 0), 0u) << rt.error().Text();
  EXPECT_FALSE(std::filesystem::exists(pipe_));
  EXPECT_TRUE(std::filesystem::exists(journal_));
}

// A full-tunnel gate killed in its soak left its journal beside the service's: the service
// start replays it too, so the host does not keep the gate's changes until someone runs
// that gate again.
TEST_F(RuntimeTest, AGateJournalIsReplayedAtStart) {
  const hostnet::FakeHostState before = host_->State();
  const recoverylog::Mutation dns{.ID = "tun-dns",
                                  .Kind = recoverylog::kKindTunDNS,
                                  .TunName = "BrisdalGate",
                                  .DNS = {"10.77.0.1"}};
  const recoverylog::Mutation guard{.ID = "tunnel-guard",
                                    .Kind = recoverylog::kKindTunnelGuard,
                                    .DestPrefix = "10.77.0.2/24",
                                    .TunName = "BrisdalGate"};
  ASSERT_FALSE(host_->InstallTunnelGuard("BrisdalGate", *IPAddr::Parse("10.77.0.2")));
  const std::string gate_journal = journal_ + engine::kFullTunnelJournalSuffix;
  ASSERT_FALSE(recoverylog::Write(
      gate_journal, recoverylog::Journal{.Phase = recoverylog::kPhaseTunnel,
                                         .Applied = std::vector{guard, dns}}));
  Result<std::unique_ptr<ServiceRuntime>> rt = newServiceRuntime(pipe_, "", Parts());
  ASSERT_TRUE(rt) << rt.error().Text();
  EXPECT_FALSE(std::filesystem::exists(gate_journal));
  EXPECT_EQ(host_->State(), before);
}

// The datagrams systemd would receive on its notify socket.
class NotifySocket {
 public:
  // Must be constructed before the service starts: the socket has to be bound and NOTIFY_SOCKET
  // set by the time the service looks for them.
  explicit NotifySocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, which is 108 bytes on Linux; addr was zeroed, so a
    // terminating zero then follows it.
    std::memcpy(addr.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Only a guard against hanging when the service never reports.
    const timeval guard{.tv_sec = 60, .tv_usec = 0};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() { ::unsetenv("NOTIFY_SOCKET"); }

  // One recv takes one whole datagram, so two messages never run together. An empty string means
  // that the call failed or nothing came within 60 seconds.
  std::string Next() {
    char buf[256];
    const ssize_t n = ::recv(fd_.Get(), buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  OwnedFd fd_;
};

TEST_F(RuntimeTest, ServiceTellsSystemdWhenReadyAndWhenStopping) {
  NotifySocket notify(root_.Dir() + "/notify.sock");
  int code = -1;
  std::thread service([&] { code = SystemdServiceHost(pipe_, "").Execute(Parts()); });
  EXPECT_EQ(notify.Next(), "READY=1");
  ipc::TestClient client(pipe_);  // listening once ready
  EXPECT_NE(client.Next().find(R"("type":"status")"), std::string::npos);

  ::kill(::getpid(), SIGTERM);
  EXPECT_EQ(notify.Next(), "STOPPING=1");
  service.join();
  // Stopping on SIGTERM is a normal end under systemd, whereas runConsole reports kCanceled for
  // the same signal.
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace brisdal::service
