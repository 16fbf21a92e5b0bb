#include "core/transport/registry.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace brisdal::transport {

void Registry::Register(std::shared_ptr<Transport> transport) {
  // Read before transport is moved into the map.
  transport::Profile profile = transport->Profile();
  std::unique_lock lock(mu_);
  transports_[std::move(profile)] = std::move(transport);
}

std::shared_ptr<Transport> Registry::Get(const transport::Profile& profile) const {
  std::shared_lock lock(mu_);
  auto it = transports_.find(profile);
  return it != transports_.end() ? it->second : nullptr;
}

}  // namespace brisdal::transport
