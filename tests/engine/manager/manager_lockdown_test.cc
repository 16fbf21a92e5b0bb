// The fail-closed block of the connection manager: engaged by a connect with the nodes
// as bypass hosts, kept through a failed reconnect and a restart, lifted by the user's
// disconnect and by the service's stop when nobody wants the tunnel; the status says why.
#include <gtest/gtest.h>

#include <atomic>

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
  // The block's bypass hosts while it is engaged.
  std::optional<std::vector<std::string>> lockdown() const {
    const std::optional<hostnet::FakeBlock> block = host_.State().Block;
    if (!block) return std::nullopt;
    return block->BypassHosts;
  }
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

TEST_F(LockdownTest, StaysThroughFailedReconnectsAndARestartUntilTheUserDisconnects) {
  mgr_ = lockdownManager();
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  nodes_->SetScript({.dialErr = Error::New("no route")});
  (void)nodes_->Peer(0)->session->Close(Background());
  // Each failed attempt shows Error on its own for a moment; the sequence's end is the
  // Error that names the reconnect.
  ASSERT_TRUE(testutil::Eventually([&] {
    return currentState() == State::kError &&
           stateText().find("; reconnect connect:") != std::string::npos;
  })) << stateText();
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
