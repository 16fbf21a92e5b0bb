#include "engine/gates/gate_support.h"

#include <utility>

#include "base/context.h"

namespace brisdal::engine::gate {

const char kTestDNS[] = "10.77.0.1";

Result<OpenAdapter> OpenAdapter::Open(const GateHost& g, std::chrono::seconds limit) {
  auto [ctx, cancel] = WithTimeout(Background(), limit);
  Result<std::shared_ptr<tun::Device>> device =
      g.Adapters.Open(ctx, tun::Config{.Name = kGateAdapterName, .MTU = kGateAdapterMTU});
  cancel();
  if (!device) return Fail(device.error());
  return OpenAdapter(std::move(*device));
}

OpenAdapter::~OpenAdapter() { (void)Close(); }

uint64_t OpenAdapter::LUID() const {
  const auto* identity = dynamic_cast<const tun::AdapterIdentity*>(device_.get());
  return identity != nullptr ? identity->LUID() : 0;
}

Error OpenAdapter::Close() {
  if (!device_) return Error();
  return std::exchange(device_, nullptr)->Close();
}

Error FillTestTunnel(Plan& plan) {
  return plan.ApplyTypeConfig(kGateAdapterName, "10.77.0.2", 24, "10.77.0.1", kGateAdapterMTU,
                              {kTestDNS});
}

void ClearIPv6Capture(Plan& plan) {
  plan.CapturedIPv6.clear();
  plan.CapturedIPv6Phys.reset();
  plan.CapturedIPv6IfIndex = 0;
}

std::vector<std::string> DNSServersOrNone(hostnet::HostNetwork& host, uint32_t if_index) {
  Result<std::vector<std::string>> servers = host.DNSServersOnInterface(if_index);
  return servers ? std::move(*servers) : std::vector<std::string>{};
}

hostnet::IPv4Route GateRoute(const char* destination, IPAddr next_hop) {
  return hostnet::IPv4Route{.Destination = *IPPrefix::Parse(destination), .NextHop = next_hop};
}

}  // namespace brisdal::engine::gate
