// Lockdown mode of the connection manager: engaged by a connect with the nodes allowed,
// kept through a failed reconnect and a restart, lifted only by the user's disconnect.
#include <gtest/gtest.h>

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

  ASSERT_FALSE(mgr_->Disconnect(Background()));
  EXPECT_EQ(lockdown(), std::nullopt);
  EXPECT_FALSE(mgr_->StatusSnapshot("", "").LockdownEngaged);
  expectHostRestored();
}

TEST_F(LockdownTest, StaysThroughFailedReconnectsAndARestartUntilTheUserDisconnects) {
  mgr_ = lockdownManager();
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  nodes_->SetScript({.dialErr = Error::New("no route")});
  (void)nodes_->Peer(0)->session->Close(Background());
  ASSERT_TRUE(testutil::Eventually([&] { return currentState() == State::kError; }));
  EXPECT_EQ(lockdown(), kEveryNode);

  // The service stops (its manager goes, restoring the host) and starts again.
  mgr_.reset();
  EXPECT_EQ(lockdown(), kEveryNode);
  mgr_ = lockdownManager();
  EXPECT_TRUE(mgr_->StatusSnapshot("", "").LockdownEngaged);

  ASSERT_FALSE(mgr_->Disconnect(Background()));
  EXPECT_EQ(lockdown(), std::nullopt);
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
