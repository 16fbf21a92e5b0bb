// The gates over a fake host: what each reports, that a failure part-way restores what
// the gate changed, and the soak's checkpoints.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "base/errorf.h"
#include "diag/log.h"
#include "engine/applier/network_applier.h"
#include "engine/gates/gates.h"
#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::engine {
namespace {

using hostnet::FakeHostNetwork;
using hostnet::FakeOp;

constexpr uint32_t kGateIndex = 21;
constexpr uint64_t kGateLUID = 0x0035000003000000;

// The gate adapter as the fake host shows it once opened.
class GateDevice final : public tun::Device, public tun::AdapterIdentity {
 public:
  Error Close() override { return Error(); }
  int MTU() const override { return kGateAdapterMTU; }
  std::string Name() const override { return kGateAdapterName; }
  Result<size_t> Read(std::span<uint8_t>) override { return Fail(tun::kEOF); }
  Result<size_t> Write(ByteView) override { return Fail(tun::kClosedPipe); }
  uint64_t LUID() const override { return kGateLUID; }
};

class GateOpener final : public tun::TunOpener {
 public:
  Result<std::shared_ptr<tun::Device>> Open(const Context&, const tun::Config& config) override {
    EXPECT_EQ(config.Name, kGateAdapterName);
    EXPECT_EQ(config.MTU, kGateAdapterMTU);
    return std::shared_ptr<tun::Device>(std::make_shared<GateDevice>());
  }
};

hostnet::FakeHostState hostWithGateAdapter(std::vector<std::string> gate_dns = {}) {
  hostnet::FakeHostState s = hostnet::testutil::PhysicalHost();
  hostnet::FakeAdapter a = hostnet::testutil::TunnelAdapter();
  a.Info.InterfaceIndex = kGateIndex;
  a.Info.InterfaceLUID = kGateLUID;
  a.Info.FriendlyName = kGateAdapterName;
  a.DNS = std::move(gate_dns);
  s.Adapters.push_back(a);
  return s;
}

class GatesTest : public ::testing::Test {
 protected:
  void SetUp() override { diag::InitDefault(nullptr); }

  GateHost gateHost() {
    return GateHost{.Host = host_,
                    .Adapters = opener_,
                    .JournalPath = dir_.File("Client/route-journal.json"),
                    .Sleep = [this](std::chrono::seconds d) { slept_.push_back(d.count()); }};
  }

  brisdal::testutil::TempDir dir_;
  FakeHostNetwork host_{hostWithGateAdapter()};
  GateOpener opener_;
  std::vector<long> slept_;
};

TEST_F(GatesTest, NetTransactionRestoresWhateverStepFails) {
  struct Case {
    const char* name;
    std::vector<std::string> gate_dns;  // the gate adapter's DNS servers before
    FakeOp op;
    hostnet::FakeFault fault;
    std::string result;  // the marker or the error
  };
  const Case cases[] = {
      {"works", {}, FakeOp::kListAdapters, {}, "GATE_NET_TX_OK dns_set= 10.77.0.1"},
      {"route not in the table", {}, FakeOp::kHasIPv4Route, {.Text = "table unreadable"},
       "ROUTES_REAL: bypass route not visible via IP Helper after add"},
      {"DNS not set", {}, FakeOp::kSetDNSServersOnAlias, {.Text = "refused"},
       "tunnel cfg: routes: set dns: refused"},
      {"DNS not read back", {}, FakeOp::kDNSServersOnInterface, {.Text = "unreadable", .Skip = 1},
       "DNS_REAL readback after set: unreadable"},
      {"DNS not as before after the restore", {"192.0.2.53"}, FakeOp::kListAdapters, {},
       "DNS_REAL: restore mismatch before=[192.0.2.53] after=[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(host_.SetState(hostWithGateAdapter(c.gate_dns)));
    const hostnet::FakeHostState before = host_.State();
    if (!c.fault.Text.empty()) host_.InjectFault(c.op, c.fault);
    Result<std::string> got = RunGateNetTransaction(gateHost());
    EXPECT_EQ(got ? *got : got.error().Text(), c.result);
    hostnet::FakeHostState after = host_.State();
    // The restore clears the tunnel DNS it set: a server found there before is not put
    // back, which is the mismatch the gate reports. The adapter's MTU is its own.
    after.Adapters.back().DNS = c.gate_dns;
    after.Adapters.back().Interface = before.Adapters.back().Interface;
    EXPECT_TRUE(after == before);
    EXPECT_FALSE(std::filesystem::exists(gateHost().JournalPath));
  }
}

TEST_F(GatesTest, FullTunnelSoaksAtEachCheckpointAndRestores) {
  const hostnet::FakeHostState before = host_.State();
  Result<std::string> got = RunGateFullTunnelRoutes(gateHost());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, Sprintf("GATE_FULL_TUNNEL_OK ifIndex= %d luid= %d soak=10s\n"
                          "GATE_DATAPLANE_SOAK_OK duration=10s ifIndex= %d luid= %d",
                          kGateIndex, kGateLUID, kGateIndex, kGateLUID));
  EXPECT_EQ(slept_, (std::vector<long>{0, 1, 1, 3, 5}));
  hostnet::FakeHostState after = host_.State();
  EXPECT_EQ(after.Routes, before.Routes);
  EXPECT_FALSE(std::filesystem::exists(gateHost().JournalPath + kFullTunnelJournalSuffix));
}

TEST_F(GatesTest, FullTunnelSoakFailureNamesItsCheckpointAndRestores) {
  const hostnet::FakeHostState before = host_.State();
  // Verification reads the DNS once, then each checkpoint twice (verification, then the
  // soak's own check): the third checkpoint's own check is the seventh read.
  host_.InjectFault(FakeOp::kDNSServersOnInterface, {.Text = "resolver gone", .Skip = 6});
  Result<std::string> got = RunGateFullTunnelRoutes(gateHost());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "full-tunnel soak T+2s DNS got [] err=resolver gone want 10.77.0.1");
  EXPECT_EQ(slept_, (std::vector<long>{0, 1, 1}));
  EXPECT_EQ(host_.State().Routes, before.Routes);
  EXPECT_FALSE(std::filesystem::exists(gateHost().JournalPath + kFullTunnelJournalSuffix));
}

}  // namespace
}  // namespace brisdal::engine
