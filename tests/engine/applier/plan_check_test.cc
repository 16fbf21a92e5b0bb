// What a node hands us, against the host: a hostile node must not pick DNS servers or a
// tunnel network that send traffic past the tunnel (the LAN, the bypass hosts).
#include "engine/applier/plan_check.h"

#include <gtest/gtest.h>

#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"

namespace brisdal::engine {
namespace {

namespace hosts = hostnet::testutil;

TEST(PlanCheckTest, RefusesWhatWouldLeaveOutsideTheTunnel) {
  const struct {
    const char* name;
    const char* prefix;
    std::vector<const char*> dns;
    std::string error;  // empty: accepted
  } cases[] = {
      {"a tunnel of its own", "10.77.0.2/24", {"10.77.0.1", "9.9.9.9"}, ""},
      {"a DNS server on the LAN", "10.77.0.2/24", {"10.77.0.1", "192.168.1.53"},
       "routes: dns server 192.168.1.53 is on the link of ifIndex 3"},
      {"the node as DNS server", "10.77.0.2/24", {"203.0.113.10"},
       "routes: dns server 203.0.113.10 is a bypass host"},
      {"a tunnel address on the LAN", "192.168.1.200/25", {"10.77.0.1"},
       "routes: tunnel address 192.168.1.200 is on the link of ifIndex 3"},
      {"a tunnel prefix over a node", "203.0.113.2/24", {"10.77.0.1"},
       "routes: tunnel prefix 203.0.113.2/24 holds bypass host 203.0.113.10"},
      {"a tunnel network around the LAN", "192.0.0.2/8", {"10.77.0.1"},
       "routes: tunnel prefix 192.0.0.2/8 holds the gateway 192.168.1.1"},
  };
  hostnet::FakeHostNetwork host(hosts::PhysicalHost());
  for (const auto& c : cases) {
    Plan plan;
    plan.BypassHosts = {HostRoute{.Destination = hosts::Prefix("203.0.113.10/32")}};
    plan.CapturedDefault = {.NextHop = hosts::Addr("192.168.1.1"), .InterfaceIndex = 3,
                            .InterfaceLUID = hosts::kEthLUID, .Metric = 0, .Present = true};
    plan.TunPrefix = hosts::Prefix(c.prefix);
    for (const char* d : c.dns) plan.TunDNS.push_back(hosts::Addr(d));
    EXPECT_EQ(CheckPlanAgainstHost(plan, host).Text(), c.error) << c.name;
  }
}

// The host's LANs are the on-link networks of its captured adapters: a second LAN on the
// Wi-Fi (without the gateway), and networks that are not a LAN of the host: loopback's,
// the tunnel's own, one of an adapter that is down, and a default route without a
// gateway.
hostnet::FakeHostState hostWithASecondLAN() {
  hostnet::FakeHostState s = hosts::PhysicalHostWithTunnel();
  s.Routes.push_back(hosts::Route("10.99.1.0/24", "0.0.0.0", hosts::kWlanIndex, hosts::kWlanLUID, 0));
  s.Routes.push_back(hosts::Route("127.0.0.0/8", "0.0.0.0", 1, 0x0018000000000001, 0));
  s.Routes.push_back(hosts::Route("10.77.0.0/24", "0.0.0.0", hosts::kTunIndex, hosts::kTunLUID, 0));
  s.Routes.push_back(hosts::Route("172.16.5.0/24", "0.0.0.0", 7, 0x0006000002000000, 0));
  s.Routes.push_back(hosts::Route("0.0.0.0/0", "0.0.0.0", hosts::kWlanIndex, hosts::kWlanLUID, 90));
  return s;
}

Plan tunnelPlan(const char* prefix) {
  Plan plan;
  plan.TunName = "Brisdal";
  plan.TunIfIndex = hosts::kTunIndex;
  plan.TunPrefix = hosts::Prefix(prefix);
  plan.TunDNS = {hosts::Addr("10.77.0.1")};
  return plan;
}

TEST(PlanCheckTest, RefusesATunnelNetworkOverlappingALAN) {
  const struct {
    const char* name;
    const char* prefix;
    std::string error;  // empty: accepted
  } cases[] = {
      {"the LAN inside the tunnel network", "10.99.0.2/16",
       "routes: tunnel prefix 10.99.0.2/16 overlaps the network 10.99.1.0/24 on ifIndex 5"},
      {"the tunnel network inside the LAN", "10.99.1.200/25",
       "routes: tunnel address 10.99.1.200 is on the link of ifIndex 5"},
      {"the LAN itself", "10.99.1.77/24",
       "routes: tunnel address 10.99.1.77 is on the link of ifIndex 5"},
      {"adjacent below", "10.99.0.2/24", ""},
      {"adjacent above", "10.99.2.2/23", ""},
      {"over loopback's network", "126.0.0.2/7", ""},
      {"the tunnel's own network", "10.77.0.2/24", ""},
      {"over an adapter that is down", "172.16.0.2/16", ""},
  };
  hostnet::FakeHostNetwork host(hostWithASecondLAN());
  for (const auto& c : cases) {
    EXPECT_EQ(CheckPlanAgainstHost(tunnelPlan(c.prefix), host).Text(), c.error) << c.name;
  }
}

TEST(PlanCheckTest, AListingThatFailsRefuses) {
  const struct {
    hostnet::FakeOp op;
    std::string error;
  } cases[] = {
      {hostnet::FakeOp::kListIPv4Routes, "routes: list routes: netlink: busy"},
      {hostnet::FakeOp::kListAdapters, "routes: list adapters: netlink: busy"},
  };
  for (const auto& c : cases) {
    hostnet::FakeHostNetwork host(hostWithASecondLAN());
    host.InjectFault(c.op, {.Text = "netlink: busy"});
    EXPECT_EQ(CheckPlanAgainstHost(tunnelPlan("10.77.0.2/24"), host).Text(), c.error);
  }
}

}  // namespace
}  // namespace brisdal::engine
