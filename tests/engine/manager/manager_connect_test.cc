// The connect sequence of the connection manager, over a fake host and node sessions
// on in-memory pairs. Every failure path ends with the host as Capture found it.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "core/auth/ticket/errors.h"
#include "core/failover/exhausted_error.h"
#include "engine/datapath/tunnel_mtu.h"
#include "engine/testing/manager_fixture.h"

namespace brisdal::engine {
namespace {

using namespace std::chrono_literals;

using testutil::ipv4From;
using testutil::ManagerTest;
using state::State;

bool hasRouteTo(const hostnet::FakeHostState& s, const std::string& dest) {
  for (const auto& r : s.Routes) {
    if (r.Route.Destination.String() == dest) return true;
  }
  return false;
}

TEST_F(ManagerTest, ValidationFailsWithoutTouchingAnything) {
  struct Case {
    std::function<void(ConnectRequest&)> spoil;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[](ConnectRequest& r) { r.AccessTicket.clear(); }, "engine: access_ticket required"},
      {[](ConnectRequest& r) { r.DevicePrivateKey.resize(63); }, "device private key required"},
      {[](ConnectRequest& r) { r.DesiredLocationID.clear(); },
       "engine: desired_location_id required"},
  };
  for (const Case& c : cases) {
    ConnectRequest req = request();
    c.spoil(req);
    Error err = manager().Connect(Background(), true, req);
    EXPECT_EQ(err.Text(), c.text);
  }
  EXPECT_TRUE(Is(manager().Connect(Background(), true, [&] {
                auto r = request();
                r.DevicePrivateKey.clear();
                return r;
              }()),
                 ticket::kDevicePrivateKeyRequired));
  EXPECT_EQ(currentState(), State::kDisconnected);
  EXPECT_TRUE(nodes_->Dialed().empty());
  EXPECT_EQ(host_.State(), captured_);
}

TEST_F(ManagerTest, ConnectsPumpsBothWaysAndDisconnects) {
  ASSERT_FALSE(manager().Connect(Background(), true, request()));
  EXPECT_EQ(currentState(), State::kConnected);
  EXPECT_EQ(nodes_->Dialed(), std::vector<std::string>{"203.0.113.10"});
  auto device = opener_.Last();
  ASSERT_TRUE(device);
  // Every candidate's address bypasses the tunnel.
  for (const std::string& node : testutil::kNodes) EXPECT_TRUE(hasRouteTo(host_.State(), node));

  ipc::StatusSnapshot snap = mgr_->StatusSnapshot("1.2.3", "core-9");
  EXPECT_EQ(snap.State, "Connected");
  EXPECT_EQ(snap.NodeID, "n1");
  EXPECT_EQ(snap.LocationID, "loc1");
  EXPECT_EQ(snap.Transport, "quic-udp-443");
  EXPECT_EQ(snap.VpnIP, "10.77.0.2");
  EXPECT_EQ(snap.EffectiveMTU, 1400);
  EXPECT_EQ(snap.DNSServers, (std::vector<std::string>{"10.77.0.1", "10.77.0.53"}));
  EXPECT_EQ(snap.Protocol, "HUX/1");
  EXPECT_EQ(snap.ClientVer, "1.2.3");
  EXPECT_EQ(snap.CoreVer, "core-9");
  EXPECT_GT(snap.ConnectedAtUnix, 0);
  EXPECT_EQ(snap.LastError, "");

  // Outbound: only packets from the assigned address reach the node.
  auto peer = nodes_->Peer(0);
  device->Inject(ipv4From("10.77.0.99"));
  device->Inject(ipv4From("10.77.0.2", 1400));
  ASSERT_TRUE(peer->inbox.WaitData(1));
  EXPECT_EQ(peer->inbox.Received()[0], ipv4From("10.77.0.2", 1400));

  // Inbound: the node's DATA reaches the adapter.
  ASSERT_FALSE(peer->session->SendData(Background(), ipv4From("93.184.216.34")));
  ASSERT_TRUE(testutil::Eventually([&] { return device->Written().size() == 1; }));
  EXPECT_GT(mgr_->StatusSnapshot("", "").TxBytes, 0u);

  ASSERT_FALSE(mgr_->Disconnect(Background()));
  EXPECT_EQ(currentState(), State::kDisconnected);
  EXPECT_TRUE(device->Closed());
  expectHostRestored();
  snap = mgr_->StatusSnapshot("", "");
  EXPECT_EQ(snap.State, "Disconnected");
  EXPECT_EQ(snap.NodeID, "");
  EXPECT_EQ(snap.VpnIP, "");
  EXPECT_EQ(snap.TxBytes, 0u);
}

// Closing the adapter takes its routes with it: the tunnel's DNS servers and the routes
// into the tunnel must be gone first, or lookups for the tunnel's servers leave on the
// uplink meanwhile.
TEST_F(ManagerTest, TheAdapterClosesOnlyOnceTheHostIsRestored) {
  std::optional<hostnet::FakeHostState> at_close;
  opener_.OnClose([&] { at_close = host_.State(); });
  ASSERT_FALSE(manager().Connect(Background(), true, request()));
  ASSERT_FALSE(mgr_->Disconnect(Background()));
  ASSERT_TRUE(at_close);
  for (const hostnet::FakeAdapter& a : at_close->Adapters) {
    if (a.Info.FriendlyName == "Brisdal") {
      EXPECT_TRUE(a.DNS.empty());
    }
  }
  for (const hostnet::FakeRoute& r : at_close->Routes) {
    EXPECT_NE(r.Route.Destination.Bits(), 1) << r.Route.Destination.String();
  }
}

// An MTU of 100000 on a carrier without datagrams set the adapter to 65535; a packet
// that long could never go in one record and ended the outbound pump.
TEST_F(ManagerTest, TheAdapterGetsNoLargerMTUThanOneRecordCarries) {
  ManagerOptions o = options();
  o.TypeConfig = [](const Context&) -> Result<netcfg::Message> {
    return netcfg::Message{.VPNIP = "10.77.0.2", .VPNPrefix = 24, .MTU = 100000,
                           .Gateway = "10.77.0.1", .DNSServers = {"10.77.0.1"}};
  };
  mgr_ = NewManager(std::move(o));
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  ASSERT_EQ(opener_.Configs().size(), 1u);
  EXPECT_EQ(opener_.Configs()[0].MTU, kMaxRecordIPPacket);
}

TEST_F(ManagerTest, ASecondConnectIsRefusedWhileOneRunsAndSucceedsOnceConnected) {
  nodes_->SetScript({.dialWaitsForCancel = true});
  auto first = std::async(std::launch::async,
                          [&] { return manager().Connect(Background(), true, request()); });
  ASSERT_TRUE(nodes_->WaitDials(1));
  EXPECT_EQ(mgr_->Connect(Background(), true, request()).Text(),
            "engine: connection already in progress");
  ASSERT_FALSE(mgr_->Disconnect(Background()));
  (void)first.get();

  nodes_->SetScript({});
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  const size_t dials = nodes_->Dialed().size();
  EXPECT_FALSE(mgr_->Connect(Background(), true, request()));
  EXPECT_EQ(nodes_->Dialed().size(), dials);
  EXPECT_EQ(opener_.Opened(), 1u);
}

TEST_F(ManagerTest, DisconnectDuringTheDialLeavesNoBypassRoute) {
  nodes_->SetScript({.dialWaitsForCancel = true});
  auto connect = std::async(std::launch::async,
                            [&] { return manager().Connect(Background(), true, request()); });
  ASSERT_TRUE(nodes_->WaitDials(1));
  EXPECT_TRUE(hasRouteTo(host_.State(), testutil::kNodes[0]));
  ASSERT_FALSE(mgr_->Disconnect(Background()));
  ASSERT_EQ(connect.wait_for(10s), std::future_status::ready);
  const Error err = connect.get();
  EXPECT_TRUE(Is(err, kConnectSuperseded) || Is(err, kCanceled) ||
              err.Text().find("context canceled") != std::string::npos)
      << err.Text();
  EXPECT_EQ(currentState(), State::kDisconnected);
  expectHostRestored();
}

TEST_F(ManagerTest, CatalogFromTheNearFutureIsWaitedForAndFromFurtherFails) {
  model::Catalog ahead = catalog();
  ahead.IssuedAt = now() + 2min;
  ASSERT_FALSE(manager().Connect(Background(), true, request(ahead)));
  ASSERT_FALSE(sleeps().empty());
  // Two minutes less the moments the test took before the check, plus 1 ms.
  EXPECT_GT(sleeps()[0], 2min - 10s);
  EXPECT_LE(sleeps()[0], 2min + 1ms);
  ASSERT_FALSE(mgr_->Disconnect(Background()));

  const size_t slept = sleeps().size();
  model::Catalog far = catalog();
  far.IssuedAt = now() + 6min;
  far.ExpiresAt = now() + 2h;
  const Error err = mgr_->Connect(Background(), true, request(far));
  EXPECT_EQ(err.Text(), "engine: catalog verify: catalog expired");
  EXPECT_EQ(sleeps().size(), slept);
  EXPECT_EQ(currentState(), State::kError);
  EXPECT_EQ(stateText(), "catalog expired");
  expectHostRestored();
}

TEST_F(ManagerTest, TheCatalogWaitEndsWithADisconnect) {
  auto o = options();
  o.Timing.Sleep = [](const Context& ctx, Duration) { return ctx.Wait(); };  // minutes
  mgr_ = NewManager(std::move(o));
  model::Catalog ahead = catalog();
  ahead.IssuedAt = now() + 4min;
  auto connect = std::async(std::launch::async,
                            [&] { return mgr_->Connect(Background(), true, request(ahead)); });
  ASSERT_TRUE(testutil::Eventually([&] { return currentState() == State::kPreparing; }));
  ASSERT_FALSE(mgr_->Disconnect(Background()));
  ASSERT_EQ(connect.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(Is(connect.get(), kCanceled));
  EXPECT_TRUE(nodes_->Dialed().empty());
  EXPECT_EQ(host_.State(), captured_);
}

TEST_F(ManagerTest, ACandidateWithoutPinFailsBeforeAnyDial) {
  model::Catalog c = catalog();
  c.Nodes[2].SPKIPin.clear();
  const Error err = manager().Connect(Background(), true, request(c));
  EXPECT_TRUE(Is(err, kServerIdentityMismatch));
  EXPECT_EQ(err.Text(), "server identity mismatch: SPKI pin required but empty for node n3");
  EXPECT_TRUE(nodes_->Dialed().empty());
  EXPECT_EQ(currentState(), State::kError);
  expectHostRestored();
}

TEST_F(ManagerTest, TheTicketsNodeScopeLimitsTheDialsButNotTheBypassRoutes) {
  ConnectRequest req = request();
  req.AccessTicket = ticket({"n3"});
  ASSERT_FALSE(manager().Connect(Background(), true, req));
  EXPECT_EQ(nodes_->Dialed(), std::vector<std::string>{"198.51.100.7"});
  EXPECT_EQ(mgr_->StatusSnapshot("", "").NodeID, "n3");
  for (const std::string& node : testutil::kNodes) EXPECT_TRUE(hasRouteTo(host_.State(), node));
}

TEST_F(ManagerTest, FailedDialsEndInErrorWithTheFailoverError) {
  nodes_->SetScript({.dialErr = Error::New("no route")});
  const Error err = manager().Connect(Background(), true, request());
  EXPECT_NE(As<failover::ExhaustedError>(err), nullptr) << err.Text();
  EXPECT_EQ(nodes_->Dialed().size(), 3u);
  EXPECT_EQ(currentState(), State::kError);
  EXPECT_EQ(stateText(), err.Text());
  expectHostRestored();
}

TEST_F(ManagerTest, NoTunnelConfigurationTimesOutAndCleansUp) {
  nodes_->SetScript({.sendConfig = false});
  auto o = options();
  o.Timing.ConfigWait = 30ms;
  mgr_ = NewManager(std::move(o));
  const Error err = mgr_->Connect(Background(), true, request());
  EXPECT_EQ(err.Text(), "engine: TypeConfig timeout: context deadline exceeded");
  EXPECT_TRUE(Is(err, kDeadlineExceeded));
  EXPECT_EQ(currentState(), State::kError);
  EXPECT_EQ(opener_.Opened(), 0u);
  expectHostRestored();
  // The node's session sees its transport go.
  auto peer = nodes_->Peer(0);
  ASSERT_TRUE(testutil::Eventually([&] { return peer->ended.load(); }));
}

// Without watching the reader, this connect would sit out the whole 30 s wait.
TEST_F(ManagerTest, ANodeGoneRightAfterAuthFailsTheConfigurationWaitAtOnce) {
  nodes_->SetScript({.sendConfig = false, .closeAfterAuth = true});
  auto connect = std::async(std::launch::async,
                            [&] { return manager().Connect(Background(), true, request()); });
  ASSERT_EQ(connect.wait_for(10s), std::future_status::ready);
  const Error err = connect.get();
  EXPECT_EQ(err.Text().rfind("engine: session transport closed during TypeConfig", 0), 0u)
      << err.Text();
  EXPECT_EQ(currentState(), State::kError);
  EXPECT_EQ(stateText(), err.Text());
  EXPECT_EQ(opener_.Opened(), 0u);
  expectHostRestored();
}

TEST_F(ManagerTest, TheNodeClosingDuringApplyTunnelRestoresTheHost) {
  hooked_.BeforeApplyTunnel = [&] {
    (void)nodes_->Peer(0)->session->Close(Background());
    // ApplyTunnel goes on; the session's end is noticed once it returns.
    ASSERT_TRUE(testutil::Eventually([&] { return !events("ReadLoop exit").empty(); }));
  };
  const Error err = manager().Connect(Background(), true, request());
  EXPECT_EQ(err.Text().rfind("engine: session transport closed during ApplyTunnel", 0), 0u)
      << err.Text();
  EXPECT_EQ(currentState(), State::kError);
  EXPECT_EQ(stateText(), err.Text());
  EXPECT_TRUE(opener_.Last()->Closed());
  expectHostRestored();
}

TEST_F(ManagerTest, InboundDataBeforeTheSecondVerificationIsDropped) {
  hooked_.BeforeVerify = [&](int call) {
    if (call != 1) return;
    auto peer = nodes_->Peer(0);
    ASSERT_FALSE(peer->session->SendData(Background(), ipv4From("93.184.216.34")));
    // The PONG comes after the DATA on the stream: once it is back, the DATA was handled.
    ASSERT_FALSE(peer->session->SendPing(Background()));
    ASSERT_TRUE(peer->inbox.WaitControl(control::MessageType::kPong));
  };
  ASSERT_FALSE(manager().Connect(Background(), true, request()));
  EXPECT_TRUE(opener_.Last()->Written().empty());
}

TEST_F(ManagerTest, AFailingAdapterOpenUndoesTheSession) {
  opener_.FailWith(Error::New("wintun: boom"));
  const Error err = manager().Connect(Background(), true, request());
  EXPECT_EQ(err.Text(), "wintun: boom");
  EXPECT_EQ(currentState(), State::kError);
  expectHostRestored();
  ASSERT_TRUE(testutil::Eventually([&] { return nodes_->Peer(0)->ended.load(); }));
}

TEST_F(ManagerTest, AVanishedTunnelFailsTheSecondVerification) {
  hooked_.BeforeVerify = [&](int call) {
    if (call == 2) (void)host_.RemoveAdapter("Brisdal");
  };
  const Error err = manager().Connect(Background(), true, request());
  ASSERT_TRUE(err);
  EXPECT_EQ(stateText(), "engine: dataplane vanished after apply: " + err.Text());
}

TEST_F(ManagerTest, PhaseHooksSeeEveryPhaseAndCanAbort) {
  std::vector<std::string> phases;
  auto o = options();
  o.Hooks = LifecycleHooks{.OnEnterPhase = [&](std::string_view phase, const Context&) {
    phases.emplace_back(phase);
    return phase == "tun" ? Error::New("hook says no") : Error();
  }};
  mgr_ = NewManager(std::move(o));
  EXPECT_EQ(mgr_->Connect(Background(), true, request()).Text(), "hook says no");
  EXPECT_EQ(phases, (std::vector<std::string>{"dial", "auth", "typeconfig", "tun"}));
  EXPECT_EQ(opener_.Opened(), 0u);
  expectHostRestored();
}

}  // namespace
}  // namespace brisdal::engine
