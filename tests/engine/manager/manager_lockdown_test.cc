// The fail-closed block of the connection manager: engaged by a connect with the nodes
// as bypass hosts, kept through a failed reconnect and a restart, lifted by the user's
// disconnect and by the service's stop when nobody wants the tunnel; the status says why.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "engine/testing/manager_fixture.h"

namespace brisdal::engine {
namespace {

using state::State;
using testutil::ManagerTest;

const std::vector<std::string> kEveryNode = {"203.0.113.10", "10.20.30.40", "198.51.100.7"};

class LockdownTest : public ManagerTest {
 protected:
  std::unique_ptr<Manager> lockdownManager(bool lockdown = true) {
    ManagerOptions o = options();
    o.Lockdown = lockdown;
    o.RequestTicket = [this](const Context&, const ipc::NeedAccessTicket&) -> Result<std::string> {
      return ticket();
    };
    return NewManager(std::move(o));
  }
  // A manager whose nodes are named n1.nodes.test.. (at kEveryNode) and resolved by
  // resolveHost.
  std::unique_ptr<Manager> namedNodesManager() {
    ManagerOptions o = options();
    o.Lockdown = true;
    o.RequestTicket = [this](const Context&, const ipc::NeedAccessTicket&) -> Result<std::string> {
      return ticket();
    };
    o.ResolveHost = [this](const std::string& host) { return resolveHost(host); };
    return NewManager(std::move(o));
  }
  ConnectRequest namedRequest() const {
    model::Catalog c = catalog();
    for (auto& node : c.Nodes) (*node.Endpoints)[0].Host = node.NodeID + ".nodes.test";
    return request(c);
  }
  std::vector<IPAddr> resolveHost(const std::string& host) {
    std::lock_guard<std::mutex> lock(dnsMu_);
    lookups_.push_back(host);
    if (dnsDown_ || host.size() < 2 || host[0] != 'n') return {};
    return {*IPAddr::Parse(kEveryNode.at(static_cast<size_t>(host[1] - '1')))};
  }
  void setDNSDown() {
    std::lock_guard<std::mutex> lock(dnsMu_);
    dnsDown_ = true;
  }
  size_t lookups() {
    std::lock_guard<std::mutex> lock(dnsMu_);
    return lookups_.size();
  }

  // The block's bypass hosts while it is engaged.
  std::optional<std::vector<std::string>> lockdown() const {
    const std::optional<hostnet::FakeBlock> block = host_.State().Block;
    if (!block) return std::nullopt;
    return block->BypassHosts;
  }

  std::mutex dnsMu_;
  bool dnsDown_ = false;
  std::vector<std::string> lookups_;
};

TEST_F(LockdownTest, AConnectEngagesItWithEveryCandidateNodeAllowed) {
  mgr_ = lockdownManager();
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  EXPECT_EQ(lockdown(), kEveryNode);
  const ipc::StatusSnapshot snap = mgr_->StatusSnapshot("", "");
  EXPECT_TRUE(snap.Lockdown);
  EXPECT_TRUE(snap.LockdownEngaged);
  EXPECT_EQ(snap.Block, "blocked: outside the tunnel while connected");

  ASSERT_FALSE(mgr_->Disconnect(Background()));
  EXPECT_EQ(lockdown(), std::nullopt);
  EXPECT_FALSE(mgr_->StatusSnapshot("", "").LockdownEngaged);
  EXPECT_EQ(mgr_->StatusSnapshot("", "").Block, "");
  expectHostRestored();
}

// Node endpoints given by name: resolved before the block goes on, then dialled and let
// through by those addresses; the dial itself never resolves.
TEST_F(LockdownTest, ANameEndpointConnectsWithTheBlockOn) {
  mgr_ = namedNodesManager();
  ASSERT_FALSE(mgr_->Connect(Background(), true, namedRequest()));
  EXPECT_EQ(lockdown(), kEveryNode);
  EXPECT_EQ(nodes_->Dialed(), std::vector<std::string>{"203.0.113.10"});
  EXPECT_EQ(lookups(), 3u);
}

// Under the engaged block nothing is looked up (the query could not leave); the last
// good resolution is what the reconnects dial and what the block lets through, and so
// for the user's connect after the attempts ran out.
TEST_F(LockdownTest, UnderTheBlockTheRememberedAddressesAreDialledAndAllowed) {
  mgr_ = namedNodesManager();
  ASSERT_FALSE(mgr_->Connect(Background(), true, namedRequest()));
  setDNSDown();
  const size_t before = lookups();
  nodes_->SetScript({.dialErr = Error::New("no route")});
  (void)nodes_->Peer(0)->session->Close(Background());
  ASSERT_TRUE(testutil::Eventually([&] { return reconnectSequenceFailed(); })) << stateText();
  EXPECT_EQ(lockdown(), kEveryNode);
  for (const std::string& dialed : nodes_->Dialed()) {
    EXPECT_NE(std::find(kEveryNode.begin(), kEveryNode.end(), dialed), kEveryNode.end()) << dialed;
  }

  nodes_->SetScript({});
  ASSERT_FALSE(mgr_->Connect(Background(), true, namedRequest()));
  EXPECT_EQ(lockdown(), kEveryNode);
  EXPECT_EQ(nodes_->Dialed().back(), "203.0.113.10");
  EXPECT_EQ(lookups(), before);
}

// A block an earlier run left, and names this run never resolved: the connect fails
// saying so, without a lookup and without a dial.
TEST_F(LockdownTest, ANameNeverResolvedUnderTheBlockFailsClearly) {
  ASSERT_FALSE(host_.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {}}));
  mgr_ = namedNodesManager();
  const Error err = mgr_->Connect(Background(), true, namedRequest());
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, failover::kTransportUnavailable)) << err.Text();
  EXPECT_NE(err.Text().find("n3.nodes.test: no address known for the name"), std::string::npos)
      << err.Text();
  EXPECT_EQ(currentState(), State::kError);
  EXPECT_EQ(lookups(), 0u);
  EXPECT_TRUE(nodes_->Dialed().empty());
  EXPECT_EQ(lockdown(), std::vector<std::string>{});
}

TEST_F(LockdownTest, StaysThroughFailedReconnectsAndARestartUntilTheUserDisconnects) {
  mgr_ = lockdownManager();
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  nodes_->SetScript({.dialErr = Error::New("no route")});
  (void)nodes_->Peer(0)->session->Close(Background());
  ASSERT_TRUE(testutil::Eventually([&] { return reconnectSequenceFailed(); })) << stateText();
  EXPECT_EQ(lockdown(), kEveryNode);
  EXPECT_EQ(mgr_->StatusSnapshot("", "").Block,
            "blocked: the connection failed; disconnect to restore the network");

  // The service stops (restoring the host) and starts again: the user still wants the
  // tunnel, so the block stays.
  ASSERT_FALSE(mgr_->Stop(Background()));
  mgr_.reset();
  EXPECT_EQ(lockdown(), kEveryNode);
  mgr_ = lockdownManager();
  EXPECT_TRUE(mgr_->StatusSnapshot("", "").LockdownEngaged);
  EXPECT_EQ(mgr_->StatusSnapshot("", "").Block,
            "blocked: the tunnel ended without a disconnect; disconnect to restore the network");
  ASSERT_FALSE(mgr_->Stop(Background()));
  EXPECT_EQ(lockdown(), kEveryNode) << "a block an earlier run left is still wanted";

  ASSERT_FALSE(mgr_->Disconnect(Background()));
  EXPECT_EQ(lockdown(), std::nullopt);
}

TEST_F(LockdownTest, ReconnectingSaysSo) {
  mgr_ = lockdownManager();
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  std::atomic<bool> seen{false};
  mgr_->SetOnStatusChange([&] {
    if (mgr_->StatusSnapshot("", "").Block == "blocked: reconnecting") seen = true;
  });
  (void)nodes_->Peer(0)->session->Close(Background());
  ASSERT_TRUE(testutil::Eventually([&] { return seen.load(); }));
  ASSERT_TRUE(testutil::Eventually([&] { return currentState() == State::kConnected; }));
  mgr_->SetOnStatusChange(nullptr);
  EXPECT_EQ(lockdown(), kEveryNode);
}

// The service's stop after the user's disconnect finds nothing to keep; one whose lift
// failed at the disconnect lifts it then.
TEST_F(LockdownTest, TheServiceStopLiftsABlockNobodyWants) {
  mgr_ = lockdownManager();
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  host_.InjectFault(hostnet::FakeOp::kLiftBlock, {.Text = "nft: busy"});
  EXPECT_EQ(mgr_->Disconnect(Background()).Text(), "engine: lockdown: nft: busy");
  EXPECT_EQ(lockdown(), kEveryNode);
  ASSERT_FALSE(mgr_->Stop(Background()));
  EXPECT_EQ(lockdown(), std::nullopt);
  expectHostRestored();
}

TEST_F(LockdownTest, ACatalogThatFailsToVerifyEngagesNothing) {
  mgr_ = lockdownManager();
  ConnectRequest req = request();
  req.CatalogKeys.begin()->second = "AAAA";
  EXPECT_TRUE(mgr_->Connect(Background(), true, std::move(req)));
  EXPECT_EQ(lockdown(), std::nullopt);
}

TEST_F(LockdownTest, ALockdownFromAnEarlierRunIsLiftedByTheDisconnectEvenWithTheModeOff) {
  ASSERT_FALSE(host_.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {}}));
  mgr_ = lockdownManager(false);
  EXPECT_FALSE(mgr_->StatusSnapshot("", "").Lockdown);
  EXPECT_TRUE(mgr_->StatusSnapshot("", "").LockdownEngaged);
  ASSERT_FALSE(mgr_->Disconnect(Background()));
  EXPECT_EQ(lockdown(), std::nullopt);
}

TEST_F(LockdownTest, WithTheModeOffNothingIsEngaged) {
  mgr_ = lockdownManager(false);
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  EXPECT_EQ(lockdown(), std::nullopt);
  EXPECT_FALSE(mgr_->StatusSnapshot("", "").LockdownEngaged);
}

TEST_F(LockdownTest, AFailureToEngageFailsTheConnectAndRestoresTheHost) {
  host_.InjectFault(hostnet::FakeOp::kEngageBlock, {.Text = "nft: no permission"});
  mgr_ = lockdownManager();
  const Error err = mgr_->Connect(Background(), true, request());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "engine: lockdown: nft: no permission");
  EXPECT_EQ(currentState(), State::kError);
  expectHostRestored();
}

}  // namespace
}  // namespace brisdal::engine
