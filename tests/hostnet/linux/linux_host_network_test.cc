// LinuxHostNetwork against the kernel, each test in a network namespace of its own with
// a veth pair as the physical uplink (testing/uplink.h).
#include "hostnet/linux/linux_host_network.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <fstream>

#include "hostnet/adapters.h"
#include "hostnet/egress.h"
#include "hostnet/linux/nft_guard.h"
#include "hostnet/linux/testing/uplink.h"
#include "tun/testing/netns.h"

namespace brisdal::hostnet {
namespace {

using brisdal::testutil::InNewNetns;
using brisdal::testutil::MustRun;
using brisdal::testutil::WriteSysctl;

IPAddr addr(const std::string& text) { return *IPAddr::Parse(text); }
IPPrefix prefix(const std::string& text) { return *IPPrefix::Parse(text); }
// Gives 0 when no interface has that name. Indexes belong to a network namespace, so this must be
// called inside the InNewNetns body that created the interface.
uint32_t indexOf(const std::string& name) { return ::if_nametoindex(name.c_str()); }

// Takes one whitespace-delimited word, which drops the newline a /proc file ends with. A file that
// cannot be opened gives an empty string, so the comparison in the caller fails.
std::string readSetting(const std::string& path) {
  std::ifstream in(path);
  std::string value;
  in >> value;
  return value;
}

// An interface nothing else uses (a tun device without a reader; this kernel may lack
// the dummy driver).
void addSpareInterface(const std::string& name) {
  MustRun("ip", {"tuntap", "add", "dev", name, "mode", "tun"});
  // The kernel refuses routes through an interface that is down, so this must come before a test
  // adds any.
  MustRun("ip", {"link", "set", name, "up"});
}

TEST(LinuxHostNetworkTest, ListsInterfacesAsAdapters) {
  InNewNetns([] {
    testutil::SetUpUplink();
    // Created but not set up, unlike addSpareInterface, so the list also holds an adapter that is
    // not up.
    MustRun("ip", {"tuntap", "add", "dev", "Brisdal", "mode", "tun"});
    LinuxHostNetwork host;
    Result<std::vector<AdapterInfo>> adapters = host.ListAdapters();
    ASSERT_TRUE(adapters) << adapters.error().Text();
    std::map<std::string, AdapterInfo> by_name;
    for (const AdapterInfo& a : *adapters) by_name[a.FriendlyName] = a;
    // lo, veth0, veth1 and Brisdal. The lookups below use operator[], which would quietly make an
    // empty entry for a missing name.
    ASSERT_EQ(by_name.size(), 4u);
    EXPECT_EQ(by_name["lo"].IfType, kIfTypeSoftwareLoopback);
    EXPECT_EQ(by_name["veth0"].IfType, 6u);
    EXPECT_EQ(by_name["veth0"].OperStatus, kOperStatusUp);
    EXPECT_EQ(by_name["veth0"].Description, "veth");
    EXPECT_EQ(by_name["veth0"].InterfaceIndex, indexOf("veth0"));
    // Linux has no separate LUID, so both fields carry the interface index.
    EXPECT_EQ(by_name["veth0"].InterfaceLUID, indexOf("veth0"));
    EXPECT_EQ(by_name["Brisdal"].IfType, kIfTypeTunnel);
    EXPECT_NE(by_name["Brisdal"].OperStatus, kOperStatusUp);  // down, no reader
    Result<std::vector<uint32_t>> egress = ListActiveEgressIfIndexes(host, "Brisdal");
    ASSERT_TRUE(egress);
    // veth1 carries no default route: a veth like a container's host side.
    EXPECT_EQ(*egress, std::vector<uint32_t>{indexOf("veth0")});
  });
}

// Bridges, veths and bridge ports are a container's or a virtual machine's plumbing, not
// the host's way out, unless a default route leaves through them; their coming and going
// must not look like a new uplink.
TEST(LinuxHostNetworkTest, EgressLeavesOutLocalOnlyInterfaces) {
  InNewNetns([] {
    testutil::SetUpUplink();
    MustRun("ip", {"link", "add", "br-c", "type", "bridge"});
    MustRun("ip", {"link", "add", "vc0", "type", "veth", "peer", "name", "vc1"});
    MustRun("ip", {"link", "set", "vc0", "master", "br-c"});
    // All three are up, so being down cannot be what keeps them out of the egress list.
    for (const char* name : {"br-c", "vc0", "vc1"}) MustRun("ip", {"link", "set", name, "up"});
    MustRun("ip", {"addr", "add", "172.17.0.1/16", "dev", "br-c"});
    LinuxHostNetwork host;
    Result<std::vector<uint32_t>> egress = ListActiveEgressIfIndexes(host, "Brisdal");
    ASSERT_TRUE(egress) << egress.error().Text();
    EXPECT_EQ(*egress, (std::vector<uint32_t>{indexOf("veth0")}));

    // A host whose uplink is a bridge: the default route's interface always counts.
    MustRun("ip", {"route", "add", "default", "via", "172.17.0.254", "dev", "br-c", "metric",
                   "10"});
    egress = ListActiveEgressIfIndexes(host, "Brisdal");
    ASSERT_TRUE(egress) << egress.error().Text();
    // Both default routes stay in the table, and each one's interface counts whatever its metric.
    // The vectors are compared in order, veth0 first.
    EXPECT_EQ(*egress, (std::vector<uint32_t>{indexOf("veth0"), indexOf("br-c")}));
  });
}

TEST(LinuxHostNetworkTest, DefaultAndBestRoutes) {
  InNewNetns([] {
    LinuxHostNetwork host;
    // Asked before the uplink exists: having no default route is a successful answer with Present
    // false, whereas resolving one destination without a route is an error.
    Result<IPv4RouteInfo> none = host.GetIPv4DefaultRoute();
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_FALSE(none->Present);
    EXPECT_FALSE(host.ResolveIPv4BestRoute(addr("203.0.113.1")));

    testutil::SetUpUplink();
    Result<IPv4RouteInfo> def = host.GetIPv4DefaultRoute();
    ASSERT_TRUE(def) << def.error().Text();
    EXPECT_TRUE(def->Present);
    EXPECT_EQ(def->NextHop, addr("10.99.0.1"));
    EXPECT_EQ(def->Source, addr("10.99.0.2"));
    EXPECT_EQ(def->InterfaceIndex, indexOf("veth0"));
    EXPECT_EQ(def->InterfaceLUID, indexOf("veth0"));

    Result<IPv4RouteInfo> onlink = host.ResolveIPv4BestRoute(addr("10.99.0.7"));
    ASSERT_TRUE(onlink) << onlink.error().Text();
    EXPECT_EQ(onlink->NextHop, addr("0.0.0.0"));
    EXPECT_EQ(onlink->InterfaceIndex, indexOf("veth0"));
    EXPECT_EQ(host.ResolveIPv4BestRoute(addr("fd00::1")).error(), kIPv4DestinationRequired);
  });
}

// While the tunnel's split routes carry everything, the default path is still the
// physical one: that is how a move of it to another uplink is seen while connected.
TEST(LinuxHostNetworkTest, DefaultRouteLooksPastTheTunnel) {
  InNewNetns([] {
    testutil::SetUpUplink();
    addSpareInterface("Brisdal");
    // The two /1 routes together cover every IPv4 address, and each is more specific than the /0
    // default. They win by prefix length, not by metric, and the default route stays in the table
    // beneath them.
    MustRun("ip", {"route", "add", "0.0.0.0/1", "dev", "Brisdal", "metric", "1"});
    MustRun("ip", {"route", "add", "128.0.0.0/1", "dev", "Brisdal", "metric", "1"});
    LinuxHostNetwork host;
    // Proves that traffic really goes into the tunnel; without this the default route check below
    // would show nothing.
    ASSERT_EQ(host.ResolveIPv4BestRoute(addr("1.1.1.1"))->InterfaceIndex, indexOf("Brisdal"));
    Result<IPv4RouteInfo> def = host.GetIPv4DefaultRoute();
    ASSERT_TRUE(def) << def.error().Text();
    EXPECT_TRUE(def->Present);
    EXPECT_EQ(def->NextHop, addr("10.99.0.1"));
    EXPECT_EQ(def->InterfaceIndex, indexOf("veth0"));
  });
}

// Adding and deleting the same route through netlink and through the ip command, in
// every combination: each way must see what the other did.
TEST(LinuxHostNetworkTest, RoutesAddedAndDeletedEitherWay) {
  for (bool add_fallback : {false, true}) {
    for (bool delete_fallback : {false, true}) {
      SCOPED_TRACE(std::string(add_fallback ? "ip add" : "netlink add") +
                   (delete_fallback ? ", ip delete" : ", netlink delete"));
      // A fresh namespace for each of the four combinations, so no route left by one can affect
      // the next.
      InNewNetns([&] {
        testutil::SetUpUplink();
        LinuxHostNetwork host;
        const uint32_t veth0 = indexOf("veth0");
        const IPv4Route route{prefix("203.0.113.10/32"), addr("10.99.0.1"), veth0, veth0, 1};
        auto add = [&] { return add_fallback ? host.AddRouteFallback(route) : host.AddRoute(route); };
        auto del = [&] {
          return delete_fallback ? host.DeleteRouteFallback(route) : host.DeleteRoute(route);
        };
        ASSERT_FALSE(add());
        EXPECT_TRUE(*host.HasIPv4Route(route));
        // Index 0 matches any interface, and metric 7 still finds the route added with metric 1:
        // the metric does not take part in the match.
        EXPECT_TRUE(*host.HasIPv4Route({route.Destination, route.NextHop, 0, 0, 7}));
        // A named interface or a gateway that differs from the installed route must not match.
        EXPECT_FALSE(*host.HasIPv4Route({route.Destination, route.NextHop, indexOf("veth1"), 0, 1}));
        EXPECT_FALSE(*host.HasIPv4Route({route.Destination, addr("10.99.0.3"), veth0, veth0, 1}));
        // A duplicate add has to fail, but not as kNotFound, so that callers can tell it from a
        // missing route.
        Error again = add();
        EXPECT_TRUE(again);
        EXPECT_FALSE(Is(again, kNotFound));
        ASSERT_FALSE(del());
        EXPECT_FALSE(*host.HasIPv4Route(route));
        // Deleting twice must give kNotFound from both ways, including the one that runs the ip
        // command.
        Error gone = del();
        EXPECT_TRUE(Is(gone, kNotFound)) << gone.Text();
      });
    }
  }
}

TEST(LinuxHostNetworkTest, OnLinkRoutesHaveNoGateway) {
  InNewNetns([] {
    testutil::SetUpUplink();
    LinuxHostNetwork host;
    const uint32_t veth1 = indexOf("veth1");
    const IPv4Route half{prefix("128.0.0.0/1"), addr("0.0.0.0"), veth1, veth1, 1};
    ASSERT_FALSE(host.AddRoute(half));
    EXPECT_TRUE(*host.HasIPv4Route(half));
    // An on-link route must not be taken for one through a gateway, even with the same destination
    // and interface.
    EXPECT_FALSE(*host.HasIPv4Route({half.Destination, addr("10.99.0.1"), veth1, veth1, 1}));
    // 1.1.1.1 now leaves through veth1: that is the default path.
    Result<IPv4RouteInfo> def = host.GetIPv4DefaultRoute();
    ASSERT_TRUE(def);
    EXPECT_EQ(def->InterfaceIndex, indexOf("veth0"));
    Result<IPv4RouteInfo> high = host.ResolveIPv4BestRoute(addr("192.0.2.1"));
    ASSERT_TRUE(high);
    EXPECT_EQ(high->InterfaceIndex, veth1);
    EXPECT_EQ(high->NextHop, addr("0.0.0.0"));
    ASSERT_FALSE(host.DeleteRoute(half));
  });
}

TEST(LinuxHostNetworkTest, TunnelAddressReplacesTheOthersAndIsForcedUsable) {
  InNewNetns([] {
    addSpareInterface("d0");
    MustRun("ip", {"addr", "add", "10.1.0.5/16", "dev", "d0"});
    // One old address in another network and one in the same /24 as the new address: both must be
    // gone afterwards.
    MustRun("ip", {"addr", "add", "10.77.0.9/24", "dev", "d0"});
    LinuxHostNetwork host({.AddressSettleTimeout = std::chrono::seconds(10)});
    const uint32_t d0 = indexOf("d0");
    const IPAddr tun_ip = addr("10.77.0.2");
    ASSERT_FALSE(host.SetTunnelAddress("d0", prefix("10.77.0.2/24")));
    EXPECT_FALSE(*host.FindUnicastIPv4OnLUID(d0, addr("10.1.0.5")));
    EXPECT_FALSE(*host.FindUnicastIPv4OnLUID(d0, addr("10.77.0.9")));
    // The whole record is compared: preferred state and both lifetimes infinite, so the address
    // never expires.
    const UnicastIPv4Info usable{tun_ip,     24,    d0, d0, kDadPreferred, false,
                                 kInfiniteLifetime, kInfiniteLifetime};
    EXPECT_EQ(*host.FindUnicastIPv4OnLUID(d0, tun_ip), usable);

    // A preferred lifetime of 0 makes the kernel deprecate the address at once, while the valid
    // lifetime of 100 seconds keeps it present.
    MustRun("ip", {"addr", "change", "10.77.0.2/24", "dev", "d0", "valid_lft", "100",
                   "preferred_lft", "0"});
    std::optional<UnicastIPv4Info> deprecated = *host.FindUnicastIPv4OnLUID(d0, tun_ip);
    ASSERT_TRUE(deprecated);
    EXPECT_EQ(deprecated->DadState, kDadDeprecated);
    EXPECT_EQ(DadStateName(deprecated->DadState), "Deprecated");
    EXPECT_EQ(deprecated->PreferredLifetime, 0u);
    // The address exists but is deprecated, so finding it is not enough: the call must bring back
    // the preferred state and the infinite lifetimes.
    Result<UnicastIPv4Info> ensured = host.EnsureTunnelUnicastIPv4(d0, d0, tun_ip, 24);
    ASSERT_TRUE(ensured) << ensured.error().Text();
    EXPECT_EQ(*ensured, usable);

    // Here the address does not exist yet and is created. The second interface number may be 0
    // when the first is given.
    Result<UnicastIPv4Info> created = host.EnsureTunnelUnicastIPv4(d0, 0, addr("10.78.0.2"), 16);
    ASSERT_TRUE(created) << created.error().Text();
    EXPECT_EQ(created->PrefixLength, 16);
    EXPECT_EQ(host.EnsureTunnelUnicastIPv4(d0, d0, tun_ip, 33).error().Text(),
              "winnet: bad prefix 33");

    // Clears every address set above, not only the one from SetTunnelAddress.
    ASSERT_FALSE(host.ResetTunnelAddress("d0"));
    EXPECT_FALSE(*host.FindUnicastIPv4OnLUID(d0, tun_ip));
    EXPECT_FALSE(*host.FindUnicastIPv4OnLUID(d0, addr("10.78.0.2")));
    EXPECT_TRUE(Is(host.ResetTunnelAddress("gone0"), kNotFound));
    EXPECT_TRUE(Is(host.SetTunnelAddress("gone0", prefix("10.77.0.2/24")), kNotFound));
    EXPECT_EQ(host.SetTunnelAddress("d0", prefix("fd00::2/64")), kIPv4PrefixRequired);
  });
}

TEST(LinuxHostNetworkTest, HardeningMakesTheReversePathFilterStrict) {
  InNewNetns([] {
    addSpareInterface("d0");
    const uint32_t d0 = indexOf("d0");
    const std::string rp_filter = "/proc/sys/net/ipv4/conf/d0/rp_filter";
    // Starting from 2 gives the hardening something to change; it is reported as WeakHostReceive 1
    // before, and the strict value 1 as 0 after.
    brisdal::testutil::WriteSysctl(rp_filter, "2");  // loose: weak-host receive on
    LinuxHostNetwork host;
    // Set first so that the state read back by the hardening has a known MTU to show.
    ASSERT_FALSE(host.SetInterfaceMTU("d0", 1380));
    Result<HardenResult> hardened = host.HardenTunnelIPv4Interface(d0, d0);
    ASSERT_TRUE(hardened) << hardened.error().Text();
    EXPECT_EQ(hardened->Before.WeakHostReceive, 1);
    EXPECT_EQ(hardened->After.WeakHostReceive, 0);
    EXPECT_EQ(hardened->After.WeakHostSend, 0);
    EXPECT_EQ(hardened->After.NlMtu, 1380u);
    EXPECT_EQ(hardened->After.InterfaceIndex, d0);
    EXPECT_FALSE(hardened->SkippedSet);
    EXPECT_EQ(readSetting(rp_filter), "1");

    // The filter is already strict, so the second call writes nothing and reports the same state
    // before and after.
    Result<HardenResult> again = host.HardenTunnelIPv4Interface(d0, 0);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->SkippedSet);
    EXPECT_EQ(again->SkipReason, "weak_host_already_disabled");
    EXPECT_EQ(again->Before, again->After);

    EXPECT_TRUE(Is(host.HardenTunnelIPv4Interface(999999, 999999).error(), kNotFound));
    // An MTU of 0 is refused with an error.
    EXPECT_TRUE(host.SetInterfaceMTU("d0", 0));
  });
}

// The binding is read from disable_ipv6; unbinding installs the IPv6 block instead of
// writing it (nft_guard_test.cc shows what the block does).
TEST(LinuxHostNetworkTest, IPv6BindingIsReadFromDisableIPv6AndUnbindingBlocks) {
  InNewNetns([] {
    testutil::SetUpUplink();
    LinuxHostNetwork host;
    const uint32_t veth0 = indexOf("veth0");
    const std::string disable = "/proc/sys/net/ipv6/conf/veth0/disable_ipv6";
    Result<IPv6State> before = host.CaptureIPv6State(veth0);
    ASSERT_TRUE(before) << before.error().Text();
    EXPECT_TRUE(before->Captured);
    EXPECT_TRUE(before->Enabled);
    EXPECT_EQ(before->InterfaceName, "veth0");
    EXPECT_EQ(before->InterfaceLUID, veth0);

    ASSERT_FALSE(host.SetIPv6EnabledNamed(0, " veth0 ", false));
    EXPECT_EQ(readSetting(disable), "0");
    EXPECT_TRUE(GuardTableInstalled(kIPv6BlockTable).value());
    ASSERT_FALSE(host.SetIPv6EnabledNamed(veth0, "", true));
    EXPECT_FALSE(GuardTableInstalled(kIPv6BlockTable).value());
    WriteSysctl(disable, "1");
    EXPECT_FALSE(host.CaptureIPv6State(veth0)->Enabled);

    EXPECT_FALSE(host.SetIPv6EnabledNamed(0, "", false));  // nothing named: nothing to do
    EXPECT_FALSE(host.CaptureIPv6State(0)->Captured);
    EXPECT_TRUE(Is(host.SetIPv6EnabledNamed(0, "gone0", false), kNotFound));
    EXPECT_TRUE(Is(host.SetIPv6EnabledNamed(999999, "", false), kNotFound));
    EXPECT_FALSE(host.SetIPv6EnabledNamed(999999, "", true)) << "the host-wide block comes off anyway";
    EXPECT_TRUE(Is(host.CaptureIPv6State(999999).error(), kNotFound));
  });
}

}  // namespace
}  // namespace brisdal::hostnet
