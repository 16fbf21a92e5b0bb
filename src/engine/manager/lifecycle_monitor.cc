#include "engine/manager/lifecycle_monitor.h"

#include <set>
#include <string>

#include "base/errorf.h"
#include "base/process_log.h"
#include "hostnet/default_route_metric.h"
#include "hostnet/egress.h"

namespace brisdal::engine {
namespace {

using state::State;

}  // namespace

LifecycleMonitor::LifecycleMonitor(Manager& mgr, std::chrono::nanoseconds tick)
    : mgr_(mgr), tick_(tick) {
  std::tie(stop_, stop_cancel_) = WithCancel(Background());
}

LifecycleMonitor::~LifecycleMonitor() { Stop(); }

void LifecycleMonitor::Start() {
  if (thread_.joinable() || stop_.Done()) return;
  thread_ = std::thread([this] { loop(stop_); });
}

void LifecycleMonitor::Stop() {
  stop_cancel_();
  if (thread_.joinable()) thread_.join();
}

void LifecycleMonitor::loop(const Context& stop) {
  snapshotRoute();
  // Waiting a whole tick after each check, so that ticks due during a check are not
  // queued up.
  while (!stop.WaitFor(tick_)) {
    checkRouteDrift();
    checkIPv6EgressDrift();
  }
}

void LifecycleMonitor::snapshotRoute() {
  if (mgr_.Host() == nullptr) return;
  auto route = mgr_.Host()->GetIPv4DefaultRoute();
  if (!route || !route->Present) return;
  MutexLock lock(mu_);
  last_luid_ = route->InterfaceLUID;
  last_idx_ = route->InterfaceIndex;
}

void LifecycleMonitor::checkRouteDrift() {
  const State st = mgr_.State().Get().first;
  if (st != State::kConnected && st != State::kReconnecting) {
    snapshotRoute();
    return;
  }
  if (mgr_.Host() == nullptr) return;
  auto route = mgr_.Host()->GetIPv4DefaultRoute();
  if (!route || !route->Present) return;
  const std::optional<Plan> plan = mgr_.CurrentPlan();
  const uint64_t tun_luid = plan ? plan->TunLUID : 0;
  if (tun_luid != 0 && tun_luid == route->InterfaceLUID) return;
  uint64_t last_luid = 0;
  uint32_t last_idx = 0;
  {
    MutexLock lock(mu_);
    last_luid = last_luid_;
    last_idx = last_idx_;
  }
  if (last_luid == 0 && last_idx == 0) {
    snapshotRoute();
    return;
  }
  if (route->InterfaceLUID == 0 || last_luid == 0 || last_luid == route->InterfaceLUID ||
      hostnet::DefaultRouteMetricIgnored(route->Metric)) {
    return;
  }
  const std::string detail =
      Sprintf("lifecycle: default route LUID changed %d→%d", last_luid, route->InterfaceLUID);
  plog::Printf("lifecycle: %s metric=%d — safe recycle", detail, route->Metric);
  mgr_.SafeRecycle("network_change", detail);
  snapshotRoute();
}

void LifecycleMonitor::checkIPv6EgressDrift() {
  if (mgr_.State().Get().first != State::kConnected || mgr_.Host() == nullptr) return;
  std::set<uint32_t> known;
  if (const std::optional<Plan> plan = mgr_.CurrentPlan()) {
    for (const auto& captured : plan->CapturedIPv6) known.insert(captured.InterfaceIndex);
  }
  auto active = hostnet::ListActiveEgressIfIndexes(*mgr_.Host(), hostnet::kTunnelAlias);
  if (!active) {
    plog::Printf("lifecycle: IPv6 egress enum failed — safe recycle (fail-closed): %v",
                 active.error());
    mgr_.SafeRecycle("internal_recycle", "lifecycle: IPv6 egress enum failed: " + active.error().Text());
    return;
  }
  for (uint32_t index : *active) {
    if (known.count(index) != 0) continue;
    const std::string detail = Sprintf("lifecycle: new egress if %d appeared while Connected", index);
    plog::Printf("%s — safe recycle (fail-closed IPv6)", detail);
    mgr_.SafeRecycle("ipv6_egress_change", detail);
    return;
  }
}

void LifecycleMonitor::OnPowerResume() {
  const State st = mgr_.State().Get().first;
  if (st == State::kDisconnected || st == State::kDisconnecting || st == State::kError) return;
  plog::Print("lifecycle: power resume — safe recycle (stale transport risk)");
  mgr_.SafeRecycle("internal_recycle", "lifecycle: power resume");
}

}  // namespace brisdal::engine
