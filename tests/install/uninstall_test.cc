#include <gtest/gtest.h>

#include <filesystem>

#include "engine/applier/network_applier.h"
#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"
#include "recoverylog/journal_file.h"
#include "recoverylog/testing/temp_dir.h"
#include "service/installer.h"

namespace brisdal::service {
namespace {

using hostnet::FakeFault;
using hostnet::FakeHostNetwork;
using hostnet::FakeOp;
namespace hosts = hostnet::testutil;

// A journal left by a crash while a bypass route to a node was in place.
recoverylog::Journal BypassJournal() {
  // Prefix, next hop and interface are the same as those of the route that the test puts into the
  // fake host, so that replaying the journal finds a route to delete.
  recoverylog::Mutation bypass{.ID = "bypass-1",
                               .Kind = recoverylog::kKindBypassRoute,
                               .DestPrefix = "203.0.113.7/32",
                               .NextHop = "192.168.1.1",
                               .IfIndex = hosts::kEthIndex,
                               .IfLUID = hosts::kEthLUID};
  return recoverylog::Journal{.Phase = recoverylog::kPhaseBypass, .Applied = std::vector{bypass}};
}

bool HasBypassRoute(FakeHostNetwork& host) {
  for (const auto& r : host.State().Routes) {
    // Compares the destination alone, whatever the next hop or interface.
    if (r.Route.Destination == hosts::Prefix("203.0.113.7/32")) return true;
  }
  return false;
}

TEST(UninstallNetworkCleanupTest, UndoesWhatIsLeftInTheHost) {
  struct Case {
    const char* name;
    bool journal;
    bool lockdown;
    std::vector<std::pair<FakeOp, FakeFault>> faults;
    std::string err;  // empty: success
    bool journal_after;
    std::string suffix = "";  // where the journal is: the service's, or the gate's beside it
  };
  const Case cases[] = {
      {"nothing left", false, false, {}, "", false},
      {"a journal from a crash", true, false, {}, "", false},
      {"the journal of a gate killed in its soak", true, false, {}, "", false,
       engine::kFullTunnelJournalSuffix},
      {"a lockdown left in place", false, true, {}, "", false},
      {"both", true, true, {}, "", false},
      {"a journal that cannot be replayed", true, false,
       {{FakeOp::kDeleteRoute, FakeFault{.Text = "access denied", .Always = true}},
        {FakeOp::kDeleteRouteFallback, FakeFault{.Text = "access denied", .Always = true}}},
       "uninstall recover: routes: recovery refuse ready", true},
      {"a lockdown that cannot be lifted", false, true,
       {{FakeOp::kLiftBlock, FakeFault{.Text = "nft: permission denied", .Always = true}}},
       "uninstall: remove lockdown: nft: permission denied", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brisdal::testutil::TempDir dir;
    const std::string journal = dir.File("Client/route-journal.json");
    hostnet::FakeHostState state = hosts::PhysicalHost();
    if (c.journal) state.Routes.push_back(hosts::Route("203.0.113.7/32", "192.168.1.1", hosts::kEthIndex, hosts::kEthLUID, 0));
    FakeHostNetwork host(state);
    if (c.lockdown) {
      ASSERT_FALSE(host.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {hosts::Addr("203.0.113.7")}}));
    }
    if (c.journal) {
      ASSERT_FALSE(recoverylog::Write(journal + c.suffix, BypassJournal()));
    }
    for (const auto& [op, fault] : c.faults) host.InjectFault(op, fault);

    const Error err = UninstallNetworkCleanup(host, journal);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_FALSE(HasBypassRoute(host));
      EXPECT_FALSE(*host.BlockEngaged());
    } else {
      EXPECT_EQ(err.Text().rfind(c.err, 0), 0u) << err.Text();
    }
    EXPECT_EQ(std::filesystem::exists(journal + c.suffix), c.journal_after);
  }
}

}  // namespace
}  // namespace brisdal::service
