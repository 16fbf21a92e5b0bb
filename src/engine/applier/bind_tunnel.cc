#include "engine/applier/bind_tunnel.h"

#include "base/errorf.h"
#include "hostnet/adapters.h"

namespace brisdal::engine {

Error bindTunnelIdentity(Plan* plan, const tun::Device* device, hostnet::HostNetwork& host) {
  if (plan == nullptr || device == nullptr) return Error::New("engine: bind tunnel: nil plan/device");
  if (const auto* identity = dynamic_cast<const tun::AdapterIdentity*>(device)) {
    plan->TunLUID = identity->LUID();
    const std::string alias = plan->TunName.empty() ? device->Name() : plan->TunName;
    Result<uint32_t> index = hostnet::InterfaceIndexByAlias(host, alias);
    if (!index) {
      return Errorf("engine: Wintun adapter %q not visible after Open: %w", alias, index.error());
    }
    if (*index == 0) {
      return Error::New(Sprintf("engine: Wintun adapter %q not visible after Open: ", alias));
    }
    plan->TunIfIndex = *index;
  }
  plan->Gate.AdapterOpen = true;
  return Error();
}

}  // namespace brisdal::engine
