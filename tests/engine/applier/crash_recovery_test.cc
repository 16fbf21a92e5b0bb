// Crash checkpoints for real: a child process connects against a fake host kept in a
// file and dies at the checkpoint; recovery in this (fresh) process must bring the host
// back to what was captured and leave no journal.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>

#include "base/run.h"
#include "engine/applier/crash_checkpoint.h"
#include "engine/applier/network_applier.h"
#include "engine/testing/connect_plan.h"
#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"
#include "recoverylog/journal_file.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::engine {
namespace {

struct Checkpoint {
  std::string name;
  std::string last_applied;  // the journal's newest change when the child died there
};

const Checkpoint kCheckpoints[] = {
    {"bypass", "bypass-203.0.113.10"},
    {"tun_addr", "tun-addr"},
    {"tunnel_guard", "tunnel-guard"},
    {"ipv6", "ipv6-phys-3"},
    {"default_vpn_0.0.0.0/1", "default-vpn-0.0.0.0/1"},
    {"default_vpn_128.0.0.0/1", "default-vpn-128.0.0.0/1"},
    {"tun_dns", "tun-dns"},
};

void PrintTo(const Checkpoint& c, std::ostream* os) { *os << c.name; }

// checkpoint, IPv6 bound on the wired adapter, bypass hosts, tunnel adapter vanishes.
using CrashCase = std::tuple<Checkpoint, bool, int, bool>;

class CrashRecoveryTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashRecoveryTest, RecoveryRestoresTheCapturedHost) {
  const auto& [checkpoint, ipv6, bypass_hosts, vanishes] = GetParam();
  brisdal::testutil::TempDir dir;
  const std::string host_file = dir.File("host.json");
  const std::string journal = dir.File("Client/route-journal.json");
  hostnet::FakeHostState captured = hostnet::testutil::PhysicalHost(ipv6, false);
  if (!vanishes) captured.Adapters.push_back(hostnet::testutil::TunnelAdapter());
  ASSERT_FALSE(hostnet::SaveFakeHostState(host_file, captured));

  Result<std::string> out =
      brisdal::Run(Context(), CRASH_CHILD,
                   {checkpoint.name, host_file, journal, std::to_string(bypass_hosts),
                    vanishes ? "vanishes" : "stays"});
  const bool reachable = bypass_hosts > 0 || checkpoint.name != "bypass";
  if (reachable) {
    ASSERT_FALSE(out);
    const std::string text = out.error().Text();
    const ExitError* exit = As<ExitError>(out.error());
    ASSERT_NE(exit, nullptr) << text;
    EXPECT_EQ(exit->ExitCode(), kCrashExitStatus) << text;
    const std::string marker = "BRISDAL_CRASH_CHECKPOINT=" + checkpoint.name + "\n";
    EXPECT_NE(text.find(marker + marker + "brisdal: fault-inject crash after " + checkpoint.name),
              std::string::npos)
        << text;
  } else {
    ASSERT_TRUE(out) << out.error().Text();  // completed: a crash after the connect
  }

  Result<recoverylog::Journal> left = recoverylog::Read(journal);
  ASSERT_TRUE(left) << left.error().Text();
  EXPECT_FALSE(left->Pending);
  ASSERT_TRUE(left->Applied);
  EXPECT_EQ(left->Applied->back().ID,
            reachable ? checkpoint.last_applied : "tun-dns");

  Result<std::unique_ptr<hostnet::FakeHostNetwork>> host =
      hostnet::FakeHostNetwork::OpenFile(host_file);
  ASSERT_TRUE(host) << host.error().Text();
  if (vanishes) {
    ASSERT_FALSE((*host)->RemoveAdapter("Brisdal"));
  }
  NetworkApplier applier(**host, journal);
  Error err = applier.RecoverOnStartup();
  ASSERT_FALSE(err) << err.Text();

  EXPECT_FALSE(std::filesystem::exists(journal));
  const hostnet::FakeHostState now = *hostnet::LoadFakeHostState(host_file);
  EXPECT_EQ(now, testutil::WithTunnelSettingsOf(captured, now));
}

std::string caseName(const ::testing::TestParamInfo<CrashCase>& info) {
  const auto& [checkpoint, ipv6, bypass_hosts, vanishes] = info.param;
  std::string name = checkpoint.name + (ipv6 ? "_ipv6" : "_no_ipv6") + "_bypass" +
                     std::to_string(bypass_hosts) + (vanishes ? "_tun_vanishes" : "_tun_stays");
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryCheckpoint, CrashRecoveryTest,
                         ::testing::Combine(::testing::ValuesIn(kCheckpoints), ::testing::Bool(),
                                            ::testing::Values(0, 1, 3), ::testing::Bool()),
                         caseName);

}  // namespace
}  // namespace brisdal::engine
