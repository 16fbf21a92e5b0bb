#include "service/runtime.h"

#include <atomic>
#include <list>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/errorf.h"
#include "base/process_log.h"
#include "diag/log.h"
#include "engine/manager/trust_provider.h"
#include "ipc/control_listener.h"
#include "ipc/handler.h"
#include "ipc/log_lines.h"
#include "state/state.h"

namespace brisdal::service {
namespace {

constexpr char kServiceName[] = "BrisdalClientService";

}  // namespace

// One connection's handler thread; done is set as its last act, so the accept loop
// can join finished handlers as it goes instead of keeping them until it ends.
struct ServiceRuntime::HandlerThread {
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
};

void ServiceRuntime::joinFinished(std::list<HandlerThread>& handlers) {
  for (auto it = handlers.begin(); it != handlers.end();) {
    if (!it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = handlers.erase(it);
  }
}

Result<std::unique_ptr<ServiceRuntime>> newServiceRuntime(const std::string& pipe, const std::string& ca_file,
                                                          RuntimeParts parts) {
  diag::MustInitFile();
  diag::Info("SERVICE", "start", Sprintf("Brisdal.Service starting ver=%s", ipc::kClientVersion));

  std::shared_ptr<engine::TrustProvider> trust = std::make_shared<engine::TrustProvider>();
  if (!ca_file.empty()) {
    Result<std::shared_ptr<engine::TrustProvider>> from_file = engine::NewTrustWithCAFile(ca_file);
    if (!from_file) return Fail(from_file.error());
    trust = std::move(*from_file);
  }
  std::unique_ptr<ServiceRuntime> rt(new ServiceRuntime(pipe, std::move(parts)));
  rt->applier_ = std::make_shared<engine::NetworkApplier>(*rt->parts_.Host, rt->parts_.JournalPath);
  rt->mgr_ = engine::NewManager(engine::ManagerOptions{.Trust = trust,
                                                       .Routes = rt->applier_,
                                                       .TUN = rt->parts_.TUN,
                                                       .Host = rt->parts_.Host.get(),
                                                       .OpenSession = rt->parts_.OpenSession,
                                                       .Timing = rt->parts_.Timing,
                                                       .Lockdown = rt->parts_.Lockdown});
  rt->adapter_ = std::make_unique<ManagerAdapter>(*rt->mgr_, rt->pending_ticket_);
  // Never listen while a journal from an earlier run is still unrecovered.
  if (Error err = engine::RecoverEveryJournal(*rt->parts_.Host, rt->parts_.JournalPath)) {
    return Fail(Errorf("route recovery required before service start: %w", err));
  }
  rt->lifecycle_ = std::make_unique<engine::LifecycleMonitor>(*rt->mgr_, rt->parts_.LifecycleTick);
  rt->lifecycle_->Start();
  return rt;
}

ServiceRuntime::ServiceRuntime(std::string pipe, RuntimeParts parts)
    : parts_(std::move(parts)), pipe_(std::move(pipe)) {}

ServiceRuntime::~ServiceRuntime() {
  // The hook captures this, so it must be gone before the members are.
  diag::Default()->SetHook({});
  lifecycle_.reset();
  // broker_ is declared after mgr_ and would be destroyed before it; without this reset a manager
  // task could still be waiting in requestTicket on a dead broker.
  mgr_.reset();  // joins the manager's tasks while the hooks' targets still exist
}

void ServiceRuntime::PowerResume() {
  if (lifecycle_) lifecycle_->OnPowerResume();
}

void ServiceRuntime::broadcastStatus() {
  clients_.Broadcast(adapter_->StatusSnapshot(ipc::kClientVersion, ipc::kCoreVersion));
}

void ServiceRuntime::installHooks() {
  diag::Default()->SetHook([this](const diag::Event& e) {
    clients_.BroadcastLogs(ipc::LogEventMessage{
        .Env = {.Version = ipc::kProtocolVersion, .Type = std::string(ipc::kTypeLogEvent), .ID = {}},
        .Entry = ipc::LogLineFromDiag(e)});
  });
  mgr_->SetOnStatusChange([this] { broadcastStatus(); });
  mgr_->SetRequestTicket(
      [this](const Context& ctx, const ipc::NeedAccessTicket& need) { return requestTicket(ctx, need); });
}

Result<std::string> ServiceRuntime::requestTicket(const Context& ctx, const ipc::NeedAccessTicket& need) {
  const std::string state_name = state::String(mgr_->State().Get().first);
  diag::InfoFields("RECONNECT", "need_ticket",
                   {{"location", need.DesiredLocationID}, {"reason", need.Reason}, {"state", state_name}});
  Result<ticketbroker::Request> req = broker_.Begin(need.DesiredLocationID, need.Reason, state_name);
  if (!req) return Fail(req.error());
  clients_.Broadcast(ipc::NeedAccessTicket{
      .Env = {.Version = ipc::kProtocolVersion, .Type = std::string(ipc::kTypeNeedAccessTicket), .ID = req->RequestID},
      .RequestID = req->RequestID,
      .DesiredLocationID = req->LocationID,
      .Reason = req->Reason,
      .State = req->State});
  pending_ticket_.Set(ipc::PendingTicketRequest{
      .RequestID = req->RequestID, .DesiredLocationID = req->LocationID, .Reason = req->Reason});
  broadcastStatus();
  Result<std::string> ticket = broker_.Wait(ctx, ticketbroker::kTicketWaitLimit, *req);
  pending_ticket_.Clear(req->RequestID);
  return ticket;
}

void ServiceRuntime::runStatusTicker(const Context& ctx) {
  while (!ctx.WaitFor(parts_.StatusInterval)) {
    if (mgr_->State().Get().first == state::State::kConnected) broadcastStatus();
    over_quota_.Flush();
  }
}

Error ServiceRuntime::Serve(const Context& parent, const std::function<void()>& listening) {
  installHooks();
  // Handlers and the ticker end with Serve, whichever way it ends.
  const auto [serve_ctx, serve_stop] = WithCancel(parent);
  const Context ctx = serve_ctx;
  const CancelFunc stop = serve_stop;
  std::thread ticker([this, ctx] { runStatusTicker(ctx); });
  std::list<HandlerThread> handlers;
  auto finish = [&](Error err) {
    stop();
    ticker.join();
    for (HandlerThread& h : handlers) h.thread.join();
    return err;
  };

  Result<std::unique_ptr<ipc::ControlListener>> listened = ipc::ListenSecure(pipe_);
  if (!listened) return finish(listened.error());
  ipc::ControlListener* ln = listened->get();
  {
    std::lock_guard<std::mutex> lock(ln_mu_);
    ln_ = std::move(*listened);
  }
  ContextCallback close_on_stop = ctx.OnDone([ln] { ln->Close(); });
  diag::Info("IPC", "listen", "pipe=" + pipe_);
  plog::Printf("listening on %s service=%s", pipe_, kServiceName);
  if (listening) listening();

  for (;;) {
    Result<std::unique_ptr<ipc::ControlConn>> conn = ln->Accept();
    if (!conn) return finish(parent.Done() ? parent.Err() : conn.error());
    joinFinished(handlers);
    const std::string peer = (*conn)->Peer();
    std::optional<ipc::ClientQuota::Lease> lease = quota_.Admit(peer);
    if (!lease) {
      over_quota_.Note(peer, Sprintf("%s refused: at most %d connections a user and %d in all", peer,
                                     ipc::kMaxClientsPerPeer, ipc::kMaxClients));
      continue;  // the connection closes here, before a byte is read
    }
    diag::Info("IPC", "accept", "client connected");
    startHandler(ctx, handlers, std::move(*conn), std::move(*lease));
  }
}

// A thread that cannot be started (the system is out of threads or memory) costs that
// one client its connection, not the service its life.
void ServiceRuntime::startHandler(const Context& ctx, std::list<HandlerThread>& handlers,
                                  std::unique_ptr<ipc::ControlConn> conn, ipc::ClientQuota::Lease lease) {
  HandlerThread& h = handlers.emplace_back();
  try {
    h.thread = std::thread([this, ctx, done = h.done, c = std::move(conn), held = std::move(lease)]() mutable {
      ipc::HandleConn(ctx, std::move(c), *adapter_, broker_, clients_, lines_);
      done->store(true);
    });
  } catch (const std::system_error& e) {
    handlers.pop_back();
    diag::Warn("IPC", "handler_failed", Sprintf("client refused: %s", e.what()));
  }
}

Error ServiceRuntime::Shutdown() {
  if (lifecycle_) lifecycle_->Stop();  // a second Stop does nothing
  broker_.CancelAll();
  Error err = mgr_->Stop(Background());
  {
    std::lock_guard<std::mutex> lock(ln_mu_);
    if (ln_) ln_->Close();
  }
  if (err) {
    plog::Printf("Disconnect restore failure (journal must remain): %v", err.Text());
    return err;
  }
  return Error();
}

}  // namespace brisdal::service
