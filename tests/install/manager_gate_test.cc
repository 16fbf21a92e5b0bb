// The in-service gate over the service's own applier on a fake host: refused without the
// gate-mode flag file, without the journaled applier and without a default route; with
// them, one bypass route that the next disconnect (or the next gate request) restores.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "diag/log.h"
#include "engine/applier/network_applier.h"
#include "engine/applier/noop_applier.h"
#include "engine/manager/in_service_gate.h"
#include "engine/manager/manager.h"
#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"
#include "ipc/control_server.h"
#include "recoverylog/journal_file.h"

namespace brisdal::engine {
namespace {

using hostnet::FakeHostNetwork;
using hostnet::FakeOp;

// The destination and next hop that the gate must report; as a /32 it covers a single address.
const hostnet::IPv4Route kGateRoute{*IPPrefix::Parse("198.51.100.55/32"),
                                    *IPAddr::Parse("192.168.1.1")};

class ManagerGateTest : public ::testing::Test {
 protected:
  void SetUp() override { diag::InitDefault(nullptr); }

  void enableGateMode() {
    // An output stream does not create directories, so the parent has to exist first. The flag
    // file stays empty: its presence is enough to enable the mode.
    std::filesystem::create_directories(std::filesystem::path(GateModeFlagPath()).parent_path());
    std::ofstream(GateModeFlagPath()) << "";
    ASSERT_TRUE(GateModeEnabled());
  }

  std::unique_ptr<Manager> manager(std::shared_ptr<RouteApplier> routes) {
    // The manager gets a bare pointer to host_, so it must not outlive the fixture.
    return NewManager(ManagerOptions{.Routes = std::move(routes), .Host = &host_});
  }
  std::unique_ptr<Manager> manager() {
    // This is the journaled applier, writing to the same journal path that the tests look for on
    // disk.
    return manager(std::make_shared<NetworkApplier>(host_, journal_));
  }

  // How many routes to the gate's destination the host has.
  int gateRoutes() const {
    int n = 0;
    for (const hostnet::FakeRoute& r : host_.State().Routes) {
      // Only the destination is compared, so a second route to it through another next hop would
      // be counted too.
      if (r.Route.Destination == kGateRoute.Destination) ++n;
    }
    return n;
  }

  // Declared before journal_, so the temporary data root is in place when DefaultPath() is asked.
  ipc::TempDataRoot root_;
  const std::string journal_ = recoverylog::DefaultPath();
  FakeHostNetwork host_{hostnet::testutil::PhysicalHost()};
};

TEST_F(ManagerGateTest, RefusedWithNothingChanged) {
  struct Case {
    const char* name;
    bool gate_mode;
    bool real_applier;
    bool default_route;
    std::string error;
  };
  // Each row takes away one requirement and keeps the other two, so the error can only come from
  // the one that is missing.
  const Case cases[] = {
      {"no flag file", false, true, true, "engine: gate mode not enabled"},
      {"no journaled applier", true, false, true, "engine: WindowsApplier required"},
      {"no default route", true, true, false, "no default route"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so a flag file left by the row before must go first.
    std::filesystem::remove(GateModeFlagPath());
    if (c.gate_mode) enableGateMode();
    hostnet::FakeHostState state = hostnet::testutil::PhysicalHost();
    // The default route is the one whose prefix length is 0; erasing it leaves the rest of the
    // host as it was.
    if (!c.default_route) std::erase_if(state.Routes, [](const hostnet::FakeRoute& r) {
      return r.Route.Destination.Bits() == 0;
    });
    ASSERT_FALSE(host_.SetState(state));
    std::unique_ptr<Manager> mgr =
        c.real_applier ? manager() : manager(std::make_shared<NoopApplier>());
    Result<IsolatedGateRoute> route = mgr->ApplyGateIsolatedTransaction();
    ASSERT_FALSE(route);
    EXPECT_EQ(route.error().Text(), c.error);
    // The whole host state is compared, so a refusal that had added a route and not removed it
    // would fail here.
    EXPECT_EQ(host_.State(), state);
    EXPECT_FALSE(std::filesystem::exists(journal_));
  }
}

// Both requests use the same manager. The second first undoes the transaction of the first, so the
// host holds one gate route after each request, never two, and the journal exists for as long as a
// route is in place.
TEST_F(ManagerGateTest, RouteStaysUntilDisconnectAndASecondRequestRestoresTheFirst) {
  enableGateMode();
  const hostnet::FakeHostState before = host_.State();
  std::unique_ptr<Manager> mgr = manager();
  for (int request = 1; request <= 2; ++request) {
    SCOPED_TRACE(request);
    Result<IsolatedGateRoute> route = mgr->ApplyGateIsolatedTransaction();
    ASSERT_TRUE(route) << route.error().Text();
    EXPECT_EQ(route->Destination, kGateRoute.Destination);
    EXPECT_EQ(route->NextHop, kGateRoute.NextHop);
    EXPECT_EQ(gateRoutes(), 1);
    EXPECT_TRUE(std::filesystem::exists(journal_));
  }
  // Two requests have added two routes, and only the first has been deleted so far; the second
  // goes with the disconnect below.
  EXPECT_EQ(host_.Calls(FakeOp::kDeleteRoute), 1);  // the first request's route, once

  ASSERT_FALSE(mgr->Disconnect(Background()));
  EXPECT_EQ(host_.State(), before);
  EXPECT_FALSE(std::filesystem::exists(journal_));
}

TEST_F(ManagerGateTest, AFailedBypassLeavesNothing) {
  enableGateMode();
  const hostnet::FakeHostState before = host_.State();
  // A route is added in one way and then in a fallback way, so both have to fail. Always keeps the
  // faults in force for repeated calls, and the error joins both texts with " / ".
  host_.InjectFault(FakeOp::kAddRoute, {.Text = "no route for you", .Always = true});
  host_.InjectFault(FakeOp::kAddRouteFallback, {.Text = "nor this way", .Always = true});
  std::unique_ptr<Manager> mgr = manager();
  Result<IsolatedGateRoute> route = mgr->ApplyGateIsolatedTransaction();
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error().Text(), "routes: bypass 198.51.100.55/32: no route for you / nor this way");
  EXPECT_EQ(host_.State(), before);
  EXPECT_FALSE(std::filesystem::exists(journal_));
}

}  // namespace
}  // namespace brisdal::engine
