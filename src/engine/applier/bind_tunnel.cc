#include "engine/applier/bind_tunnel.h"

#include "base/errorf.h"
#include "diag/log.h"
#include "hostnet/adapters.h"
#include "hostnet/alias.h"

namespace brisdal::engine {
namespace {

Error notVisible(const std::string& alias, const Error& cause) {
  if (!cause)
    return Error::New(Sprintf("engine: Wintun adapter %q not visible after Open: ", alias));
  return Errorf("engine: Wintun adapter %q not visible after Open: %w", alias, cause);
}

// The adapter the device opened, found by its LUID, and its alias checked: the settings
// that go by alias (the address, the DNS servers, the verification) must reach this
// adapter and no other.
Error bindByLUID(Plan* plan, uint64_t luid, const std::string& alias, hostnet::HostNetwork& host) {
  Result<hostnet::AdapterInfo> adapter = hostnet::AdapterByLUID(host, luid);
  if (!adapter) return notVisible(alias, adapter.error());
  if (adapter->InterfaceIndex == 0) return notVisible(alias, Error());
  // The system names a new adapter otherwise ("Brisdal 2") while an old one of the name
  // asked for is still there: the plan follows the name this adapter has.
  if (!hostnet::SameAlias(adapter->FriendlyName, alias)) {
    diag::InfoFields(
        "WINTUN", "alias_differs",
        {{"asked", alias}, {"alias", adapter->FriendlyName}, {"luid", std::to_string(luid)}});
  }
  Result<uint32_t> by_alias = hostnet::InterfaceIndexByAlias(host, adapter->FriendlyName);
  if (!by_alias || *by_alias != adapter->InterfaceIndex) {
    return Errorf("engine: Wintun adapter %q (luid=%d) is not the adapter its alias names",
                  adapter->FriendlyName, luid);
  }
  plan->TunName = adapter->FriendlyName;
  plan->TunIfIndex = adapter->InterfaceIndex;
  return Error();
}

}  // namespace

Error bindTunnelIdentity(Plan* plan, const tun::Device* device, hostnet::HostNetwork& host) {
  if (plan == nullptr || device == nullptr)
    return Error::New("engine: bind tunnel: nil plan/device");
  if (const auto* identity = dynamic_cast<const tun::AdapterIdentity*>(device)) {
    plan->TunLUID = identity->LUID();
    const std::string alias = plan->TunName.empty() ? device->Name() : plan->TunName;
    if (Error err = bindByLUID(plan, plan->TunLUID, alias, host)) return err;
  }
  plan->Gate.AdapterOpen = true;
  return Error();
}

}  // namespace brisdal::engine
