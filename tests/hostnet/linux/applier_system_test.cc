// The journaled applier over the real Linux back end and a real tunnel device, in a
// network namespace per test: a whole connect and disconnect, and a crash at every
// checkpoint followed by startup recovery, must leave the host as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/run.h"
#include "engine/applier/crash_checkpoint.h"
#include "hostnet/linux/testing/host_snapshot.h"
#include "hostnet/linux/testing/linux_connect.h"
#include "hostnet/linux/testing/uplink.h"
#include "recoverylog/testing/temp_dir.h"
#include "tun/testing/netns.h"

namespace brisdal::hostnet {
namespace {

using brisdal::testutil::InNewNetns;
using brisdal::testutil::MustRun;

constexpr char kResolvConf[] = "# from the network manager\nnameserver 10.99.0.1\n";

class ApplierSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { brisdal::testutil::WriteFile(files.resolv_conf, kResolvConf); }

  brisdal::testutil::TempDir dir;
  testutil::LinuxFiles files{dir.File("resolv.conf"), dir.File("data/resolv.conf.backup"),
                             dir.File("data/route-journal.json")};
};

TEST_F(ApplierSystemTest, ConnectVerifyAndRestoreLeaveTheHostAsItWas) {
  InNewNetns([&] {
    testutil::SetUpUplink();
    // Taken once the uplink is up but before anything of the tunnel exists, so it is the state to
    // come back to.
    const testutil::HostSnapshot before = testutil::TakeSnapshot(files.resolv_conf);
    LinuxHostNetwork host(testutil::OptionsFor(files));
    engine::NetworkApplier applier(host, files.journal);
    engine::Plan plan = testutil::NodePlan();
    std::shared_ptr<tun::LinuxTunDevice> device;
    Error err = testutil::ConnectAll(applier, host, plan, &device);
    ASSERT_FALSE(err) << err.Text();
    // A second pass shows that verifying does not disturb what it checks.
    for (int i = 0; i < 2; ++i) {
      err = applier.VerifyTunnel(plan);
      ASSERT_FALSE(err) << err.Text();
    }
    // What the tunnel looks like from the host's side.
    EXPECT_EQ(plan.BypassHosts[0].NextHop, *IPAddr::Parse("10.99.0.1"));
    EXPECT_NE(MustRun("ip", {"route", "get", "203.0.113.10"}).find("via 10.99.0.1 dev veth0"),
              std::string::npos);
    EXPECT_NE(MustRun("ip", {"route", "get", "8.8.8.8"}).find("dev Brisdal src 10.77.0.2"),
              std::string::npos);
    EXPECT_NE(MustRun("ip", {"link", "show", "Brisdal"}).find("mtu 1400"), std::string::npos);
    // Guards the final comparison: if the snapshot missed the connect, equality at the end would
    // prove nothing.
    EXPECT_NE(testutil::TakeSnapshot(files.resolv_conf), before);

    err = applier.Restore(plan);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_FALSE(std::filesystem::exists(files.journal));
    EXPECT_FALSE(std::filesystem::exists(files.resolv_backup));
    // The adapter lives as long as the device is open, so the device has to be closed before the
    // last snapshot.
    ASSERT_FALSE(device->Close());
    EXPECT_EQ(testutil::TakeSnapshot(files.resolv_conf), before);
  });
}

// The adapter disappearing under a running tunnel must make verification fail.
TEST_F(ApplierSystemTest, VerificationNoticesTheAdapterGone) {
  InNewNetns([&] {
    testutil::SetUpUplink();
    LinuxHostNetwork host(testutil::OptionsFor(files));
    engine::NetworkApplier applier(host, files.journal);
    engine::Plan plan = testutil::NodePlan();
    std::shared_ptr<tun::LinuxTunDevice> device;
    ASSERT_FALSE(testutil::ConnectAll(applier, host, plan, &device));
    // Closing the device takes the adapter away while the rest of the plan is still applied.
    ASSERT_FALSE(device->Close());
    Error err = applier.VerifyTunnel(plan);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(),
              "routes: verify: Wintun adapter \"Brisdal\" missing: winnet: no adapter for "
              "Alias=\"Brisdal\"");
    // Undoing must succeed although the interface is already gone.
    err = applier.Restore(plan);
    EXPECT_FALSE(err) << err.Text();
  });
}

class CrashRecoverySystemTest : public ApplierSystemTest,
                                public ::testing::WithParamInterface<std::string> {};

TEST_P(CrashRecoverySystemTest, RecoveryRestoresTheHost) {
  const std::string checkpoint = GetParam();
  InNewNetns([&] {
    testutil::SetUpUplink();
    const testutil::HostSnapshot before = testutil::TakeSnapshot(files.resolv_conf);
    // A separate process is needed because the checkpoint ends the process it is reached in, and
    // the tunnel device with it.
    Result<std::string> out =
        brisdal::Run(Context(), LINUX_CRASH_CHILD,
                     {checkpoint, files.resolv_conf, files.resolv_backup, files.journal});
    ASSERT_FALSE(out);
    const ExitError* exit = As<ExitError>(out.error());
    ASSERT_NE(exit, nullptr) << out.error().Text();
    // Only the crash status proves that the checkpoint was reached, as a failed connect exits with
    // 1 and a completed one with 0.
    ASSERT_EQ(exit->ExitCode(), engine::kCrashExitStatus) << out.error().Text();
    // The journal has to outlive the crash, for it tells recovery what to undo.
    EXPECT_TRUE(std::filesystem::exists(files.journal));

    // These objects share nothing with the child but the files and the namespace, like a service
    // started anew.
    LinuxHostNetwork host(testutil::OptionsFor(files));
    engine::NetworkApplier applier(host, files.journal);
    Error err = applier.RecoverOnStartup();
    ASSERT_FALSE(err) << err.Text();
    EXPECT_FALSE(std::filesystem::exists(files.journal));
    EXPECT_FALSE(std::filesystem::exists(files.resolv_backup));
    EXPECT_EQ(testutil::TakeSnapshot(files.resolv_conf), before);
  });
}

// A name the engine does not know would let the child finish with 0 and so fail the status check.
INSTANTIATE_TEST_SUITE_P(EveryCheckpoint, CrashRecoverySystemTest,
                         ::testing::Values("bypass", "tun_addr", "tunnel_guard", "tun_dns", "ipv6",
                                           "default_vpn_0.0.0.0/1", "default_vpn_128.0.0.0/1"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace brisdal::hostnet
