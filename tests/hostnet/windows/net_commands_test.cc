#include "hostnet/windows/net_commands.h"

#include <gtest/gtest.h>

#include "base/errorf.h"
#include "hostnet/host_network.h"
#include "hostnet/windows/testing/scripted_runner.h"

namespace brisdal::hostnet {
namespace {

using testutil::Call;

IPv4Route route(const std::string& dest, const std::string& next_hop, uint32_t index,
                uint32_t metric = 1) {
  return IPv4Route{*IPPrefix::Parse(dest), *IPAddr::Parse(next_hop), index, 0x6000001000000,
                   metric};
}

TEST(NetCommandsTest, CidrMask) {
  const std::pair<int, std::string> cases[] = {{0, "0.0.0.0"},          {1, "128.0.0.0"},
                                               {8, "255.0.0.0"},        {24, "255.255.255.0"},
                                               {31, "255.255.255.254"}, {32, "255.255.255.255"}};
  for (const auto& [bits, want] : cases) EXPECT_EQ(CidrMask(bits), want) << bits;
}

TEST(NetCommandsTest, BuildsTheCommands) {
  struct Case {
    std::function<Error(const CommandRunner&)> run;
    Call want;
  };
  const Case cases[] = {
      {[](const CommandRunner& r) {
         return AddRouteWithRouteCommand(r, route("203.0.113.10/32", "192.168.1.1", 0));
       },
       {"route", "add", "203.0.113.10", "mask", "255.255.255.255", "192.168.1.1", "metric", "1"}},
      {[](const CommandRunner& r) {
         return AddRouteWithRouteCommand(r, route("128.0.0.0/1", "0.0.0.0", 20));
       },
       {"route", "add", "128.0.0.0", "mask", "128.0.0.0", "0.0.0.0", "metric", "1", "if", "20"}},
      {[](const CommandRunner& r) {
         return DeleteRouteWithRouteCommand(r, route("10.1.2.3/8", "10.0.0.1", 0));
       },
       {"route", "delete", "10.0.0.0", "mask", "255.0.0.0", "10.0.0.1"}},
      {[](const CommandRunner& r) {
         return DeleteRouteWithRouteCommand(r, route("0.0.0.0/1", "0.0.0.0", 20, 0));
       },
       {"route", "delete", "0.0.0.0", "mask", "128.0.0.0", "0.0.0.0", "if", "20"}},
      {[](const CommandRunner& r) {
         return SetStaticAddressWithNetsh(r, "Brisdal", *IPPrefix::Parse("10.77.0.2/24"));
       },
       {"netsh", "interface", "ip", "set", "address", "name=Brisdal", "static", "10.77.0.2",
        "255.255.255.0", "none"}},
      {[](const CommandRunner& r) { return SetDhcpAddressWithNetsh(r, "My Tunnel"); },
       {"netsh", "interface", "ip", "set", "address", "name=My Tunnel", "dhcp"}},
      {[](const CommandRunner& r) { return SetMTUWithNetsh(r, "Brisdal", 1280); },
       {"netsh", "interface", "ipv4", "set", "subinterface", "Brisdal", "mtu=1280",
        "store=active"}},
  };
  for (const Case& c : cases) {
    testutil::ScriptedRunner script;
    Error err = c.run(script.Runner());
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(script.calls, std::vector<Call>{c.want});
  }
}

TEST(NetCommandsTest, AFailureIsTheRunnersErrorUnchanged) {
  testutil::ScriptedRunner script;
  script.answer = [](const Call& call) {
    return testutil::Failed(call, "The object already exists.\r\n");
  };
  Error err = AddRouteWithRouteCommand(script.Runner(), route("203.0.113.10/32", "192.168.1.1", 0));
  EXPECT_EQ(err.Text(),
            "route add 203.0.113.10 mask 255.255.255.255 192.168.1.1 metric 1: exit status 1 "
            "(The object already exists.)");
  EXPECT_FALSE(Is(err, kNotFound));
}

// Only what the program said counts: a route program that is missing altogether says
// "file not found" in the error around it, and the route is not gone for that.
TEST(NetCommandsTest, AnUndoOfSomethingGoneIsNotFound) {
  struct Case {
    std::string output;
    bool ran;
    bool gone;
  };
  const Case route_cases[] = {
      {"The route deletion failed: Element not found.", true, true},
      {"The system cannot find the file specified.", true, true},
      {"The route deletion failed: Access is denied.", true, false},
      {"", false, false},
  };
  for (const Case& c : route_cases) {
    testutil::ScriptedRunner script;
    script.answer = [&c](const Call& call) {
      if (!c.ran) {
        return RunOutput{.Output = "", .Err = Errorf("exec: \"route\": %w", kExecNotFound)};
      }
      return testutil::Failed(call, c.output);
    };
    Error err =
        DeleteRouteWithRouteCommand(script.Runner(), route("203.0.113.10/32", "192.168.1.1", 0));
    ASSERT_TRUE(err);
    EXPECT_EQ(Is(err, kNotFound), c.gone) << c.output << " / " << err.Text();
  }
  const std::pair<std::string, bool> netsh_cases[] = {
      {"There is no such interface registered.", true},
      {"Element not found.", true},
      {"The requested operation requires elevation (Run as administrator).", false},
  };
  for (const auto& [output, gone] : netsh_cases) {
    testutil::ScriptedRunner script;
    script.answer = [&output](const Call& call) { return testutil::Failed(call, output); };
    Error err = SetDhcpAddressWithNetsh(script.Runner(), "Brisdal");
    ASSERT_TRUE(err);
    EXPECT_EQ(Is(err, kNotFound), gone) << output;
  }
}

TEST(NetCommandsTest, RoutesThatAreNotIPv4RunNothing) {
  testutil::ScriptedRunner script;
  EXPECT_EQ(AddRouteWithRouteCommand(script.Runner(), route("fd00::/64", "0.0.0.0", 0)),
            kIPv4PrefixRequired);
  EXPECT_EQ(DeleteRouteWithRouteCommand(script.Runner(), route("10.0.0.0/8", "fd00::1", 0)),
            kIPv4NextHopRequired);
  EXPECT_TRUE(script.calls.empty());
}

}  // namespace
}  // namespace brisdal::hostnet
