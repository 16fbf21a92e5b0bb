// Undo removes only what we added: a user's route, or another VPN's, to the same
// destination through the same gateway survives a connect and its restore, whether the
// connect succeeds or fails on it. Each test runs in a network namespace of its own.
#include <gtest/gtest.h>

#include <memory>

#include "hostnet/linux/testing/host_snapshot.h"
#include "hostnet/linux/testing/linux_connect.h"
#include "hostnet/linux/testing/uplink.h"
#include "recoverylog/testing/temp_dir.h"
#include "tun/testing/netns.h"

namespace brisdal::hostnet {
namespace {

using brisdal::testutil::InNewNetns;
using brisdal::testutil::MustRun;

class RouteOwnershipSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { brisdal::testutil::WriteFile(files.resolv_conf, "nameserver 10.99.0.1\n"); }

  // Connects and restores; the host must then be as it was, the user's routes included.
  void connectAndRestore(bool connect_fails) {
    const testutil::HostSnapshot before = testutil::TakeSnapshot(files.resolv_conf);
    LinuxHostNetwork host(testutil::OptionsFor(files));
    engine::NetworkApplier applier(host, files.journal);
    engine::Plan plan = testutil::NodePlan();
    std::shared_ptr<tun::LinuxTunDevice> device;
    Error err = testutil::ConnectAll(applier, host, plan, &device);
    EXPECT_EQ(static_cast<bool>(err), connect_fails) << err.Text();
    err = applier.Restore(plan);
    EXPECT_FALSE(err) << err.Text();
    if (device) {
      EXPECT_FALSE(device->Close());
    }
    EXPECT_EQ(testutil::TakeSnapshot(files.resolv_conf), before);
  }

  brisdal::testutil::TempDir dir;
  testutil::LinuxFiles files{dir.File("resolv.conf"), dir.File("data/resolv.conf.backup"),
                             dir.File("data/route-journal.json")};
};

TEST_F(RouteOwnershipSystemTest, AUsersRouteToTheNodeWithAnotherMetricSurvives) {
  InNewNetns([&] {
    testutil::SetUpUplink();
    MustRun("ip", {"route", "add", "203.0.113.10/32", "via", "10.99.0.1", "dev", "veth0",
                   "metric", "0", "proto", "boot"});
    connectAndRestore(false);
  });
}

TEST_F(RouteOwnershipSystemTest, AnotherVPNsHalfDefaultRouteSurvives) {
  InNewNetns([&] {
    testutil::SetUpUplink();
    MustRun("ip", {"route", "add", "0.0.0.0/1", "via", "10.99.0.1", "dev", "veth0", "metric",
                   "0", "proto", "static"});
    connectAndRestore(false);
  });
}

// Our bypass route cannot be added next to an identical one of the user's; the failed
// change stays pending and is undone, which must not take the user's route with it.
TEST_F(RouteOwnershipSystemTest, AFailedAddNextToAnIdenticalUserRouteLeavesItAlone) {
  InNewNetns([&] {
    testutil::SetUpUplink();
    MustRun("ip", {"route", "add", "203.0.113.10/32", "via", "10.99.0.1", "dev", "veth0",
                   "metric", "1", "proto", "static"});
    connectAndRestore(true);
  });
}

}  // namespace
}  // namespace brisdal::hostnet
