#include "engine/applier/bind_tunnel.h"

#include <gtest/gtest.h>

#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"

namespace brisdal::engine {
namespace {

namespace fakes = hostnet::testutil;

class PlainDevice : public tun::Device {
 public:
  explicit PlainDevice(std::string name) : name_(std::move(name)) {}
  Error Close() override { return Error(); }
  int MTU() const override { return tun::kDefaultMTU; }
  std::string Name() const override { return name_; }
  Result<size_t> Read(std::span<uint8_t>) override { return Fail(tun::kEOF); }
  Result<size_t> Write(ByteView packet) override { return packet.size(); }

 private:
  std::string name_;
};

class InterfaceDevice final : public PlainDevice, public tun::AdapterIdentity {
 public:
  InterfaceDevice(std::string name, uint64_t luid) : PlainDevice(std::move(name)), luid_(luid) {}
  uint64_t LUID() const override { return luid_; }

 private:
  uint64_t luid_;
};

TEST(BindTunnelIdentityTest, RecordsTheInterfaceFoundByLUID) {
  hostnet::FakeHostNetwork host(fakes::PhysicalHostWithTunnel());
  InterfaceDevice device("Brisdal", fakes::kTunLUID);
  for (const std::string tun_name : {"", "Brisdal"}) {  // empty: the device's name
    Plan plan;
    plan.TunName = tun_name;
    ASSERT_FALSE(bindTunnelIdentity(&plan, &device, host));
    EXPECT_EQ(plan.TunLUID, fakes::kTunLUID);
    EXPECT_EQ(plan.TunIfIndex, fakes::kTunIndex);
    EXPECT_EQ(plan.TunName, "Brisdal");
    EXPECT_TRUE(plan.Gate.AdapterOpen);
  }
}

// An old adapter called Brisdal is still there: the system calls the new one Brisdal 2.
// The plan takes the adapter the device opened, and the alias it has.
TEST(BindTunnelIdentityTest, ASuffixedAliasIsTheOneTheSettingsGoTo) {
  hostnet::FakeHostState s = fakes::PhysicalHost();
  s.Adapters.push_back(
      fakes::Adapter(9, 0x0035000001000000, "Brisdal", "Brisdal Tunnel", 53, false, 5));
  hostnet::FakeAdapter ours = fakes::TunnelAdapter();
  ours.Info.FriendlyName = "Brisdal 2";
  s.Adapters.push_back(ours);
  hostnet::FakeHostNetwork host(s);
  InterfaceDevice device("Brisdal", fakes::kTunLUID);
  Plan plan;
  plan.TunName = "Brisdal";
  ASSERT_FALSE(bindTunnelIdentity(&plan, &device, host));
  EXPECT_EQ(plan.TunIfIndex, fakes::kTunIndex);
  EXPECT_EQ(plan.TunName, "Brisdal 2");
}

TEST(BindTunnelIdentityTest, AnAliasThatNamesAnotherAdapterFails) {
  hostnet::FakeHostState s = fakes::PhysicalHost();
  s.Adapters.push_back(
      fakes::Adapter(9, 0x0035000001000000, "Brisdal", "Brisdal Tunnel", 53, false, 5));
  s.Adapters.push_back(fakes::TunnelAdapter());
  hostnet::FakeHostNetwork host(s);
  InterfaceDevice device("Brisdal", fakes::kTunLUID);
  Plan plan;
  plan.TunName = "Brisdal";
  EXPECT_EQ(bindTunnelIdentity(&plan, &device, host).Text(),
            "engine: Wintun adapter \"Brisdal\" (luid=14918173799219200) is not the adapter its "
            "alias names");
  EXPECT_EQ(plan.TunIfIndex, 0u);
  EXPECT_FALSE(plan.Gate.AdapterOpen);
}

TEST(BindTunnelIdentityTest, AnAdapterNobodyCanSeeFails) {
  hostnet::FakeHostNetwork host(fakes::PhysicalHost());
  InterfaceDevice device("Brisdal", fakes::kTunLUID);
  Plan plan;
  Error err = bindTunnelIdentity(&plan, &device, host);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "engine: Wintun adapter \"Brisdal\" not visible after Open: winnet: no adapter for "
            "luid=14918173799219200");
  EXPECT_EQ(plan.TunLUID, fakes::kTunLUID);
  EXPECT_EQ(plan.TunIfIndex, 0u);
  EXPECT_FALSE(plan.Gate.AdapterOpen);
}

TEST(BindTunnelIdentityTest, ADeviceWithoutInterfaceOnlyMarksTheAdapterOpen) {
  hostnet::FakeHostNetwork host(fakes::PhysicalHost());
  PlainDevice device("mem");
  Plan plan;
  plan.TunIfIndex = 4;
  plan.TunLUID = 9;
  ASSERT_FALSE(bindTunnelIdentity(&plan, &device, host));
  EXPECT_EQ(plan.TunIfIndex, 4u);
  EXPECT_EQ(plan.TunLUID, 9u);
  EXPECT_TRUE(plan.Gate.AdapterOpen);
  EXPECT_EQ(bindTunnelIdentity(nullptr, &device, host).Text(),
            "engine: bind tunnel: nil plan/device");
  EXPECT_EQ(bindTunnelIdentity(&plan, nullptr, host).Text(),
            "engine: bind tunnel: nil plan/device");
}

}  // namespace
}  // namespace brisdal::engine
