// The in-service gate stays out of a connection's way: refused while a connect runs and
// while connected, with the connection's host changes left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "engine/manager/in_service_gate.h"
#include "engine/testing/manager_fixture.h"
#include "ipc/control_server.h"

namespace brisdal::engine {
namespace {

using testutil::ManagerTest;

TEST_F(ManagerTest, GateRequestIsRefusedWhileConnectingAndConnected) {
  ipc::TempDataRoot root;
  std::filesystem::create_directories(std::filesystem::path(GateModeFlagPath()).parent_path());
  std::ofstream(GateModeFlagPath()) << "";

  nodes_->SetScript({.dialWaitsForCancel = true});
  auto connect = std::async(std::launch::async,
                            [&] { return manager().Connect(Background(), true, request()); });
  ASSERT_TRUE(nodes_->WaitDials(1));
  const hostnet::FakeHostState connecting = host_.State();
  Result<IsolatedGateRoute> route = mgr_->ApplyGateIsolatedTransaction();
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error().Text(), "engine: busy");
  EXPECT_EQ(host_.State(), connecting);
  ASSERT_FALSE(mgr_->Disconnect(Background()));
  (void)connect.get();

  nodes_->SetScript({});
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  const hostnet::FakeHostState connected = host_.State();
  route = mgr_->ApplyGateIsolatedTransaction();
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error().Text(), "engine: busy");
  EXPECT_EQ(host_.State(), connected);
  ASSERT_FALSE(mgr_->Disconnect(Background()));
  expectHostRestored();
}

}  // namespace
}  // namespace brisdal::engine
