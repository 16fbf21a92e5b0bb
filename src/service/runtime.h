// The service runtime: everything the service and the console process run, built once
// per process in a fixed order (event log, trust, ticket broker, journaled network
// applier, tunnel opener, connection manager, startup journal recovery, lifecycle
// monitor), served on the control channel, and shut down with the host network
// restored.
//
// Guarantees: journal recovery finishes before the control channel listens (a journal
// that cannot be replayed stops construction); Shutdown restores the network and, when
// it cannot, leaves the journal for the next start and says so.
//
// Thread-safety: Serve runs on one thread; Shutdown may be called from another while
// Serve runs, and again later (the second call is harmless). Ownership: the runtime
// owns the manager, the applier, the host network and every thread Serve starts; Serve
// joins its threads before it returns.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "engine/applier/network_applier.h"
#include "engine/manager/lifecycle_monitor.h"
#include "engine/manager/manager.h"
#include "hostnet/host_network.h"
#include "diag/aggregated_log.h"
#include "ipc/client_quota.h"
#include "ipc/client_registry.h"
#include "ipc/line_budget.h"
#include "ipc/control_conn.h"
#include "service/manager_adapter.h"
#include "ticketbroker/broker.h"
#include "tun/factory.h"

namespace brisdal::service {

// The pieces the runtime drives the host with. The platform's own in production
// (PlatformParts); tests put a fake host network and a temporary journal in.
struct RuntimeParts {
  std::shared_ptr<hostnet::HostNetwork> Host;
  std::string JournalPath;
  std::shared_ptr<tun::TunOpener> TUN;
  engine::ManagerTiming Timing{};
  engine::SessionOpener OpenSession{};  // empty: dial the catalog's nodes
  std::chrono::milliseconds StatusInterval{1000};  // the Connected status ticker
  std::chrono::milliseconds LifecycleTick{5000};   // the lifecycle monitor's period
  bool Lockdown = false;                            // the service's -lockdown option
};

// The platform's host network, the journal's default path and the platform's adapter.
RuntimeParts PlatformParts();

class ServiceRuntime {
 public:
  ServiceRuntime(const ServiceRuntime&) = delete;
  ServiceRuntime& operator=(const ServiceRuntime&) = delete;
  ~ServiceRuntime();

  // Serves the control channel on the runtime's socket until ctx ends (then ctx's
  // error) or listening or accepting fails (that error). listening, when given, is
  // called once the socket accepts connections.
  Error Serve(const Context& ctx, const std::function<void()>& listening = {});

  // Stops the lifecycle monitor, cancels pending ticket requests, disconnects and
  // restores the host network, closes the listener. Returns the disconnect's error,
  // after writing "Disconnect restore failure (journal must remain): %v".
  Error Shutdown();

  // The machine has resumed from sleep: the lifecycle monitor recycles a connection
  // whose transport may be stale.
  void PowerResume();

  engine::Manager& Manager() { return *mgr_; }

 private:
  friend Result<std::unique_ptr<ServiceRuntime>> newServiceRuntime(const std::string&, const std::string&,
                                                                   RuntimeParts);
  ServiceRuntime(std::string pipe, RuntimeParts parts);

  struct HandlerThread;
  static void joinFinished(std::list<HandlerThread>& handlers);
  void startHandler(const Context& ctx, std::list<HandlerThread>& handlers, std::unique_ptr<ipc::ControlConn> conn,
                    ipc::ClientQuota::Lease lease);
  void installHooks();
  Result<std::string> requestTicket(const Context& ctx, const ipc::NeedAccessTicket& need);
  void runStatusTicker(const Context& ctx);
  void broadcastStatus();

  RuntimeParts parts_;
  std::shared_ptr<engine::NetworkApplier> applier_;
  ipc::ClientRegistry clients_;  // outlives the manager, whose hooks broadcast to it
  PendingTicket pending_ticket_;  // outlives the adapter that reads it
  std::unique_ptr<engine::Manager> mgr_;
  std::unique_ptr<ManagerAdapter> adapter_;
  std::unique_ptr<engine::LifecycleMonitor> lifecycle_;  // runs from construction to shutdown
  ticketbroker::Broker broker_;
  const std::string pipe_;

  // What local users may make the control channel hold: connections per user and in
  // all, and bytes of unfinished request lines.
  ipc::ClientQuota quota_;
  ipc::LineBudget lines_;
  diag::AggregatedLog over_quota_{{.Level = diag::kLevelWarn,
                                   .Component = "IPC",
                                   .Event = "client_limit",
                                   .Summary = "refused %s connections from %s over the limit in the last %d s"}};

  std::mutex ln_mu_;
  std::unique_ptr<ipc::ControlListener> ln_;  // guarded by ln_mu_; set by Serve
};

// Builds the runtime for the control socket pipe with the CA file (empty: the system's
// trust). Errors: the CA file's, and "route recovery required before service start: %w".
Result<std::unique_ptr<ServiceRuntime>> newServiceRuntime(const std::string& pipe, const std::string& ca_file,
                                                          RuntimeParts parts);

}  // namespace brisdal::service
