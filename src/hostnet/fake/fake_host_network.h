// FakeHostNetwork: an in-memory host for tests of the applier, the journal recovery and
// the verification.
//
// It models adapters (up or down, DNS servers, IPv6 binding, IPv4 interface settings),
// the IPv4 forwarding table with best-route lookup (longest prefix, then the lowest sum
// of route and interface metric, then table order; only live routes on adapters that
// are up; the source is the first usable address of the route's interface: preferred,
// not skipped as source, valid lifetime not 0), and unicast addresses with DAD state and
// lifetimes. Setting the tunnel address adds it as preferred with infinite lifetimes.
//
// Faults: InjectFault makes one operation fail with a chosen text, once or always,
// optionally after some successful calls. Like a real back end, the fake recognises its
// "already gone" answers: an injected text that contains "not found" or "no such"
// (ignoring case) wraps kNotFound, as do its own answers about a missing route, adapter
// or address. A failed operation changes nothing.
//
// File: a host opened with OpenFile loads its state from the file and writes it back
// after every change, so another process can pick the host up where this one stopped.
//
// Thread-safety: every member may be called from any thread (one lock). Ownership: owns
// its state; the file belongs to the caller.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "hostnet/fake/fake_host_state.h"
#include "hostnet/host_network.h"

namespace brisdal::hostnet {

// The operations faults can be injected into, one per HostNetwork method.
enum class FakeOp {
  kListAdapters,
  kGetIPv4DefaultRoute,
  kResolveIPv4BestRoute,
  kListIPv4Routes,
  kAddRoute,
  kAddRouteFallback,
  kDeleteRoute,
  kDeleteRouteFallback,
  kHasIPv4Route,
  kClearDNSServersOnAlias,
  kSetDNSServersOnAlias,
  kDNSServersOnInterface,
  kCaptureIPv6State,
  kSetIPv6EnabledNamed,
  kSetTunnelAddress,
  kResetTunnelAddress,
  kSetInterfaceMTU,
  kFindUnicastIPv4OnLUID,
  kEnsureTunnelUnicastIPv4,
  kHardenTunnelIPv4Interface,
  kInstallTunnelGuard,
  kRemoveTunnelGuard,
  kEngageBlock,
  kLiftBlock,
};

struct FakeFault {
  std::string Text;     // the error's text
  bool Always = false;  // else the fault fires once and is gone
  int Skip = 0;         // successful calls to let through first
};

class FakeHostNetwork final : public HostNetwork {
 public:
  explicit FakeHostNetwork(FakeHostState state = {});

  // A host backed by the state file at path.
  static Result<std::unique_ptr<FakeHostNetwork>> OpenFile(const std::string& path);

  FakeHostState State() const;
  // Replaces the state (and writes the file, when there is one).
  Error SetState(FakeHostState state);
  // Takes an adapter away with its addresses and the routes through it, as the system
  // does when a device disappears (a tunnel device whose process died). Absent: no-op.
  Error RemoveAdapter(const std::string& alias);

  // Replaces any fault of op.
  void InjectFault(FakeOp op, FakeFault fault);
  // How often op was called, failed calls included.
  int Calls(FakeOp op) const;
  // Every operation called, in order, failed calls included.
  std::vector<FakeOp> CallOrder() const;

  Result<std::vector<AdapterInfo>> ListAdapters() override;
  Result<IPv4RouteInfo> GetIPv4DefaultRoute() override;
  Result<IPv4RouteInfo> ResolveIPv4BestRoute(IPAddr destination) override;
  Result<std::vector<IPv4Route>> ListIPv4Routes() override;
  Error AddRoute(const IPv4Route& route) override;
  Error AddRouteFallback(const IPv4Route& route) override;
  Error DeleteRoute(const IPv4Route& route) override;
  Error DeleteRouteFallback(const IPv4Route& route) override;
  Result<bool> HasIPv4Route(const IPv4Route& route) override;
  Error ClearDNSServersOnAlias(const std::string& alias) override;
  Error SetDNSServersOnAlias(const std::string& alias,
                             const std::vector<std::string>& servers) override;
  Result<std::vector<std::string>> DNSServersOnInterface(uint32_t if_index) override;
  Result<IPv6State> CaptureIPv6State(uint32_t if_index) override;
  Error SetIPv6EnabledNamed(uint32_t if_index, const std::string& name, bool enabled) override;
  Error SetTunnelAddress(const std::string& alias, IPPrefix prefix) override;
  Error ResetTunnelAddress(const std::string& alias) override;
  Error SetInterfaceMTU(const std::string& alias, int mtu) override;
  Result<std::optional<UnicastIPv4Info>> FindUnicastIPv4OnLUID(uint64_t luid,
                                                               IPAddr address) override;
  Result<UnicastIPv4Info> EnsureTunnelUnicastIPv4(uint64_t luid, uint32_t if_index, IPAddr address,
                                                  int prefix_length) override;
  Result<HardenResult> HardenTunnelIPv4Interface(uint64_t luid, uint32_t if_index) override;
  Error InstallTunnelGuard(const std::string& alias, IPAddr tunnel_address) override;
  Error RemoveTunnelGuard() override;
  Error EngageBlock(const BlockRules& rules) override;
  Error LiftBlock() override;
  Result<bool> BlockEngaged() override;

 private:
  // Counts the call and gives the injected error when a fault fires.
  Error enterLocked(FakeOp op);
  // Writes the state file, when there is one.
  Error commitLocked();

  FakeAdapter* adapterByAliasLocked(std::string_view alias);
  FakeAdapter* adapterByIndexLocked(uint32_t if_index);
  // The adapter with both identities when they are not 0; null when none.
  FakeAdapter* adapterByIdentityLocked(uint32_t if_index, uint64_t luid);
  Result<IPv4RouteInfo> bestRouteLocked(IPAddr destination);
  IPAddr preferredSourceLocked(uint64_t luid) const;
  Error addRouteLocked(const IPv4Route& route);
  Error deleteRouteLocked(const IPv4Route& route);
  void removeAddressesLocked(uint64_t luid);

  mutable std::mutex mu_;
  FakeHostState state_;                 // guarded by mu_
  std::optional<std::string> file_;     // set at construction
  std::map<FakeOp, FakeFault> faults_;  // guarded by mu_
  std::map<FakeOp, int> calls_;         // guarded by mu_
  std::vector<FakeOp> call_order_;      // guarded by mu_
};

}  // namespace brisdal::hostnet
