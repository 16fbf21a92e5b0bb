// Hosts for tests of the applier: a machine with a wired and a wireless adapter (the
// wired one carrying the default route), a loopback and a disconnected adapter, and the
// tunnel adapter as the tunnel device would add it.
#pragma once

#include <cstdint>
#include <string>

#include "hostnet/fake/fake_host_state.h"

namespace brisdal::hostnet::testutil {

inline constexpr uint32_t kEthIndex = 3;
inline constexpr uint64_t kEthLUID = 0x0006000001000000;
inline constexpr uint32_t kWlanIndex = 5;
inline constexpr uint64_t kWlanLUID = 0x0047000001000000;
inline constexpr uint32_t kTunIndex = 20;
inline constexpr uint64_t kTunLUID = 0x0035000002000000;

inline IPAddr Addr(const std::string& text) { return *IPAddr::Parse(text); }
inline IPPrefix Prefix(const std::string& text) { return *IPPrefix::Parse(text); }

inline FakeAdapter Adapter(uint32_t index, uint64_t luid, std::string name, std::string description,
                           uint32_t if_type, bool ipv6, uint32_t metric) {
  FakeAdapter a;
  a.Info =
      AdapterInfo{index, luid, kOperStatusUp, if_type, std::move(name), std::move(description)};
  a.IPv6Enabled = ipv6;
  a.Interface.Metric = metric;
  a.Interface.NlMtu = 1500;
  return a;
}

inline FakeRoute Route(const std::string& dest, const std::string& next_hop, uint32_t index,
                       uint64_t luid, uint32_t metric) {
  return FakeRoute{IPv4Route{Prefix(dest), Addr(next_hop), index, luid, metric}, kInfiniteLifetime};
}

inline UnicastIPv4Info Address(const std::string& addr, uint8_t bits, uint32_t index,
                               uint64_t luid) {
  return UnicastIPv4Info{
      Addr(addr), bits, index, luid, kDadPreferred, false, kInfiniteLifetime, kInfiniteLifetime};
}

// eth_ipv6 and wlan_ipv6: whether IPv6 is bound on the two egress adapters.
inline FakeHostState PhysicalHost(bool eth_ipv6 = true, bool wlan_ipv6 = false) {
  FakeHostState s;
  s.Adapters.push_back(Adapter(1, 0x0018000000000001, "Loopback Pseudo-Interface 1",
                               "Software Loopback Interface 1", 24, true, 75));
  s.Adapters.push_back(
      Adapter(kEthIndex, kEthLUID, "Ethernet", "Intel(R) Ethernet Connection", 6, eth_ipv6, 25));
  s.Adapters.back().DNS = {"192.168.1.1"};
  s.Adapters.push_back(
      Adapter(kWlanIndex, kWlanLUID, "Wi-Fi", "Wireless Network Adapter", 71, wlan_ipv6, 35));
  s.Adapters.push_back(
      Adapter(7, 0x0006000002000000, "Ethernet 2", "USB Ethernet Adapter", 6, true, 25));
  s.Adapters.back().Info.OperStatus = 2;  // disconnected
  s.Routes = {
      Route("0.0.0.0/0", "192.168.1.1", kEthIndex, kEthLUID, 0),
      Route("192.168.1.0/24", "0.0.0.0", kEthIndex, kEthLUID, 256),
      Route("0.0.0.0/0", "10.20.0.1", kWlanIndex, kWlanLUID, 50),
      Route("10.20.0.0/16", "10.20.0.1", kWlanIndex, kWlanLUID, 0),
  };
  s.Addresses = {Address("192.168.1.10", 24, kEthIndex, kEthLUID),
                 Address("10.20.0.5", 16, kWlanIndex, kWlanLUID)};
  return s;
}

// The tunnel adapter before the applier touches it: no address, weak-host on.
inline FakeAdapter TunnelAdapter() {
  FakeAdapter a = Adapter(kTunIndex, kTunLUID, "Brisdal", "Brisdal Tunnel", 53, false, 5);
  a.Interface.WeakHostSend = 1;
  a.Interface.WeakHostReceive = 1;
  a.Interface.SitePrefixLength = 64;
  return a;
}

inline FakeHostState PhysicalHostWithTunnel(bool eth_ipv6 = true, bool wlan_ipv6 = false) {
  FakeHostState s = PhysicalHost(eth_ipv6, wlan_ipv6);
  s.Adapters.push_back(TunnelAdapter());
  return s;
}

}  // namespace brisdal::hostnet::testutil
