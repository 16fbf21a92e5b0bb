// The DNS operations of LinuxHostNetwork, choosing between resolv.conf and
// systemd-resolved, against files in a temporary directory and a scripted resolvectl.
// The loopback interface stands in for the tunnel adapter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "hostnet/adapters.h"
#include "hostnet/linux/linux_host_network.h"
#include "hostnet/linux/testing/scripted_runner.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::hostnet {
namespace {

using brisdal::testutil::ReadFile;
using brisdal::testutil::WriteFile;

constexpr char kOriginal[] = "nameserver 192.168.1.1\n";
constexpr uint32_t kLoopbackIndex = 1;

class LinuxDNSTest : public ::testing::Test {
 protected:
  LinuxHostNetwork host() {
    return LinuxHostNetwork({.ResolvConfPath = resolv_conf,
                             .ResolvConfBackupPath = dir.File("data/resolv.conf.backup"),
                             .ResolvedRuntimeDir = runtime,
                             .Runner = script.Runner()});
  }
  // systemd-resolved running, with resolv.conf a link to one of its files.
  void resolvedWithResolvConfAt(const std::string& file, const std::string& content) {
    std::filesystem::create_directories(runtime);
    WriteFile(runtime + "/io.systemd.Resolve", "");
    WriteFile(runtime + "/" + file, content);
    std::filesystem::remove(resolv_conf);
    ASSERT_EQ(::symlink((runtime + "/" + file).c_str(), resolv_conf.c_str()), 0);
  }
  // ... and asked by the C library.
  void resolvedInCharge() { resolvedWithResolvConfAt("stub-resolv.conf", "nameserver 127.0.0.53\n"); }

  brisdal::testutil::TempDir dir;
  std::string resolv_conf = dir.File("resolv.conf");
  std::string runtime = dir.File("resolve");
  testutil::ScriptedRunner script;
};

// A DHCP client replacing resolv.conf while connected would send names to the physical
// network's servers: ours are put back, each time logged, and the newer file is what
// disconnecting brings back. Once cleared, nothing is watched any more.
TEST_F(LinuxDNSTest, AFileRewrittenWhileConnectedGetsTheTunnelsServersBack) {
  constexpr char kNewer[] = "nameserver 192.168.7.1\n";
  std::mutex mu;
  std::vector<std::string> events;
  LinuxHostNetwork host({.ResolvConfPath = resolv_conf,
                         .ResolvConfBackupPath = dir.File("data/resolv.conf.backup"),
                         .ResolvedRuntimeDir = runtime,
                         .Runner = script.Runner(),
                         .ResolvConfSettle = std::chrono::milliseconds(20),
                         .Notify = [&](const std::string& event, const std::string&) {
                           std::lock_guard lock(mu);
                           events.push_back(event);
                         }});
  WriteFile(resolv_conf, kOriginal);
  ASSERT_FALSE(host.SetDNSServersOnAlias("lo", {"10.77.0.1"}));
  const std::string ours = ReadFile(resolv_conf);

  for (int round = 0; round < 2; ++round) {
    WriteFile(resolv_conf + ".dhcp", kNewer);
    std::filesystem::rename(resolv_conf + ".dhcp", resolv_conf);  // as DHCP clients do
    // The file is written back before the event is logged: wait for both.
    auto put_back = [&] {
      std::lock_guard lock(mu);
      return ReadFile(resolv_conf) == ours && events.size() == static_cast<size_t>(round + 1);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!put_back() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ReadFile(resolv_conf), ours) << "round " << round;
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(events, (std::vector<std::string>{"dns_put_back", "dns_put_back"}));
  }

  ASSERT_FALSE(host.ClearDNSServersOnAlias("lo"));
  EXPECT_EQ(ReadFile(resolv_conf), kNewer);
  WriteFile(resolv_conf, kOriginal);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ReadFile(resolv_conf), kOriginal);
}

TEST_F(LinuxDNSTest, ResolvConfCarriesTheServersUntilCleared) {
  WriteFile(resolv_conf, kOriginal);
  ASSERT_FALSE(host().SetDNSServersOnAlias("lo", {"10.77.0.1", "10.77.0.53"}));
  EXPECT_EQ(*host().DNSServersOnInterface(kLoopbackIndex),
            (std::vector<std::string>{"10.77.0.1", "10.77.0.53"}));
  ASSERT_FALSE(host().ClearDNSServersOnAlias("lo"));
  EXPECT_EQ(ReadFile(resolv_conf), kOriginal);
  EXPECT_TRUE(host().DNSServersOnInterface(kLoopbackIndex)->empty());
  EXPECT_TRUE(script.calls.empty());
}

// A crash takes the tunnel adapter with it but not resolv.conf: the undo after it names
// an adapter that no longer exists and must still bring the file back.
TEST_F(LinuxDNSTest, ClearRestoresTheFileWhenTheAdapterIsGone) {
  WriteFile(resolv_conf, kOriginal);
  ASSERT_FALSE(host().SetDNSServersOnAlias("lo", {"10.77.0.1"}));
  ASSERT_FALSE(host().ClearDNSServersOnAlias("gone0"));
  EXPECT_EQ(ReadFile(resolv_conf), kOriginal);
}

TEST_F(LinuxDNSTest, AnEmptyListClears) {
  WriteFile(resolv_conf, kOriginal);
  ASSERT_FALSE(host().SetDNSServersOnAlias("lo", {"10.77.0.1"}));
  ASSERT_FALSE(host().SetDNSServersOnAlias("lo", {}));
  EXPECT_EQ(ReadFile(resolv_conf), kOriginal);
}

TEST_F(LinuxDNSTest, InputErrors) {
  WriteFile(resolv_conf, kOriginal);
  EXPECT_EQ(host().SetDNSServersOnAlias("  ", {"10.77.0.1"}), kAliasRequired);
  EXPECT_EQ(host().ClearDNSServersOnAlias(""), kAliasRequired);
  EXPECT_EQ(host().DNSServersOnInterface(0).error(), kIfIndexRequired);
  Error missing = host().SetDNSServersOnAlias("gone0", {"10.77.0.1"});
  EXPECT_TRUE(Is(missing, kNotFound));
  EXPECT_EQ(missing.Text(), "winnet: no adapter for Alias=\"gone0\"");
  EXPECT_EQ(ReadFile(resolv_conf), kOriginal);
}

// resolv.conf as resolved's list of the uplinks' servers: the C library asks those
// directly, so the file must change (and come back as the link it was); resolved gets the
// servers on the link too, for the programs that ask it.
TEST_F(LinuxDNSTest, ResolvedsUplinkListIsReplacedAndTheLinkSetToo) {
  resolvedWithResolvConfAt("resolv.conf", kOriginal);
  ASSERT_FALSE(host().SetDNSServersOnAlias("lo", {"10.77.0.1"}));
  EXPECT_FALSE(std::filesystem::is_symlink(resolv_conf));
  EXPECT_EQ(*host().DNSServersOnInterface(kLoopbackIndex), (std::vector<std::string>{"10.77.0.1"}));
  ASSERT_FALSE(host().ClearDNSServersOnAlias("lo"));
  EXPECT_TRUE(std::filesystem::is_symlink(resolv_conf));
  EXPECT_EQ(ReadFile(resolv_conf), kOriginal);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"resolvectl domain",
                                                    "resolvectl dns lo 10.77.0.1",
                                                    "resolvectl domain lo ~.",
                                                    "resolvectl revert lo"}));
}

TEST_F(LinuxDNSTest, SystemdResolvedGetsTheServersOnTheLink) {
  resolvedInCharge();
  script.outputs["resolvectl dns lo"] = "Link 1 (lo): 10.77.0.1 10.77.0.53\n";
  ASSERT_FALSE(host().SetDNSServersOnAlias("lo", {"10.77.0.1", "10.77.0.53"}));
  EXPECT_EQ(*host().DNSServersOnInterface(kLoopbackIndex),
            (std::vector<std::string>{"10.77.0.1", "10.77.0.53"}));
  ASSERT_FALSE(host().ClearDNSServersOnAlias("lo"));
  // The link of an adapter that is gone took its settings with it.
  ASSERT_FALSE(host().ClearDNSServersOnAlias("gone0"));
  EXPECT_EQ(script.calls, (std::vector<std::string>{"resolvectl domain",
                                                    "resolvectl dns lo 10.77.0.1 10.77.0.53",
                                                    "resolvectl domain lo ~.",
                                                    "resolvectl dns lo", "resolvectl revert lo"}));
  EXPECT_TRUE(std::filesystem::is_symlink(resolv_conf));
}

// A backup left while resolv.conf was in charge is restored even when systemd-resolved
// has taken over since.
TEST_F(LinuxDNSTest, ALeftoverBackupIsRestoredWhateverRunsNow) {
  WriteFile(resolv_conf, kOriginal);
  ASSERT_FALSE(host().SetDNSServersOnAlias("lo", {"10.77.0.1"}));
  std::filesystem::create_directories(runtime);
  WriteFile(runtime + "/io.systemd.Resolve", "");
  ASSERT_FALSE(host().ClearDNSServersOnAlias("lo"));
  EXPECT_EQ(ReadFile(resolv_conf), kOriginal);
}

}  // namespace
}  // namespace brisdal::hostnet
