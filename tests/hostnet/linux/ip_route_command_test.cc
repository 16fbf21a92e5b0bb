/*
 * Checks the ip command lines built for adding and deleting IPv4 routes and how their failures are
 * classed. A scripted runner records each command and fails those it was told to, so no route is
 * really changed. The interface index is turned into a name on the real system, which is why the
 * tests use the loopback interface.
 */
#include "hostnet/linux/ip_route_command.h"

#include <gtest/gtest.h>

#include "hostnet/host_network.h"
#include "hostnet/linux/testing/scripted_runner.h"

namespace brisdal::hostnet {
namespace {

// The loopback interface exists in every namespace, with index 1.
constexpr uint32_t kLoopbackIndex = 1;

IPv4Route route(const std::string& dest, const std::string& next_hop, uint32_t index) {
  return IPv4Route{*IPPrefix::Parse(dest), *IPAddr::Parse(next_hop), index, 0, 1};
}

TEST(IpRouteCommandTest, BuildsTheCommandLine) {
  struct Case {
    IPv4Route route;
    bool add;
    std::string want;
  };
  const Case cases[] = {
      {route("203.0.113.10/32", "192.168.1.1", kLoopbackIndex), true,
       "ip -4 route add 203.0.113.10/32 via 192.168.1.1 dev lo metric 1 proto 77"},
      {route("128.0.0.0/1", "0.0.0.0", kLoopbackIndex), true,
       "ip -4 route add 128.0.0.0/1 dev lo metric 1 proto 77"},
      // A delete names our protocol and the metric, so it cannot take a route of someone
      // else's with the same destination and gateway.
      {route("10.1.2.3/8", "10.0.0.1", 0), false,
       "ip -4 route del 10.0.0.0/8 via 10.0.0.1 proto 77 metric 1"},
      {IPv4Route{*IPPrefix::Parse("0.0.0.0/1"), IPAddr::V4(0), kLoopbackIndex, 0, 0}, false,
       "ip -4 route del 0.0.0.0/1 dev lo proto 77"},
  };
  for (const Case& c : cases) {
    testutil::ScriptedRunner script;
    Error err = c.add ? AddRouteWithIpCommand(script.Runner(), c.route)
                      : DeleteRouteWithIpCommand(script.Runner(), c.route);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(script.calls, std::vector<std::string>{c.want});
  }
}

TEST(IpRouteCommandTest, ARouteOrInterfaceThatIsGoneCountsAsNotFound) {
  testutil::ScriptedRunner script;
  script.failures["ip -4 route del 203.0.113.10/32 via 192.168.1.1 dev lo proto 77 metric 1"] =
      "RTNETLINK answers: No such process";
  script.failures["ip -4 route del 203.0.113.11/32 via 192.168.1.1 dev lo proto 77 metric 1"] =
      "RTNETLINK answers: Operation not permitted";
  Error gone = DeleteRouteWithIpCommand(script.Runner(),
                                        route("203.0.113.10/32", "192.168.1.1", kLoopbackIndex));
  EXPECT_TRUE(Is(gone, kNotFound)) << gone.Text();
  EXPECT_EQ(gone.Text(),
            "hostnet: ip -4 route del 203.0.113.10/32 via 192.168.1.1 dev lo proto 77 metric 1: "
            "exit status 2 "
            "(RTNETLINK answers: No such process)");
  Error denied = DeleteRouteWithIpCommand(
      script.Runner(), route("203.0.113.11/32", "192.168.1.1", kLoopbackIndex));
  // A refusal stays an ordinary error, because taking it for kNotFound would count a route that is
  // still there as removed.
  EXPECT_TRUE(denied);
  EXPECT_FALSE(Is(denied, kNotFound));
  // An interface that no longer exists took its routes with it.
  Error no_device = DeleteRouteWithIpCommand(script.Runner(),
                                             route("203.0.113.10/32", "192.168.1.1", 999999));
  EXPECT_TRUE(Is(no_device, kNotFound));
  // Only the first two deletes ran a command. Index 999999 has no name, so the third ended before
  // one could be built.
  EXPECT_EQ(script.calls.size(), 2u);
}

TEST(IpRouteCommandTest, RoutesThatAreNotIPv4RunNothing) {
  testutil::ScriptedRunner script;
  // The family is checked before anything is run, for the prefix here and for the next hop below.
  EXPECT_EQ(AddRouteWithIpCommand(script.Runner(), route("fd00::/64", "0.0.0.0", 0)),
            kIPv4PrefixRequired);
  EXPECT_EQ(DeleteRouteWithIpCommand(script.Runner(), route("10.0.0.0/8", "fd00::1", 0)),
            kIPv4NextHopRequired);
  EXPECT_TRUE(script.calls.empty());
}

}  // namespace
}  // namespace brisdal::hostnet
