#include "engine/applier/noop_applier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisdal::engine {
namespace {

using Steps = std::vector<std::string>;

TEST(NoopApplier, RecordsTheCallsAndMarksThePlan) {
  NoopApplier a;
  Plan plan;
  plan.Gate.TypeConfigOK = plan.Gate.AdapterOpen = plan.Gate.PumpsStarted = true;
  ASSERT_FALSE(a.Capture(plan));
  ASSERT_FALSE(a.ApplyBypass(plan));
  ASSERT_FALSE(a.ApplyTunnel(plan));
  EXPECT_TRUE(plan.DefaultViaTUN);
  ASSERT_FALSE(a.VerifyTunnel(plan));
  ASSERT_FALSE(a.Restore(plan));
  EXPECT_EQ(a.Steps, (Steps{"capture", "bypass", "tunnel", "verify", "restore"}));
  EXPECT_FALSE(plan.DefaultViaTUN);
  const DataplaneGate g = plan.Gate;
  EXPECT_FALSE(g.TypeConfigOK || g.AdapterOpen || g.AddressApplied || g.RoutesApplied ||
               g.DNSApplied || g.PumpsStarted);
}

TEST(NoopApplier, VerifyFailsUnlessTheTunnelWasMarked) {
  NoopApplier a;
  a.SkipMarkApplied = true;
  Plan plan;
  ASSERT_FALSE(a.ApplyTunnel(plan));
  EXPECT_EQ(a.VerifyTunnel(plan).Text(),
            "routes: verify: network apply absent (adapter/routes/dns not confirmed)");
  EXPECT_EQ(a.Steps, (Steps{"tunnel", "verify"}));
}

}  // namespace
}  // namespace brisdal::engine
