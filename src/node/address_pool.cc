#include "node/address_pool.h"

#include "base/errorf.h"

namespace brisdal::node {

const Error kPoolExhausted = Error::New("node: address pool exhausted");

Result<AddressPool> AddressPool::New(const IPPrefix& network) {
  if (!network.IsValid() || !network.Addr().Is4() || network.Bits() < 8 || network.Bits() > 30) {
    return Fail(Errorf("node: tunnel network %s must be IPv4 with a prefix of /8 to /30",
                       network.String()));
  }
  const IPPrefix masked = network.Masked();
  // All host addresses but the gateway: 2^(32-bits) less network, broadcast, gateway.
  const size_t size = (size_t{1} << (32 - masked.Bits())) - 3;
  return AddressPool(masked, size);
}

IPAddr AddressPool::Gateway() const { return IPAddr::V4(network_.Addr().V4Bits() + 1); }

Result<IPAddr> AddressPool::Acquire() {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < used_.size(); ++i) {
    if (!used_[i]) {
      used_[i] = true;
      return IPAddr::V4(first() + static_cast<uint32_t>(i));
    }
  }
  return Fail(kPoolExhausted);
}

void AddressPool::Release(IPAddr addr) {
  if (!addr.Is4() || !network_.Contains(addr)) return;
  const uint32_t bits = addr.V4Bits();
  if (bits < first()) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (const size_t i = bits - first(); i < used_.size()) used_[i] = false;
}

}  // namespace brisdal::node
