// What the gates share: the gate adapter held open for one gate, the test tunnel
// configuration, and the host read-backs they compare.
//
// Thread-safety: as the gates (one at a time).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/applier/plan.h"
#include "engine/gates/gates.h"
#include "tun/device.h"

namespace brisdal::engine::gate {

// The gate adapter, open until this goes (or Close is called).
class OpenAdapter {
 public:
  // Opens "BrisdalGate" (MTU 1280) within the limit; the opener's error unchanged.
  static Result<OpenAdapter> Open(const GateHost& g, std::chrono::seconds limit);

  OpenAdapter(OpenAdapter&&) = default;
  OpenAdapter& operator=(OpenAdapter&&) = default;
  ~OpenAdapter();

  // The interface's LUID; 0 when the device does not say.
  uint64_t LUID() const;
  Error Close();

 private:
  explicit OpenAdapter(std::shared_ptr<tun::Device> device) : device_(std::move(device)) {}
  std::shared_ptr<tun::Device> device_;
};

// Fills the plan with the test tunnel: "BrisdalGate", 10.77.0.2/24, gateway and the one
// DNS server 10.77.0.1, MTU 1280. ApplyTypeConfig's errors.
Error FillTestTunnel(Plan& plan);
// The test tunnel's DNS server, "10.77.0.1".
extern const char kTestDNS[];

// Forgets the captured IPv6 bindings, so that the apply leaves IPv6 alone.
void ClearIPv6Capture(Plan& plan);

// The interface's DNS servers; a read that fails counts as none.
std::vector<std::string> DNSServersOrNone(hostnet::HostNetwork& host, uint32_t if_index);

// A single-host route to a gate destination via next_hop on any interface.
hostnet::IPv4Route GateRoute(const char* destination, IPAddr next_hop);

}  // namespace brisdal::engine::gate
