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

}  // namespace
}  // namespace brisdal::engine
