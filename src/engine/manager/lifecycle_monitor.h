// LifecycleMonitor: watches, for the life of the service, what can leave a connection
// on a stale path or leaking traffic, and asks the manager to recycle it:
//   - the physical IPv4 default route moving to another interface ("network_change");
//   - a new active egress adapter appearing while connected ("ipv6_egress_change");
//   - the machine resuming from sleep, and an egress listing that fails
//     ("internal_recycle").
// It changes nothing itself: SafeRecycle decides what to do.
//
// Every tick (5 s by default) makes two host queries (default route, adapter list).
// The route snapshot follows the default route while the connection is not up and
// freezes while it is Connected or Reconnecting, except right after a recycle.
//
// Thread-safety: Start and Stop from the owner's thread; OnPowerResume from any
// thread, also while a check runs. It sees the manager only through its public members
// (State, CurrentPlan, Host, SafeRecycle), and calls them without its own lock held.
// Ownership: one watch thread, started by Start and joined by Stop (safe to repeat) or
// the destructor. The manager must outlive the monitor, and have a host network.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "base/context.h"
#include "base/mutex.h"
#include "engine/manager/manager.h"

namespace brisdal::engine {

class LifecycleMonitor {
 public:
  explicit LifecycleMonitor(Manager& mgr,
                            std::chrono::nanoseconds tick = std::chrono::seconds(5));
  LifecycleMonitor(const LifecycleMonitor&) = delete;
  LifecycleMonitor& operator=(const LifecycleMonitor&) = delete;
  ~LifecycleMonitor();

  void Start();
  void Stop();
  // The machine resumed: recycles unless disconnected, disconnecting or failed.
  void OnPowerResume();

 private:
  void loop(const Context& stop);
  void snapshotRoute();
  void checkRouteDrift();
  void checkIPv6EgressDrift();

  Manager& mgr_;
  const std::chrono::nanoseconds tick_;
  Mutex mu_;
  uint64_t last_luid_ GUARDED_BY(mu_) = 0;
  uint32_t last_idx_ GUARDED_BY(mu_) = 0;
  Context stop_;
  CancelFunc stop_cancel_;
  std::thread thread_;
};

}  // namespace brisdal::engine
