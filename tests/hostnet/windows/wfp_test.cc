// The fail-closed block and the tunnel guard on the Windows Filtering Platform, against a
// fake of the base filtering engine (Wine implements none of it): the filters each state
// leaves in the engine, what they let through, and how they change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errorf.h"
#include "base/windows/win_error.h"
#include "hostnet/windows/testing/fake_ip_helper.h"
#include "hostnet/windows/testing/fake_wfp.h"
#include "hostnet/windows/testing/scripted_runner.h"
#include "hostnet/windows/wfp_filters.h"
#include "hostnet/windows/windows_host_network.h"

namespace brisdal::hostnet {
namespace {

constexpr uint64_t kWlanLUID = 0x0047000001000000;
constexpr uint64_t kTunLUID = 0x0035000002000000;
constexpr uint32_t kNode = 0xCB00710A;         // 203.0.113.10
constexpr uint32_t kLanResolver = 0xC0A80101;  // 192.168.1.1

IPAddr addr(const std::string& text) { return *IPAddr::Parse(text); }

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string layerName(const GUID& layer) {
  if (same(layer, wfp::kLayerAleAuthConnectV4)) return "connect-v4";
  if (same(layer, wfp::kLayerAleAuthRecvAcceptV4)) return "accept-v4";
  if (same(layer, wfp::kLayerAleAuthConnectV6)) return "connect-v6";
  if (same(layer, wfp::kLayerAleAuthRecvAcceptV6)) return "accept-v6";
  return "?";
}

std::string fieldName(const GUID& field) {
  if (same(field, wfp::kConditionFlags)) return "flags";
  if (same(field, wfp::kConditionIpLocalInterface)) return "interface";
  if (same(field, wfp::kConditionIpRemoteAddress)) return "remote";
  if (same(field, wfp::kConditionIpProtocol)) return "protocol";
  if (same(field, wfp::kConditionIpLocalPort)) return "lport";
  return "rport";
}

// "<layer> <weight> permit|block[ field=value...][ persistent]", one filter a line.
std::vector<std::string> described(const testutil::FakeWfp& fake) {
  std::vector<std::string> out;
  for (const testutil::FakeWfp::Filter& f : fake.committed.filters) {
    std::string line =
        Sprintf("%s %d %s", layerName(f.layer), f.weight, f.permit ? "permit" : "block");
    for (const auto& c : f.conditions) line += Sprintf(" %s=%x", fieldName(c.field), c.value);
    if (f.persistent) line += " persistent";
    out.push_back(line);
  }
  return out;
}

class WfpTest : public ::testing::Test {
 protected:
  WfpTest() {
    ip_.adapters = {{5, kWlanLUID, kOperStatusUp, 71, "Wi-Fi", "Wireless"},
                    {20, kTunLUID, kOperStatusUp, 53, "Brisdal", "Brisdal Tunnel"}};
  }

  bool permits(const GUID& layer, uint64_t via, uint32_t remote, uint8_t protocol, uint16_t rport,
               uint16_t lport = 50000) {
    return wfp_.Permits({.layer = layer,
                         .local_interface = via,
                         .remote_v4 = remote,
                         .protocol = protocol,
                         .local_port = lport,
                         .remote_port = rport});
  }

  testutil::FakeIpHelper ip_;
  testutil::FakeWfp wfp_;
  testutil::ScriptedRunner script_;
  WindowsHostNetwork host_{{.Api = ip_.Api(), .Wfp = wfp_.Api(), .Runner = script_.Runner()}};
};

// The block while the tunnel adapter does not exist (connecting, reconnecting, Error, a
// crash): everything blocked but loopback, the bypass hosts and DHCP, in persistent filters.
TEST_F(WfpTest, TheBlockWithoutTheTunnelIsWhatTheDesignSays) {
  ip_.adapters.pop_back();
  ASSERT_FALSE(host_.EngageBlock(
      {.TunnelAlias = "Brisdal", .BypassHosts = {addr("203.0.113.10"), addr("198.51.100.7")}}));
  EXPECT_EQ(described(wfp_), (std::vector<std::string>{
                                 "connect-v4 0 block persistent",
                                 "connect-v4 15 permit flags=1 persistent",
                                 "connect-v4 10 permit remote=cb00710a remote=c6336407 persistent",
                                 "connect-v4 10 permit protocol=11 lport=44 rport=43 persistent",
                                 "accept-v4 0 block persistent",
                                 "accept-v4 15 permit flags=1 persistent",
                                 "accept-v4 10 permit remote=cb00710a remote=c6336407 persistent",
                                 "accept-v4 10 permit protocol=11 lport=44 rport=43 persistent",
                                 "connect-v6 0 block persistent",
                                 "connect-v6 15 permit flags=1 persistent",
                                 "accept-v6 0 block persistent",
                                 "accept-v6 15 permit flags=1 persistent",
                             }));
  EXPECT_TRUE(wfp_.committed.provider_persistent);
  EXPECT_TRUE(wfp_.committed.sublayer_persistent);
  EXPECT_EQ(wfp_.committed.sublayer_weight, 0xFFFF);
  EXPECT_EQ(host_.BlockEngaged(), Result<bool>(true));
  EXPECT_EQ(wfp_.engines_open, 0);
}

// Connected: the block, rebuilt with the adapter there, and the guard.
TEST_F(WfpTest, ConnectedIsTheBlockWithTheTunnelAndTheGuard) {
  ASSERT_FALSE(host_.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {}}));
  ASSERT_FALSE(host_.InstallTunnelGuard("Brisdal", addr("10.77.0.2")));
  EXPECT_EQ(described(wfp_), (std::vector<std::string>{
                                 "connect-v4 0 block persistent",
                                 "connect-v4 15 permit flags=1 persistent",
                                 "connect-v4 14 permit interface=35000002000000 persistent",
                                 "connect-v4 10 permit protocol=11 lport=44 rport=43 persistent",
                                 "accept-v4 0 block persistent",
                                 "accept-v4 15 permit flags=1 persistent",
                                 "accept-v4 14 permit interface=35000002000000 persistent",
                                 "accept-v4 10 permit protocol=11 lport=44 rport=43 persistent",
                                 "connect-v6 0 block persistent",
                                 "connect-v6 15 permit flags=1 persistent",
                                 "connect-v6 14 permit interface=35000002000000 persistent",
                                 "accept-v6 0 block persistent",
                                 "accept-v6 15 permit flags=1 persistent",
                                 "accept-v6 14 permit interface=35000002000000 persistent",
                                 "connect-v4 14 permit interface=35000002000000",
                                 "connect-v4 12 block protocol=11 protocol=6 rport=35",
                                 "accept-v4 14 permit interface=35000002000000",
                                 "connect-v6 14 permit interface=35000002000000",
                                 "connect-v6 12 block protocol=11 protocol=6 rport=35",
                                 "accept-v6 14 permit interface=35000002000000",
                             }));
}

// An egress adapter's IPv6 turned off: IPv6 blocked host-wide but loopback, not
// persistent, the same set whichever adapter asked.
TEST_F(WfpTest, TheIPv6BlockIsWhatTheDesignSays) {
  ASSERT_FALSE(host_.SetIPv6EnabledNamed(5, "", false));
  ASSERT_FALSE(host_.SetIPv6EnabledNamed(0, "Wi-Fi", false));
  EXPECT_EQ(described(wfp_), (std::vector<std::string>{
                                 "connect-v6 0 block",
                                 "connect-v6 15 permit flags=1",
                                 "accept-v6 0 block",
                                 "accept-v6 15 permit flags=1",
                             }));
  wfp_.Reboot();
  EXPECT_TRUE(wfp_.committed.filters.empty());
}

TEST_F(WfpTest, WhatEachStateLetsThrough) {
  const GUID v4 = wfp::kLayerAleAuthConnectV4;
  const GUID v6 = wfp::kLayerAleAuthConnectV6;
  // Reconnecting: no tunnel adapter.
  ip_.adapters.pop_back();
  ASSERT_FALSE(
      host_.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {addr("203.0.113.10")}}));
  EXPECT_TRUE(permits(v4, kWlanLUID, kNode, wfp::kProtocolUDP, 443));
  EXPECT_FALSE(permits(v4, kWlanLUID, 0x08080808, wfp::kProtocolTCP, 443));
  EXPECT_FALSE(permits(v4, kWlanLUID, kLanResolver, wfp::kProtocolUDP, 53));
  EXPECT_TRUE(permits(v4, kWlanLUID, 0xFFFFFFFF, wfp::kProtocolUDP, 67, 68));  // DHCP
  EXPECT_FALSE(permits(v6, kWlanLUID, 0, wfp::kProtocolTCP, 443));
  EXPECT_TRUE(wfp_.Permits({.layer = v6, .loopback = true, .protocol = wfp::kProtocolTCP}));

  // Connected: the tunnel passes, DNS only through it.
  ip_.adapters.push_back({20, kTunLUID, kOperStatusUp, 53, "Brisdal", "Brisdal Tunnel"});
  ASSERT_FALSE(
      host_.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {addr("203.0.113.10")}}));
  ASSERT_FALSE(host_.InstallTunnelGuard("Brisdal", addr("10.77.0.2")));
  EXPECT_TRUE(permits(v4, kTunLUID, 0x08080808, wfp::kProtocolTCP, 443));
  EXPECT_TRUE(permits(v4, kTunLUID, 0x0A4D0001, wfp::kProtocolUDP, 53));
  EXPECT_TRUE(permits(v6, kTunLUID, 0, wfp::kProtocolUDP, 53));
  EXPECT_FALSE(permits(v4, kWlanLUID, kLanResolver, wfp::kProtocolUDP, 53));
  EXPECT_FALSE(permits(v4, kWlanLUID, kLanResolver, wfp::kProtocolTCP, 53));
  EXPECT_TRUE(permits(v4, kWlanLUID, kNode, wfp::kProtocolUDP, 443));

  // Connected with the block lifted: DNS still kept to the tunnel, the rest is Windows'.
  ASSERT_FALSE(host_.LiftBlock());
  EXPECT_FALSE(permits(v4, kWlanLUID, kLanResolver, wfp::kProtocolUDP, 53));
  EXPECT_TRUE(permits(v4, kWlanLUID, 0x08080808, wfp::kProtocolTCP, 443));
  EXPECT_TRUE(wfp_.committed.sublayer);  // the guard's filters still use it
  ASSERT_FALSE(host_.RemoveTunnelGuard());
  EXPECT_TRUE(wfp_.committed.filters.empty());
  // Nothing of ours is left in the engine.
  EXPECT_FALSE(wfp_.committed.sublayer);
  EXPECT_FALSE(wfp_.committed.provider);
}

// A crash, then a reboot: the block holds, the guard (and the adapter) went with it.
TEST_F(WfpTest, TheBlockOutlivesARebootAndTheGuardDoesNot) {
  ASSERT_FALSE(
      host_.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {addr("203.0.113.10")}}));
  ASSERT_FALSE(host_.InstallTunnelGuard("Brisdal", addr("10.77.0.2")));
  wfp_.Reboot();
  EXPECT_EQ(host_.BlockEngaged(), Result<bool>(true));
  EXPECT_FALSE(permits(wfp::kLayerAleAuthConnectV4, kWlanLUID, 0x08080808, wfp::kProtocolTCP, 443));
  for (const auto& f : wfp_.committed.filters) EXPECT_TRUE(f.persistent) << f.name;
  // The recovery's undo of the guard, and the user's disconnect, find nothing amiss.
  EXPECT_FALSE(host_.RemoveTunnelGuard());
  EXPECT_FALSE(host_.LiftBlock());
  EXPECT_FALSE(host_.LiftBlock());
  EXPECT_EQ(host_.BlockEngaged(), Result<bool>(false));
}

// A reconnect swaps the bypass hosts in one transaction: when it fails half-way, the old
// block is still whole.
TEST_F(WfpTest, AReplacementIsAllOrNothing) {
  ASSERT_FALSE(
      host_.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {addr("203.0.113.10")}}));
  const std::vector<std::string> before = described(wfp_);
  ASSERT_FALSE(
      host_.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {addr("198.51.100.7")}}));
  EXPECT_NE(described(wfp_), before);
  EXPECT_EQ(described(wfp_).size(), before.size());
  const std::vector<std::string> swapped = described(wfp_);

  wfp_.fail_filter_add_after = wfp_.filter_adds + 3;
  Error err = host_.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {addr("192.0.2.99")}});
  EXPECT_EQ(err.Text().rfind("winnet: FwpmFilterAdd0 \"permit the bypass hosts\": ", 0), 0u)
      << err.Text();
  EXPECT_EQ(described(wfp_), swapped);
  EXPECT_EQ(wfp_.engines_open, 0);
}

TEST_F(WfpTest, Failures) {
  // Wine's answer to every call.
  wfp_.open_rc = RPC_S_CANNOT_SUPPORT;
  EXPECT_EQ(host_.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {}}).Text(),
            "winnet: FwpmEngineOpen0: " + WinErrorText(RPC_S_CANNOT_SUPPORT));
  EXPECT_EQ(WinErrorCode(host_.LiftBlock()), DWORD(RPC_S_CANNOT_SUPPORT));
  EXPECT_FALSE(host_.BlockEngaged());
  wfp_.open_rc = ERROR_SUCCESS;

  // The guard needs the adapter it lets through.
  ip_.adapters.pop_back();
  Error gone = host_.InstallTunnelGuard("Brisdal", addr("10.77.0.2"));
  EXPECT_TRUE(Is(gone, kNotFound)) << gone.Text();
  EXPECT_EQ(host_.InstallTunnelGuard(" ", addr("10.77.0.2")), kAliasRequired);
  EXPECT_EQ(host_.InstallTunnelGuard("Brisdal", addr("fd00::2")), kIPv4AddrRequired);
  EXPECT_TRUE(wfp_.committed.filters.empty());
  EXPECT_TRUE(script_.calls.empty());
}

// Every filter's key is its set's and place's: the sets never share a key, and a set's
// filters stay within what its removal deletes.
TEST(WfpFiltersTest, KeysAreDistinctAndWithinTheSetsCapacity) {
  const wfp::FilterSet block = wfp::BlockFilters(kTunLUID, {addr("203.0.113.10")});
  const wfp::FilterSet guard = wfp::GuardFilters(kTunLUID);
  EXPECT_LE(block.filters.size(), wfp::kSetCapacity);
  EXPECT_LE(guard.filters.size(), wfp::kSetCapacity);
  EXPECT_FALSE(same(wfp::FilterKey(wfp::kBlockSet, 0), wfp::FilterKey(wfp::kGuardSet, 0)));
  EXPECT_FALSE(same(wfp::FilterKey(wfp::kBlockSet, 0), wfp::FilterKey(wfp::kBlockSet, 1)));
  // An IPv6 bypass host has no V4 address to permit.
  EXPECT_EQ(wfp::BlockFilters(std::nullopt, {addr("2001:db8::1")}).filters.size(),
            wfp::BlockFilters(std::nullopt, {}).filters.size());
}

}  // namespace
}  // namespace brisdal::hostnet

namespace brisdal::hostnet {
namespace {

// The system's filtering engine, asked only what changes nothing. Wine's FwpmEngineOpen0
// answers RPC_S_CANNOT_SUPPORT (its transaction calls would abort the process): the back
// end reports that, and a block under Wine fails the connect rather than the process.
TEST(SystemWfpTest, TheEnginesAnswerIsReportedAsItIs) {
  WindowsHostNetwork host;
  Result<bool> engaged = host.BlockEngaged();
  if (engaged) GTEST_SKIP() << "a real filtering engine: engaged=" << *engaged;
  EXPECT_EQ(WinErrorCode(engaged.error()), DWORD(RPC_S_CANNOT_SUPPORT)) << engaged.error().Text();
  EXPECT_EQ(engaged.error().Text().rfind("winnet: FwpmEngineOpen0: ", 0), 0u);
}

}  // namespace
}  // namespace brisdal::hostnet
