#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/applier/network_applier.h"
#include "engine/testing/applier_fixture.h"

namespace brisdal::engine {
namespace {

using hostnet::FakeOp;
using hostnet::testutil::Addr;
using hostnet::testutil::kEthIndex;
using hostnet::testutil::kTunLUID;
using recoverylog::Journal;
using recoverylog::Mutation;
using Ids = std::vector<std::string>;

Mutation bypass(const std::string& addr, const std::string& next_hop = "192.168.1.1") {
  return Mutation{.ID = "bypass-" + addr,
                  .Kind = "bypass_route",
                  .DestPrefix = addr + "/32",
                  .NextHop = next_hop,
                  .IfIndex = kEthIndex};
}

Mutation tunAddr(const std::string& alias) {
  return Mutation{
      .ID = "tun-addr", .Kind = "tun_addr", .DestPrefix = "10.77.0.2/24", .TunName = alias};
}

Mutation ipv6(uint32_t index, const std::string& name, std::optional<bool> was) {
  return Mutation{.ID = "ipv6-phys-" + std::to_string(index),
                  .Kind = "ipv6_set",
                  .IPv6IfIndex = index,
                  .IPv6IfName = name,
                  .IPv6WasEnabled = was,
                  .IPv6NowEnabled = false};
}

class RestoreTest : public testutil::ApplierTest {
 protected:
  // Leaves a journal on disk as an earlier run would have.
  void leaveJournal(std::optional<Mutation> pending, std::vector<Mutation> applied) {
    Journal j{.Phase = "bypass", .Pending = std::move(pending), .Applied = std::move(applied)};
    ASSERT_FALSE(recoverylog::Write(journal_path_, j));
  }
};

TEST_F(RestoreTest, UndoesEverythingAndDeletesTheJournal) {
  ASSERT_FALSE(testutil::ApplyAll(applier_, plan_));
  ASSERT_FALSE(applier_.Restore(plan_));
  EXPECT_FALSE(journalExists());
  expectHostRestored();
  EXPECT_FALSE(plan_.DefaultViaTUN);
  EXPECT_TRUE(plan_.Gate.RoutesApplied);  // no flag but DefaultViaTUN changes
  ASSERT_FALSE(applier_.Restore(plan_));  // nothing left: still fine
}

// A restore cut short (Windows gives a service about 20 s at shutdown) must have given the
// host its routing back first: the undos that are platform calls (routes, the guard,
// IPv6) come before those that run system programs (DNS, the address), each group last
// to first. The wireless adapter's IPv6 was off already: nothing to undo there.
TEST_F(RestoreTest, RoutesAndTheGuardAreUndoneBeforeWhatRunsPrograms) {
  using hostnet::FakeOp;
  ASSERT_FALSE(testutil::ApplyAll(applier_, plan_));
  const size_t before = host_.CallOrder().size();
  ASSERT_FALSE(applier_.Restore(plan_));
  std::vector<FakeOp> undone;
  const std::vector<FakeOp> calls = host_.CallOrder();
  for (size_t i = before; i < calls.size(); ++i) {
    if (calls[i] != FakeOp::kListAdapters) undone.push_back(calls[i]);
  }
  EXPECT_EQ(undone, (std::vector<FakeOp>{FakeOp::kDeleteRoute, FakeOp::kDeleteRoute,
                                         FakeOp::kSetIPv6EnabledNamed,
                                         FakeOp::kRemoveTunnelGuard, FakeOp::kDeleteRoute,
                                         FakeOp::kDeleteRoute, FakeOp::kClearDNSServersOnAlias,
                                         FakeOp::kResetTunnelAddress}));
  expectHostRestored();
}

TEST_F(RestoreTest, RestoreAfterCaptureDeletesTheJournal) {
  ASSERT_FALSE(applier_.Capture(plan_));
  ASSERT_TRUE(journalExists());
  ASSERT_FALSE(applier_.Restore(plan_));
  EXPECT_FALSE(journalExists());
}

// The first change fails to undo; the second is still undone, only the first is kept,
// and a later restore tries it again.
TEST_F(RestoreTest, FailedUndoStaysJournaledAndIsRetried) {
  ASSERT_FALSE(applier_.Capture(plan_));
  ASSERT_FALSE(applier_.ApplyBypass(plan_));
  host_.InjectFault(FakeOp::kDeleteRoute, {.Text = "rc=5", .Always = true});
  host_.InjectFault(FakeOp::kDeleteRouteFallback, {.Text = "access denied", .Skip = 1});

  EXPECT_EQ(applier_.Restore(plan_).Text(), "access denied");
  const Journal j = journal();
  EXPECT_EQ(j.Phase, "restore_failed");
  EXPECT_EQ(appliedIDs(), Ids{"bypass-203.0.113.10"});
  EXPECT_FALSE(j.Pending);
  EXPECT_TRUE(j.OriginalDefault);  // records of the original state are kept as they were
  EXPECT_EQ(j.OriginalIPv6.size(), 2u);

  ASSERT_FALSE(applier_.Restore(plan_));
  EXPECT_FALSE(journalExists());
  expectHostRestored();
}

// What a failed restore left journaled is never dropped: the next capture undoes it
// first, refuses to connect while that fails, and starts afresh once it succeeds.
TEST_F(RestoreTest, CaptureRetriesWhatAFailedRestoreLeft) {
  ASSERT_FALSE(applier_.Capture(plan_));
  ASSERT_FALSE(applier_.ApplyBypass(plan_));
  host_.InjectFault(FakeOp::kDeleteRouteFallback, {.Text = "denied", .Always = true});
  host_.InjectFault(FakeOp::kDeleteRoute, {.Text = "rc=5", .Always = true});
  ASSERT_TRUE(applier_.Restore(plan_));
  ASSERT_EQ(appliedIDs().size(), 2u);

  EXPECT_EQ(applier_.Capture(plan_).Text(), "routes: previous restore incomplete: denied");
  EXPECT_EQ(journal().Phase, "restore_failed");
  EXPECT_EQ(appliedIDs().size(), 2u);

  // A capture that then fails to read the host must not lose them either: the restore
  // after the failed connect still has them to undo.
  host_.InjectFault(FakeOp::kCaptureIPv6State, {.Text = "cmdlet failed", .Always = true});
  EXPECT_EQ(applier_.Capture(plan_).Text(), "routes: previous restore incomplete: denied");
  EXPECT_TRUE(applier_.Restore(plan_));
  EXPECT_EQ(appliedIDs().size(), 2u);

  const hostnet::FakeFault none{.Text = "unused", .Skip = 1000};
  host_.InjectFault(FakeOp::kDeleteRoute, none);
  host_.InjectFault(FakeOp::kDeleteRouteFallback, none);
  host_.InjectFault(FakeOp::kCaptureIPv6State, none);
  ASSERT_FALSE(applier_.Capture(plan_));
  EXPECT_EQ(journal().Phase, "capture");
  EXPECT_FALSE(journal().Applied);
  expectHostRestored();
  EXPECT_EQ(plan_.CapturedDefault.NextHop, Addr("192.168.1.1"));
}

// The host is captured only once our own changes are gone: a capture after an apply that
// was never restored must not take the tunnel's routes for the host's.
TEST_F(RestoreTest, CaptureUndoesAnApplyNeverRestoredBeforeReadingTheHost) {
  ASSERT_FALSE(testutil::ApplyAll(applier_, plan_));
  Plan next = testutil::TunnelPlan(2);
  ASSERT_FALSE(applier_.Capture(next));
  EXPECT_EQ(next.CapturedDefault.NextHop, Addr("192.168.1.1"));
  EXPECT_EQ(next.CapturedDefault.InterfaceIndex, static_cast<int>(kEthIndex));
  EXPECT_FALSE(journal().Applied);
  expectHostRestored();
}

TEST_F(RestoreTest, AFailedDeleteOfTheJournalKeepsItDirty) {
  ASSERT_FALSE(applier_.Capture(plan_));
  ASSERT_FALSE(applier_.ApplyBypass(plan_));
  testutil::FailNextUnlink(journal_path_, EACCES);
  EXPECT_EQ(applier_.Restore(plan_).Text(), "remove " + journal_path_ + ": permission denied");
  const Journal j = journal();
  EXPECT_EQ(j.Phase, "restore_failed");
  EXPECT_EQ(j.Applied, std::vector<Mutation>{});
  expectHostRestored();
}

TEST_F(RestoreTest, RecoverWithoutJournalSucceeds) { EXPECT_FALSE(applier_.RecoverOnStartup()); }

TEST_F(RestoreTest, RecoverUndoesAJournalTolerantly) {
  // The pending route was never added, the adapter of the tunnel address is gone, and
  // the IPv6 change names an index that no longer exists: all count as undone.
  ASSERT_FALSE(host_.RemoveAdapter("Brisdal"));
  ASSERT_FALSE(
      host_.AddRoute({*IPPrefix::Parse("203.0.113.10/32"), Addr("192.168.1.1"), kEthIndex, 0, 1}));
  ASSERT_FALSE(host_.SetIPv6EnabledNamed(kEthIndex, "", false));
  const std::vector<Mutation> applied = {
      bypass("203.0.113.10"), tunAddr("Brisdal"), ipv6(kEthIndex, "", true), ipv6(99, "", true),
      Mutation{.ID = "orig-default", .Kind = "original_default"}};
  leaveJournal(bypass("198.51.100.7"), applied);

  ASSERT_FALSE(applier_.RecoverOnStartup());
  EXPECT_FALSE(journalExists());
  EXPECT_EQ(host_.Calls(FakeOp::kResetTunnelAddress), 0);
  EXPECT_EQ(host_.State(), hostnet::testutil::PhysicalHost());

  // The same journal again finds everything gone.
  leaveJournal(bypass("198.51.100.7"), applied);
  ASSERT_FALSE(applier_.RecoverOnStartup());
  EXPECT_FALSE(journalExists());
}

TEST_F(RestoreTest, UndoByKind) {
  const struct {
    std::string name;
    Mutation m;
    std::optional<FakeOp> op;  // the call that fails, with text
    std::string text;
    std::string error;  // what the undo gives; empty: undone
  } cases[] = {
      {"route already gone", bypass("203.0.113.10"), FakeOp::kDeleteRouteFallback,
       "The route deletion failed: Element not found.", ""},
      {"route undo refused", bypass("203.0.113.10"), FakeOp::kDeleteRouteFallback, "access denied",
       "access denied"},
      {"address undo refused", tunAddr("Brisdal"), FakeOp::kResetTunnelAddress, "busy", "busy"},
      {"address reset finds nothing", tunAddr("Brisdal"), FakeOp::kResetTunnelAddress,
       "Element not found.", ""},
      {"adapter list unreadable: address reset anyway", tunAddr("Brisdal"), FakeOp::kListAdapters,
       "no list", ""},
      {"address without alias", tunAddr(""), std::nullopt, "", "winnet: adapter alias required"},
      {"binding already gone", ipv6(3, "Ethernet", true), FakeOp::kSetIPv6EnabledNamed,
       "Ethernet: adapter not found", ""},
      {"binding refused", ipv6(3, "Ethernet", true), FakeOp::kSetIPv6EnabledNamed, "access denied",
       "access denied"},
      {"dns of a vanished adapter", Mutation{.Kind = "tun_dns", .TunName = "Gone"}, std::nullopt,
       "", ""},
      {"dns reset refused", Mutation{.Kind = "tun_dns", .TunName = "Brisdal"},
       FakeOp::kClearDNSServersOnAlias, "denied", "denied"},
      {"route without next hop", bypass("203.0.113.10", ""), std::nullopt, "",
       "routes: undo bypass_route missing next hop"},
      {"route with a bad next hop", bypass("203.0.113.10", "gw"), std::nullopt, "",
       "routes: undo bypass_route missing next hop"},
      {"route with a bad prefix", Mutation{.Kind = "default_vpn", .DestPrefix = "0.0.0.0"},
       std::nullopt, "", R"(ParsePrefix("0.0.0.0"): no '/')"},
  };
  for (const auto& c : cases) {
    leaveJournal(std::nullopt, {c.m});
    host_.InjectFault(FakeOp::kDeleteRoute, {.Text = "rc=1168"});
    if (c.op) host_.InjectFault(*c.op, {.Text = c.text});
    Error err = applier_.RecoverOnStartup();
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
      EXPECT_FALSE(journalExists()) << c.name;
    } else {
      EXPECT_EQ(err.Text(), "routes: recovery refuse ready (dirty journal): " + c.error) << c.name;
      EXPECT_EQ(journal().Phase, "restore_failed") << c.name;
    }
    (void)recoverylog::Clear(journal_path_);
  }
}

TEST_F(RestoreTest, IPv6RecordsThatCannotBeUndoneAreSkipped) {
  leaveJournal(std::nullopt, {ipv6(3, "Ethernet", std::nullopt), ipv6(0, "", false)});
  ASSERT_FALSE(applier_.RecoverOnStartup());
  EXPECT_EQ(host_.Calls(FakeOp::kSetIPv6EnabledNamed), 0);
}

// The binding goes back to its captured state even when the record shows no change.
// Only a binding the apply turned off is bound again; one that was off already was never
// touched, so its undo leaves it alone too (unbinding may block IPv6 host-wide).
TEST_F(RestoreTest, IPv6BindingsTheApplyTurnedOffComeBackOthersAreLeftAlone) {
  ASSERT_FALSE(host_.SetIPv6EnabledNamed(hostnet::testutil::kWlanIndex, "", true));
  ASSERT_FALSE(host_.SetIPv6EnabledNamed(hostnet::testutil::kEthIndex, "", false));
  leaveJournal(std::nullopt, {ipv6(hostnet::testutil::kWlanIndex, "Wi-Fi", false),
                              ipv6(hostnet::testutil::kEthIndex, "Ethernet", true)});
  ASSERT_FALSE(applier_.RecoverOnStartup());
  EXPECT_TRUE(host_.State().Adapters[2].IPv6Enabled) << "enabled since, and not ours to change";
  EXPECT_TRUE(host_.State().Adapters[1].IPv6Enabled);
}

TEST_F(RestoreTest, TheTunnelGuardIsRemovedEvenWithTheAdapterGone) {
  ASSERT_FALSE(host_.InstallTunnelGuard("Brisdal", *IPAddr::Parse("10.77.0.2")));
  leaveJournal(std::nullopt, {Mutation{.ID = "tunnel-guard",
                                       .Kind = "tunnel_guard",
                                       .DestPrefix = "10.77.0.2/24",
                                       .TunName = "Gone"}});
  ASSERT_FALSE(applier_.RecoverOnStartup());
  EXPECT_FALSE(host_.State().TunnelGuard);
}

// A failed pending change is listed after the failed applied ones; its error comes first.
TEST_F(RestoreTest, FailedPendingAndAppliedChanges) {
  leaveJournal(bypass("198.51.100.7"), {tunAddr("Brisdal"), bypass("203.0.113.10")});
  host_.InjectFault(FakeOp::kDeleteRoute, {.Text = "rc=1168", .Always = true});
  host_.InjectFault(FakeOp::kDeleteRouteFallback, {.Text = "route: access denied", .Always = true});
  host_.InjectFault(FakeOp::kResetTunnelAddress, {.Text = "netsh: busy"});
  EXPECT_EQ(applier_.RecoverOnStartup().Text(),
            "routes: recovery refuse ready (dirty journal): route: access denied");
  const Journal j = journal();
  EXPECT_FALSE(j.Pending);
  EXPECT_EQ(appliedIDs(), (Ids{"tun-addr", "bypass-203.0.113.10", "bypass-198.51.100.7"}));
}

TEST_F(RestoreTest, RecoverRefusesAnUnreadableJournal) {
  std::filesystem::create_directories(std::filesystem::path(journal_path_).parent_path());
  brisdal::testutil::WriteFile(journal_path_, "{\"phase\": \"bypass\", \"applied\": [");
  Error err = applier_.RecoverOnStartup();
  EXPECT_EQ(err.Text().rfind("routes: read recovery journal: json: ", 0), 0u) << err.Text();
  EXPECT_EQ(brisdal::testutil::ReadFile(journal_path_), "{\"phase\": \"bypass\", \"applied\": [");
}

TEST_F(RestoreTest, RecoverRefusesWhenTheJournalSurvivesItsDelete) {
  leaveJournal(std::nullopt, {});
  testutil::FailNextUnlink(journal_path_, 0);  // claims success, deletes nothing
  EXPECT_EQ(applier_.RecoverOnStartup().Text(),
            "routes: recovery refuse ready: journal still present after restore");
}

}  // namespace
}  // namespace brisdal::engine
