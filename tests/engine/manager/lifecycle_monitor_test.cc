// The lifecycle monitor over a connected manager on a fake host. The applier leaves
// the physical default route in place (as the self-test mode does), so the monitor
// sees the route the host would take outside the tunnel.
#include "engine/manager/lifecycle_monitor.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errorf.h"
#include "engine/testing/manager_fixture.h"
#include "hostnet/default_route_metric.h"

namespace brisdal::engine {
namespace {

using namespace std::chrono_literals;

using hostnet::testutil::kEthLUID;
using hostnet::testutil::kWlanLUID;
using state::State;

class LifecycleTest : public testutil::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    auto o = options();
    o.Routes = std::shared_ptr<RouteApplier>(&skipping_, [](RouteApplier*) {});
    // Every reconnect attempt fails at once, so a recycle ends in Error with its reason.
    o.RequestTicket = [](const Context&, const ipc::NeedAccessTicket&) -> Result<std::string> {
      return Fail(Error::New("no ticket"));
    };
    mgr_ = NewManager(std::move(o));
    monitor_ = std::make_unique<LifecycleMonitor>(*mgr_, 1ms);
  }
  void TearDown() override {
    monitor_.reset();
    ManagerTest::TearDown();
  }

  // The default route's metric on each physical adapter.
  void setDefaultMetrics(uint32_t eth, uint32_t wlan) {
    hostnet::FakeHostState s = host_.State();
    for (auto& r : s.Routes) {
      if (r.Route.Destination.Bits() != 0) continue;
      r.Route.Metric = r.Route.InterfaceLUID == kEthLUID ? eth : wlan;
    }
    ASSERT_FALSE(host_.SetState(s));
  }
  // Lets the monitor run this many ticks' worth of checks.
  void letTick() {
    const int before = host_.Calls(hostnet::FakeOp::kGetIPv4DefaultRoute);
    ASSERT_TRUE(testutil::Eventually(
        [&] { return host_.Calls(hostnet::FakeOp::kGetIPv4DefaultRoute) >= before + 5; }));
  }
  std::string failure() {
    EXPECT_TRUE(testutil::Eventually([&] { return currentState() == State::kError; }));
    return stateText();
  }

  NetworkApplier skipping_{host_, journal_path_, /*skip_default_vpn=*/true};
  std::unique_ptr<LifecycleMonitor> monitor_;
};

TEST_F(LifecycleTest, SwitchingNetworksWhileDisconnectedNeverRecycles) {
  monitor_->Start();
  letTick();
  setDefaultMetrics(100, 50);  // Wi-Fi takes over
  letTick();
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  letTick();
  EXPECT_EQ(currentState(), State::kConnected);
}

TEST_F(LifecycleTest, ADefaultRouteMovingWhileConnectedRecycles) {
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  monitor_->Start();
  letTick();
  setDefaultMetrics(100, 25);
  EXPECT_EQ(failure(), Sprintf("lifecycle: default route LUID changed %d→%d; reconnect "
                               "ticket: no ticket",
                               kEthLUID, kWlanLUID));
}

// Linux default routes often carry metric 0; only Windows sets low metrics aside.
TEST_F(LifecycleTest, AMoveToALowMetricRouteRecyclesUnlessThePlatformSetsItAside) {
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  monitor_->Start();
  letTick();
  setDefaultMetrics(100, 0);
  if (hostnet::DefaultRouteMetricIgnored(0)) {
    letTick();
    EXPECT_EQ(currentState(), State::kConnected);
    return;
  }
  EXPECT_EQ(failure(), Sprintf("lifecycle: default route LUID changed %d→%d; reconnect "
                               "ticket: no ticket",
                               kEthLUID, kWlanLUID));
}

TEST_F(LifecycleTest, ANewEgressAdapterWhileConnectedRecycles) {
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  monitor_->Start();
  letTick();
  hostnet::FakeHostState s = host_.State();
  s.Adapters.push_back(hostnet::testutil::Adapter(9, 0x0006000003000000, "Wintun Userspace",
                                                  "Wintun Userspace Tunnel", 6, true, 25));
  ASSERT_FALSE(host_.SetState(s));
  letTick();
  EXPECT_EQ(currentState(), State::kConnected) << "an adapter named for Wintun never counts";
  s.Adapters.push_back(hostnet::testutil::Adapter(11, 0x0006000004000000, "Ethernet 3",
                                                  "USB Ethernet Adapter", 6, true, 25));
  ASSERT_FALSE(host_.SetState(s));
  EXPECT_EQ(failure(),
            "lifecycle: new egress if 11 appeared while Connected; reconnect ticket: no ticket");
}

TEST_F(LifecycleTest, AFailedEgressListingRecyclesFailClosed) {
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  host_.InjectFault(hostnet::FakeOp::kListAdapters, {.Text = "enum broke", .Always = true});
  monitor_->Start();
  EXPECT_EQ(failure(),
            "lifecycle: IPv6 egress enum failed: enum broke; reconnect ticket: no ticket");
}

TEST_F(LifecycleTest, PowerResumeRecyclesOnlyALiveConnection) {
  monitor_->OnPowerResume();  // disconnected: nothing
  EXPECT_EQ(currentState(), State::kDisconnected);
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  monitor_->OnPowerResume();
  EXPECT_EQ(failure(), "lifecycle: power resume; reconnect ticket: no ticket");
  monitor_->OnPowerResume();  // in Error: nothing
  EXPECT_EQ(currentState(), State::kError);
}

TEST_F(LifecycleTest, StopIsSafeTwiceAndWithoutStart) {
  monitor_->Stop();
  monitor_->Stop();
  auto other = std::make_unique<LifecycleMonitor>(*mgr_, 1ms);
  other->Start();
  other->Stop();
  other->Stop();
}

}  // namespace
}  // namespace brisdal::engine
