#include "ipc/client_quota.h"

namespace brisdal::ipc {

ClientQuota::Lease::~Lease() {
  if (quota_ != nullptr) quota_->release(peer_);
}

std::optional<ClientQuota::Lease> ClientQuota::Admit(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t& held = held_[peer];
  if (held >= per_peer_ || held_total_ >= total_) {
    if (held == 0) held_.erase(peer);
    return std::nullopt;
  }
  ++held;
  ++held_total_;
  return Lease(this, peer);
}

void ClientQuota::release(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = held_.find(peer);
  if (it == held_.end()) return;
  if (--it->second == 0) held_.erase(it);
  --held_total_;
}

}  // namespace brisdal::ipc
