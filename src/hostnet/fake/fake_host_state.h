// The state of a FakeHostNetwork: adapters with their DNS servers, IPv6 binding and
// IPv4 interface settings, the IPv4 forwarding table, and the IPv4 unicast addresses.
//
// A state can live in a file (JSON), so that a host outlives a process: a test child
// applies changes to it and is killed, and the test restores it in a fresh process.
//
// Every member has an initialiser, so a designated initialiser may name any subset.
//
// Errors: LoadFakeHostState gives file and JSON errors ("fake host: ..." wrapping the
// cause); SaveFakeHostState file errors. Thread-safety: plain values and functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "hostnet/types.h"

namespace brisdal::hostnet {

struct FakeAdapter {
  AdapterInfo Info{};
  bool IPv6Enabled = false;
  std::vector<std::string> DNS{};
  // Family, InterfaceIndex and InterfaceLUID are reported from Info.
  IpInterfaceSnapshot Interface{};

  friend bool operator==(const FakeAdapter&, const FakeAdapter&) = default;
};

// A row of the forwarding table. Routes added through the fake have both interface
// identities filled in and an infinite lifetime.
struct FakeRoute {
  IPv4Route Route{};
  uint32_t ValidLifetime = kInfiniteLifetime;

  friend bool operator==(const FakeRoute&, const FakeRoute&) = default;
};

// The tunnel guard as installed: the tunnel's alias and address.
struct FakeTunnelGuard {
  std::string Alias{};
  std::string Address{};

  friend bool operator==(const FakeTunnelGuard&, const FakeTunnelGuard&) = default;

  template <class V>
  void JsonFields(V& v) {
    v("alias", Alias);
    v("address", Address);
  }
};

// The fail-closed block as engaged: the tunnel's alias and the bypass hosts.
struct FakeBlock {
  std::string Alias{};
  std::vector<std::string> BypassHosts{};

  friend bool operator==(const FakeBlock&, const FakeBlock&) = default;

  template <class V>
  void JsonFields(V& v) {
    v("alias", Alias);
    v("bypass_hosts", BypassHosts);
  }
};

struct FakeHostState {
  std::vector<FakeAdapter> Adapters{};
  std::vector<FakeRoute> Routes{};
  std::vector<UnicastIPv4Info> Addresses{};
  std::optional<FakeTunnelGuard> TunnelGuard{};
  std::optional<FakeBlock> Block{};  // while engaged

  friend bool operator==(const FakeHostState&, const FakeHostState&) = default;
};

Result<FakeHostState> LoadFakeHostState(const std::string& path);
// Replaces the file through a temporary file and a rename.
Error SaveFakeHostState(const std::string& path, const FakeHostState& state);

}  // namespace brisdal::hostnet
