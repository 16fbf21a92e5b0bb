// The firewall guard against the kernel, in namespaces of the test's own: a neighbour on
// the uplink probing the tunnel address, and IPv6 blocked without losing the uplink's
// IPv6 addresses and routes.
#include "hostnet/linux/nft_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/owned_fd.h"
#include "hostnet/linux/linux_host_network.h"
#include "hostnet/linux/testing/peer_netns.h"
#include "hostnet/linux/testing/uplink.h"
#include "tun/testing/netns.h"

namespace brisdal::hostnet {
namespace {

using brisdal::testutil::InNewNetns;
using brisdal::testutil::MustRun;

constexpr uint16_t kProbePort = 9999;

// A neighbour on the uplink: a process in a network namespace of its own holding veth1,
// with a route to the tunnel network through us. Each byte written to it sends one UDP
// datagram to 10.77.0.2.
class Neighbour {
 public:
  Neighbour() {
    int to_child[2], ready[2];
    EXPECT_EQ(::pipe(to_child), 0);
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(ready[0]);
      if (::unshare(CLONE_NEWNET) != 0) ::_exit(3);
      char c = 0;
      (void)!::write(ready[1], "u", 1);                 // moved into its namespace next
      if (::read(to_child[0], &c, 1) != 1) ::_exit(4);  // veth1 is here now
      MustRun("ip", {"addr", "add", "10.99.0.1/24", "dev", "veth1"});
      MustRun("ip", {"link", "set", "veth1", "up"});
      MustRun("ip", {"route", "add", "10.77.0.0/24", "via", "10.99.0.2"});
      (void)!::write(ready[1], "r", 1);
      const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(kProbePort);
      ::inet_pton(AF_INET, "10.77.0.2", &to.sin_addr);
      while (::read(to_child[0], &c, 1) == 1) {
        (void)::sendto(s, &c, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
      ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(ready[1]);
    commands_ = to_child[1];
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    MustRun("ip", {"link", "set", "veth1", "netns", std::to_string(pid_)});
    EXPECT_EQ(::write(commands_, "m", 1), 1);
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }
  ~Neighbour() {
    ::close(commands_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  void Probe(char tag) { EXPECT_EQ(::write(commands_, &tag, 1), 1); }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
};

// Whether a probe reaches the socket within the time.
bool received(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return false;
  char c = 0;
  return ::recv(fd, &c, 1, 0) == 1;
}

OwnedFd udpSocketOn(const char* address) {
  OwnedFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(kProbePort);
  ::inet_pton(AF_INET, address, &at.sin_addr);
  EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  return fd;
}

// The adjacent-network attack: a neighbour routes packets for the tunnel address to our
// uplink. Linux accepts them (weak host, and rp_filter checks only the source) unless
// the guard drops them.
TEST(NftGuardTest, TheTunnelAddressIsUnreachableFromTheUplink) {
  InNewNetns([] {
    testutil::SetUpUplink();
    MustRun("ip", {"tuntap", "add", "dev", "Brisdal", "mode", "tun"});
    MustRun("ip", {"addr", "add", "10.77.0.2/24", "dev", "Brisdal"});
    MustRun("ip", {"link", "set", "Brisdal", "up"});
    OwnedFd listener = udpSocketOn("10.77.0.2");
    Neighbour neighbour;
    LinuxHostNetwork host;

    neighbour.Probe('a');
    ASSERT_TRUE(received(listener.Get(), 2000)) << "without the guard the probe gets in";

    ASSERT_FALSE(host.InstallTunnelGuard("Brisdal", *IPAddr::Parse("10.77.0.2")));
    ASSERT_FALSE(host.InstallTunnelGuard("Brisdal", *IPAddr::Parse("10.77.0.2")));  // again
    neighbour.Probe('b');
    EXPECT_FALSE(received(listener.Get(), 500)) << "the guard must drop the probe";

    ASSERT_FALSE(host.RemoveTunnelGuard());
    ASSERT_FALSE(host.RemoveTunnelGuard());  // nothing there: still success
    EXPECT_FALSE(GuardTableInstalled(kTunnelGuardTable).value());
    neighbour.Probe('c');
    EXPECT_TRUE(received(listener.Get(), 2000));
  });
}


// Whether a UDP datagram to the address may leave (a packet the output hook drops fails
// the send with EPERM).
bool sendAllowed(const std::string& address) {
  const IPAddr to_addr = *IPAddr::Parse(address);
  const bool v4 = to_addr.Is4();
  OwnedFd fd(::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_storage to{};
  socklen_t len = 0;
  if (v4) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&to);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(kProbePort);
    ::inet_pton(AF_INET, address.c_str(), &sin->sin_addr);
    len = sizeof *sin;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&to);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(kProbePort);
    ::inet_pton(AF_INET6, address.c_str(), &sin6->sin6_addr);
    len = sizeof *sin6;
  }
  return ::sendto(fd.Get(), "x", 1, 0, reinterpret_cast<sockaddr*>(&to), len) == 1;
}

std::string readSetting(const std::string& path) {
  std::ifstream in(path);
  std::string value;
  in >> value;
  return value;
}

// disable_ipv6 would delete the uplink's static address and its routes for good; the
// block keeps them and still lets no IPv6 packet out.
TEST(NftGuardTest, IPv6IsBlockedWithoutLosingAddressesOrRoutes) {
  InNewNetns([] {
    testutil::SetUpUplink();
    LinuxHostNetwork host;
    const std::string addresses = MustRun("ip", {"-6", "addr", "show", "dev", "veth0", "scope", "global"});
    const std::string routes = MustRun("ip", {"-6", "route", "show", "default"});
    ASSERT_TRUE(sendAllowed("fd99::1"));

    ASSERT_FALSE(host.SetIPv6EnabledNamed(0, "veth0", false));
    EXPECT_FALSE(sendAllowed("fd99::1"));
    EXPECT_EQ(MustRun("ip", {"-6", "addr", "show", "dev", "veth0", "scope", "global"}), addresses);
    EXPECT_EQ(MustRun("ip", {"-6", "route", "show", "default"}), routes);
    EXPECT_TRUE(host.CaptureIPv6State(::if_nametoindex("veth0"))->Enabled)
        << "the binding itself is left alone";

    ASSERT_FALSE(host.SetIPv6EnabledNamed(0, "veth0", true));
    EXPECT_TRUE(sendAllowed("fd99::1"));
    EXPECT_EQ(MustRun("ip", {"-6", "route", "show", "default"}), routes);
  });
}

// IPv6 the user (or a network manager) turned off during the session stays off: the
// block's undo never writes disable_ipv6.
TEST(NftGuardTest, BindingLeavesDisableIPv6AsTheUserSetIt) {
  InNewNetns([] {
    testutil::SetUpUplink();
    const std::string setting = "/proc/sys/net/ipv6/conf/veth0/disable_ipv6";
    LinuxHostNetwork host;
    ASSERT_FALSE(host.SetIPv6EnabledNamed(0, "veth0", false));
    brisdal::testutil::WriteSysctl(setting, "1");
    ASSERT_FALSE(host.SetIPv6EnabledNamed(0, "veth0", true));
    EXPECT_EQ(readSetting(setting), "1");
    EXPECT_FALSE(GuardTableInstalled(kIPv6BlockTable).value());
  });
}

// The uplink the block was journaled for went away (a USB adapter unplugged): the
// host-wide block must still come off.
TEST(NftGuardTest, BindingLiftsTheIPv6BlockWhenTheInterfaceIsGone) {
  InNewNetns([] {
    testutil::SetUpUplink();
    LinuxHostNetwork host;
    const uint32_t index = ::if_nametoindex("veth0");
    ASSERT_FALSE(host.SetIPv6EnabledNamed(index, "veth0", false));
    brisdal::testutil::MustRun("ip", {"link", "del", "veth0"});
    EXPECT_FALSE(host.SetIPv6EnabledNamed(index, "veth0", true));
    EXPECT_FALSE(GuardTableInstalled(kIPv6BlockTable).value());
  });
}

// A stand-in for the tunnel adapter with the tunnel's name and address.
void addTunnelStandIn() {
  MustRun("ip", {"link", "add", "Brisdal", "type", "veth", "peer", "name", "tunpeer"});
  MustRun("ip", {"addr", "add", "10.77.0.2/24", "dev", "Brisdal"});
  MustRun("ip", {"link", "set", "Brisdal", "up"});
  MustRun("ip", {"link", "set", "tunpeer", "up"});
}

// The block lets out only what goes to a bypass host, through loopback or through the
// tunnel, and lifting it lets everything out again.
TEST(NftGuardTest, TheBlockLetsOutOnlyTheBypassHostsTheTunnelAndLoopback) {
  InNewNetns([] {
    testutil::SetUpUplink();
    addTunnelStandIn();
    LinuxHostNetwork host;
    ASSERT_FALSE(host.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {*IPAddr::Parse("10.99.0.7")}}));
    EXPECT_TRUE(host.BlockEngaged().value());
    struct Case {
      const char* to;
      bool allowed;
    } const cases[] = {
        {"10.99.0.7", true},     // a bypass host
        {"127.0.0.1", true},     // loopback
        {"10.77.0.9", true},     // through the tunnel
        {"10.99.0.8", false},    // the same link, not a bypass host
        {"203.0.113.1", false},  // the default route
        {"fd99::1", false},      // IPv6
    };
    for (const Case& c : cases) EXPECT_EQ(sendAllowed(c.to), c.allowed) << c.to;

    // Engaging again replaces the bypass hosts.
    ASSERT_FALSE(host.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {*IPAddr::Parse("10.99.0.8")}}));
    EXPECT_FALSE(sendAllowed("10.99.0.7"));
    EXPECT_TRUE(sendAllowed("10.99.0.8"));

    ASSERT_FALSE(host.LiftBlock());
    EXPECT_FALSE(host.BlockEngaged().value());
    for (const Case& c : cases) EXPECT_TRUE(sendAllowed(c.to)) << c.to;
    EXPECT_FALSE(host.LiftBlock()) << "nothing there: still success";
    EXPECT_EQ(host.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {*IPAddr::Parse("fd99::1")}}),
              kIPv4AddrRequired);
    EXPECT_EQ(host.EngageBlock({.TunnelAlias = " ", .BypassHosts = {}}), kAliasRequired);
  });
}

// Whether a datagram from the tunnel address may leave towards the address.
bool sendFromTunnelAllowed(const char* to_address) {
  OwnedFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, "10.77.0.2", &from.sin_addr);
  EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kProbePort);
  ::inet_pton(AF_INET, to_address, &to.sin_addr);
  return ::sendto(fd.Get(), "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
}

// Linux has no weak-host-send switch: a program bound to the tunnel address could send
// out of the uplink with it. While the guard is in, it cannot, and IPv6 cannot leave at
// all, whatever the interfaces are; the host still reaches its own tunnel address.
TEST(NftGuardTest, TheGuardKeepsTheTunnelAddressAndIPv6OffTheUplink) {
  InNewNetns([] {
    testutil::SetUpUplink();
    addTunnelStandIn();
    LinuxHostNetwork host;
    ASSERT_TRUE(sendFromTunnelAllowed("10.99.0.1"));
    ASSERT_FALSE(host.InstallTunnelGuard("Brisdal", *IPAddr::Parse("10.77.0.2")));

    EXPECT_FALSE(sendFromTunnelAllowed("10.99.0.1")) << "tunnel source out of the uplink";
    EXPECT_TRUE(sendFromTunnelAllowed("10.77.0.9")) << "tunnel source through the tunnel";
    EXPECT_FALSE(sendAllowed("fd99::1"));
    EXPECT_TRUE(sendAllowed("10.99.0.1"));
    OwnedFd listener = udpSocketOn("10.77.0.2");
    EXPECT_TRUE(sendAllowed("10.77.0.2"));
    EXPECT_TRUE(received(listener.Get(), 2000)) << "the host's own tunnel address over loopback";

    ASSERT_FALSE(host.RemoveTunnelGuard());
    EXPECT_TRUE(sendFromTunnelAllowed("10.99.0.1"));
    EXPECT_TRUE(sendAllowed("fd99::1"));
  });
}

// Pings from a container behind the host to the uplink's gateway; how many of them the
// host forwarded out of the uplink (a permanent neighbour entry sends them at once).
// (sysfs shows the namespace it was mounted in, so the counter comes from ip.)
long uplinkTxPackets() {
  std::istringstream out(MustRun("ip", {"-s", "link", "show", "dev", "veth0"}));
  std::string line;
  while (std::getline(out, line) && line.find("TX:") == std::string::npos) {
  }
  long bytes = 0, packets = -1;
  out >> bytes >> packets;
  return packets;
}

int forwardedPings(testutil::PeerNetns& container, const char* to) {
  const long before = uplinkTxPackets();
  (void)container.Try("ping", {"-c", "5", "-i", "0.2", "-w", "2", to});
  return static_cast<int>(uplinkTxPackets() - before);
}

// Containers and virtual machines behind the host send through its forward hook, which
// the block and the IPv6 block cover as well.
TEST(NftGuardTest, ForwardedTrafficIsBlockedToo) {
  InNewNetns([] {
    testutil::SetUpUplink();
    MustRun("ip", {"neigh", "add", "10.99.0.1", "lladdr", "02:00:00:00:00:01", "dev", "veth0", "nud", "permanent"});
    MustRun("ip", {"-6", "neigh", "add", "fd99::1", "lladdr", "02:00:00:00:00:01", "dev", "veth0", "nud", "permanent"});
    MustRun("ip", {"link", "add", "h0", "type", "veth", "peer", "name", "c0"});
    MustRun("ip", {"addr", "add", "10.98.0.2/24", "dev", "h0"});
    MustRun("ip", {"-6", "addr", "add", "fd98::2/64", "dev", "h0", "nodad"});
    MustRun("ip", {"link", "set", "h0", "up"});
    brisdal::testutil::WriteSysctl("/proc/sys/net/ipv4/ip_forward", "1");
    brisdal::testutil::WriteSysctl("/proc/sys/net/ipv6/conf/all/forwarding", "1");
    testutil::PeerNetns container;
    container.Take("c0");
    container.Run("ip", {"addr", "add", "10.98.0.1/24", "dev", "c0"});
    container.Run("ip", {"-6", "addr", "add", "fd98::1/64", "dev", "c0", "nodad"});
    container.Run("ip", {"link", "set", "c0", "up"});
    container.Run("ip", {"route", "add", "default", "via", "10.98.0.2"});
    container.Run("ip", {"-6", "route", "add", "default", "via", "fd98::2"});
    LinuxHostNetwork host;

    ASSERT_GE(forwardedPings(container, "10.99.0.1"), 5) << "forwarding works without a block";
    ASSERT_GE(forwardedPings(container, "fd99::1"), 5);
    ASSERT_FALSE(host.EngageBlock({.TunnelAlias = "Brisdal", .BypassHosts = {}}));
    EXPECT_EQ(forwardedPings(container, "10.99.0.1"), 0);
    ASSERT_FALSE(host.LiftBlock());
    ASSERT_FALSE(host.SetIPv6EnabledNamed(0, "veth0", false));
    EXPECT_EQ(forwardedPings(container, "fd99::1"), 0);
    EXPECT_GE(forwardedPings(container, "10.99.0.1"), 5) << "the IPv6 block leaves IPv4 alone";
  });
}

TEST(NftGuardTest, ANameThatCouldEndTheRuleStringIsRefused) {
  InNewNetns([] {
    const Error err = InstallTunnelGuardTable("a\" drop", *IPAddr::Parse("10.77.0.2"));
    EXPECT_EQ(err.Text(), "hostnet: interface name \"a\\\" drop\" not usable in a firewall rule");
    EXPECT_FALSE(GuardTableInstalled(kTunnelGuardTable).value());
  });
}

}  // namespace
}  // namespace brisdal::hostnet
