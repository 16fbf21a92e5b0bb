// The tunnel network's addresses: the first host address is the node's gateway, the
// others are handed out one per authenticated session, lowest free first.
//
// For 10.77.0.0/24 the gateway is 10.77.0.1 and the pool 10.77.0.2 to 10.77.0.254 (the
// network and broadcast addresses are never used).
//
// Errors: New "node: tunnel network %s must be IPv4 with a prefix of /8 to /30";
// Acquire kPoolExhausted. Thread-safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "base/ip_addr.h"
#include "base/ip_prefix.h"

namespace brisdal::node {

extern const Error kPoolExhausted;  // "node: address pool exhausted"

class AddressPool {
 public:
  static Result<AddressPool> New(const IPPrefix& network);
  AddressPool(AddressPool&& other) noexcept : network_(other.network_), used_(std::move(other.used_)) {}

  // The network itself, masked (10.77.0.0/24).
  IPPrefix Network() const { return network_; }
  IPAddr Gateway() const;
  size_t Capacity() const { return used_.size(); }

  Result<IPAddr> Acquire();
  // Returns an address Acquire gave out; anything else is ignored.
  void Release(IPAddr addr);

 private:
  explicit AddressPool(IPPrefix network, size_t size) : network_(network), used_(size, false) {}
  uint32_t first() const { return network_.Addr().V4Bits() + 2; }

  const IPPrefix network_;
  std::mutex mu_;
  std::vector<bool> used_;  // guarded by mu_; index i is first() + i
};

}  // namespace brisdal::node
