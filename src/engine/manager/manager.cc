#include "engine/manager/manager.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "base/errorf.h"
#include "core/transport/quic/transport.h"
#include "core/transport/tls/transport.h"
#include "engine/applier/noop_applier.h"
#include "engine/manager/connect_attempt.h"
#include "engine/manager/teardown_noise.h"
#include "tun/platform.h"

namespace brisdal::engine {
namespace {

failover::ConnectPolicy withDefaults(failover::ConnectPolicy policy) {
  if (policy.MaxNodeAttempts != 0) return policy;
  return failover::ConnectPolicy{
      .MaxNodeAttempts = failover::kDefaultMaxNodeAttempts,
      .TransportRacing = {.Primary = std::string(transport::kProfileQUIC),
                          .Fallback = std::string(transport::kProfileTLS),
                          .FallbackDelay = std::chrono::milliseconds(250),
                          .MaxParallel = 2},
      .RetryDelay = std::chrono::milliseconds(500),
      .AllowedNodeIDs = {}};
}

std::unique_ptr<transport::Registry> newRegistry(
    std::vector<std::shared_ptr<transport::Transport>> transports) {
  if (transports.empty()) {
    transports = {std::make_shared<transport::quic::Transport>(),
                  std::make_shared<transport::tlsstream::Transport>()};
  }
  auto registry = std::make_unique<transport::Registry>();
  for (auto& t : transports) registry->Register(std::move(t));
  return registry;
}

}  // namespace

bool isTeardownNoise(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  if (text.empty()) return true;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view noise : {"context canceled", "context cancelled",
                                 "session transport closed", "readloop", "eof"}) {
    if (lower.find(noise) != std::string::npos) return true;
  }
  return false;
}

Manager::Manager(ManagerOptions options)
    : timing_(std::move(options.Timing)),
      trust_(options.Trust ? std::move(options.Trust) : std::make_shared<TrustProvider>()),
      turn_(options.Routes ? std::move(options.Routes) : std::make_shared<NoopApplier>()),
      tun_opener_(options.TUN ? std::move(options.TUN)
                             : std::make_shared<tun::TunFactory>(tun::PlatformFactory())),
      host_(options.Host),
      hooks_(std::move(options.Hooks)),
      session_opener_(std::move(options.OpenSession)),
      type_config_fn_(std::move(options.TypeConfig)),
      policy_(withDefaults(std::move(options.Policy))),
      registry_(newRegistry(std::move(options.Transports))),
      lockdown_(options.Lockdown),
      resolve_host_(options.ResolveHost ? std::move(options.ResolveHost) : ResolveHostIPs),
      request_ticket_(std::move(options.RequestTicket)),
      block_engaged_(blockEngagedAtStart()),
      block_wanted_(block_engaged_) {}

Manager::~Manager() {
  {
    MutexLock lock(mu_);
    on_status_change_ = nullptr;
  }
  (void)DisconnectInternal(Background(), "", "user_disconnect");
  tasks_.Wait();
}

std::unique_ptr<Manager> NewManager(ManagerOptions options) {
  return std::make_unique<Manager>(std::move(options));
}

void Manager::SetRequestTicket(TicketRequester requester) {
  MutexLock lock(mu_);
  request_ticket_ = std::move(requester);
}

void Manager::SetOnStatusChange(std::function<void()> callback) {
  MutexLock lock(mu_);
  on_status_change_ = std::move(callback);
}

void Manager::notifyStatus() {
  std::function<void()> callback;
  {
    MutexLock lock(mu_);
    callback = on_status_change_;
  }
  if (callback) callback();
}

Error Manager::sleep(const Context& ctx, Duration d) const {
  if (timing_.Sleep) return timing_.Sleep(ctx, d);
  return ctx.WaitFor(d);
}

Time Manager::now() const { return timing_.Now ? timing_.Now() : Time::Now(); }

std::optional<Plan> Manager::CurrentPlan() const {
  MutexLock lock(mu_);
  if (!live_ || !live_->Session) return std::nullopt;
  return live_->Plan;
}

ipc::StatusSnapshot Manager::StatusSnapshot(const std::string& client_ver,
                                            const std::string& core_ver) const {
  ipc::StatusSnapshot snap;
  snap.ClientVer = client_ver;
  snap.CoreVer = core_ver;
  snap.Protocol = "HUX/1";
  snap.Lockdown = lockdown_;

  // The state with the fields it describes: every write of either is made under mu_.
  MutexLock lock(mu_);
  auto [st, msg] = state_.Get();
  if (st == state::State::kDisconnected && isTeardownNoise(msg)) msg.clear();
  snap.State = state::String(st);
  snap.LastError = msg;
  const bool live = st == state::State::kConnected || st == state::State::kReconnecting;
  if (st == state::State::kReconnecting && reconnect_attempt_ > 0) {
    snap.ReconnectAttempt = reconnect_attempt_;
    snap.ReconnectMax = kMaxReconnectAttempts;
    if (snap.LastError.empty()) snap.LastError = reconnectStatusText(reconnect_attempt_);
  }
  const Connection* c = live_.get();
  if (c && !c->Node.NodeID.empty()) {
    snap.NodeID = c->Node.NodeID;
    snap.LocationID = c->Node.LocationID;
  }
  if (c && c->Conn) snap.Transport = c->Conn->Profile();
  if (c && c->Plan && c->Plan->TunPrefix.IsValid()) {
    snap.VpnIP = c->Plan->TunPrefix.Addr().String();
    snap.EffectiveMTU = c->Plan->TunMTU;
    for (const IPAddr& dns : c->Plan->TunDNS) snap.DNSServers.push_back(dns.String());
  }
  if (c && c->ConnectedAt && live) snap.ConnectedAtUnix = c->ConnectedAt->Unix();
  const auto& counted = c && c->Session ? c->Session : closing_session_;
  if (counted && (live || st == state::State::kDisconnecting)) {
    const session::Stats stats = counted->Stats();
    snap.TxBytes = stats.SentBytes;
    snap.RxBytes = stats.RecvBytes;
  }
  snap.LockdownEngaged = block_engaged_;
  snap.Block = blockReasonLocked(st);
  return snap;
}

}  // namespace brisdal::engine
