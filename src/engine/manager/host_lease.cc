#include "engine/manager/host_lease.h"

namespace brisdal::engine {

HostLease::~HostLease() {
  if (token_) (void)token_->TrySend(true);
}

HostTurn::HostTurn(std::shared_ptr<RouteApplier> routes) : routes_(std::move(routes)) {
  (void)token_->TrySend(true);
}

Result<HostLease> HostTurn::Take(const Context& ctx) {
  if (auto got = token_->Receive(ctx); !got) return Fail(got.error());
  return HostLease(routes_, token_);
}

std::optional<HostLease> HostTurn::TryTake() {
  if (!token_->TryReceive()) return std::nullopt;
  return HostLease(routes_, token_);
}

}  // namespace brisdal::engine
