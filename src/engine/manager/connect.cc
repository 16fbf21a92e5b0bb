// The connect sequence, from the control channel's request to Connected. Each step
// that changed the host is undone by every later failure: before the run starts by
// closing what was opened and restoring the plan, afterwards by the abort cleanup.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/errorf.h"
#include "base/process_log.h"
#include "base/select.h"
#include "core/auth/ticket/errors.h"
#include "core/controlplane/catalog/catalog_keys.h"
#include "core/controlplane/catalog/parse.h"
#include "core/controlplane/catalog/verify.h"
#include "diag/log.h"
#include "engine/applier/bind_tunnel.h"
#include "engine/applier/bypass_hosts.h"
#include "engine/datapath/pumps.h"
#include "engine/applier/plan_check.h"
#include "engine/manager/connect_attempt.h"
#include "engine/manager/keepalive.h"

namespace brisdal::engine {
namespace {

using state::State;

constexpr size_t kDevicePrivateKeySize = 64;
// Whatever MTU a node announces, the adapter gets no more than one record carries.
int clampMTU(int64_t mtu) { return static_cast<int>(std::min<int64_t>(mtu, kMaxRecordIPPacket)); }

std::string boolText(bool b) { return b ? "true" : "false"; }

bool isCancellation(const Error& err) { return Is(err, kCanceled); }

// The superseded error or a cancellation: the attempt ends without failing the state.
bool endsQuietly(const Error& err) { return Is(err, kConnectSuperseded) || Is(err, kCanceled); }

std::string joinDNS(const std::vector<std::string>& dns) {
  std::string out = "[";
  for (size_t i = 0; i < dns.size(); ++i) out += (i ? " " : "") + dns[i];
  return out + "]";
}

Error dataplaneIncomplete(const DataplaneGate& g) {
  const bool ready = g.TypeConfigOK && g.AdapterOpen && g.AddressApplied && g.RoutesApplied &&
                     g.DNSApplied && g.PumpsStarted;
  if (ready) return Error();
  return Errorf("engine: dataplane incomplete (typeconfig=%v adapter=%v addr=%v routes=%v "
                "dns=%v pumps=%v)",
                g.TypeConfigOK, g.AdapterOpen, g.AddressApplied, g.RoutesApplied, g.DNSApplied,
                g.PumpsStarted);
}

// The message for a session lost before the commit.
std::string lostMessage(std::string_view during, const Error& loop_err) {
  std::string msg = Sprintf("engine: session transport closed during %s", during);
  if (loop_err && !isCancellation(loop_err)) msg += ": " + loop_err.Text();
  return msg;
}

}  // namespace

void ReadLoopEnd::Set(Error err) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_) return;
    err_ = std::move(err);
    done_ = true;
  }
  signal_();
}

std::optional<Error> ReadLoopEnd::Peek() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!done_) return std::nullopt;
  return err_;
}

Error Manager::Connect(const Context& ctx, bool user_initiated, ConnectRequest req) {
  return connect(ctx, user_initiated, std::move(req));
}

Error Manager::connect(const Context& ctx, bool user_initiated, ConnectRequest req) {
  if (req.AccessTicket.empty()) return Error::New("engine: access_ticket required");
  if (req.DevicePrivateKey.size() != kDevicePrivateKeySize) {
    return ticket::kDevicePrivateKeyRequired;
  }
  if (req.DesiredLocationID.empty()) return Error::New("engine: desired_location_id required");

  Attempt a;
  a.req = std::move(req);
  bool already_connected = false;
  if (Error err = beginConnect(ctx, user_initiated, a, already_connected)) return err;
  if (already_connected) return Error();
  Error err = runConnect(a);
  endConnect(a);
  return err;
}

Error Manager::beginConnect(const Context& ctx, bool user_initiated, Attempt& a,
                            bool& already_connected) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sess_) {
    already_connected = true;
    return Error();
  }
  if (connecting_) return Error::New("engine: connection already in progress");
  if (user_initiated) {
    desired_connected_ = true;
    block_wanted_ = true;
    ++reconnect_gen_;
    if (ticket_cancel_) std::exchange(ticket_cancel_, nullptr)();
  } else if (!desired_connected_) {
    return Error::New("engine: reconnect aborted (desiredConnected=false)");
  }
  a.gen = ++op_gen_;
  connecting_ = true;
  std::tie(a.ctx, a.cancel) = WithCancel(ctx);
  connect_cancel_ = a.cancel;
  diag::InfoFields("SESSION", "Connect start",
                   {{"location", a.req.DesiredLocationID},
                    {"user_initiated", boolText(user_initiated)}});
  return Error();
}

void Manager::endConnect(Attempt& a) {
  a.cancel();
  std::lock_guard<std::mutex> lock(mu_);
  if (op_gen_ == a.gen) {
    connecting_ = false;
    connect_cancel_ = nullptr;
  }
}

Error Manager::stillWanted(const Attempt& a) const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (op_gen_ != a.gen || !desired_connected_) return kConnectSuperseded;
  }
  return a.ctx.Err();
}

void Manager::failState(const Attempt& a, const std::string& text) {
  // A superseded attempt leaves the state to whoever superseded it: a disconnect that
  // already reported Disconnected is not overwritten by the failure it caused.
  if (stillWanted(a)) return;
  state_.Fail(text);
}

Error Manager::fail(const Attempt& a, const Error& err) {
  failState(a, err.Text());
  return err;
}

Error Manager::enterPhase(std::string_view phase, const Context& ctx) {
  if (!hooks_ || !hooks_->OnEnterPhase) return Error();
  return hooks_->OnEnterPhase(phase, ctx);
}

Error Manager::runConnect(Attempt& a) {
  state_.Set(State::kPreparing);
  if (Error err = prepareHost(a)) return err;
  if (Error err = openSession(a)) return err;
  if (Error err = configureTunnel(a)) return err;
  if (Error err = startRunAndOpenAdapter(a)) return err;
  if (Error err = applyAndVerify(a)) return err;
  return commit(a);
}

// Steps up to the bypass routes: catalog, capture, bypass.
Error Manager::prepareHost(Attempt& a) {
  auto keys = catalog::DecodeCatalogKeys(a.req.CatalogKeys);
  if (!keys) return fail(a, keys.error());
  const catalog::VerifyKeys verify_keys{.Keys = std::move(*keys)};
  auto parsed = catalog::Parse(a.req.SignedCatalogJSON);
  if (!parsed) {
    failState(a, parsed.error().Text());
    return Errorf("engine: catalog parse: %w", parsed.error());
  }
  if (Error err = waitCatalogNotBefore(a.ctx, parsed->Catalog.IssuedAt)) return err;
  if (Error err = catalog::VerifyAt(verify_keys, *parsed, now())) {
    failState(a, err.Text());
    return Errorf("engine: catalog verify: %w", err);
  }
  a.catalog = std::move(parsed->Catalog);
  if (Error err = stillWanted(a)) return err;
  // The bypass hosts are resolved while the uplink's resolver is still reachable, and the
  // block goes on before anything else: from here on nothing leaves outside the tunnel.
  a.plan.BypassHosts = buildBypassHosts(a.req.ControlPlaneHost, a.req.DesiredLocationID, a.catalog);
  if (Error err = engageBlock(a)) return Is(err, kConnectSuperseded) ? err : fail(a, err);
  if (Error err = routes_->Capture(a.plan)) return fail(a, err);
  if (Error err = routes_->ApplyBypass(a.plan)) {
    (void)routes_->Restore(a.plan);
    return fail(a, err);
  }
  if (Error err = stillWanted(a)) {
    (void)routes_->Restore(a.plan);
    return err;
  }
  return Error();
}

// Dial, authenticate, wait for the tunnel configuration.
Error Manager::openSession(Attempt& a) {
  state_.Set(State::kConnectingTransport);
  auto opened = session_opener_ ? session_opener_(a.ctx, a.catalog, a.req)
                               : openSessionWithTicket(a.ctx, a.catalog, a.req);
  if (!opened) {
    (void)routes_->Restore(a.plan);
    if (!endsQuietly(opened.error())) failState(a, opened.error().Text());
    diag::Error("TRANSPORT", "open_failed", opened.error().Text());
    return opened.error();
  }
  a.opened = std::move(*opened);
  diag::InfoFields("TRANSPORT", "session_open",
                   {{"node", a.opened.Node.NodeID}, {"location", a.opened.Node.LocationID}});
  diag::InfoFields("TRANSPORT", "selected",
                   {{"type", a.opened.Conn->Profile()},
                    {"endpoint", a.opened.Conn->RemoteAddr().String()}});

  state_.Set(State::kWaitingForConfig);
  diag::Info("STATE", "WaitingForConfig", "");
  auto cfg = waitTypeConfig(a.ctx, a.opened.Session, *a.opened.Conn);
  if (!cfg) {
    closeSessionAndConn(a);
    (void)routes_->Restore(a.plan);
    if (!endsQuietly(cfg.error())) failState(a, cfg.error().Text());
    return cfg.error();
  }
  a.cfg = std::move(*cfg);
  diag::InfoFields("TYPECONFIG", "received",
                   {{"vpn_ip", a.cfg.VPNIP},
                    {"prefix", std::to_string(a.cfg.VPNPrefix)},
                    {"gateway", a.cfg.Gateway},
                    {"mtu", std::to_string(a.cfg.MTU)},
                    {"dns", joinDNS(a.cfg.DNSServers)}});
  return Error();
}

int Manager::effectiveMTUFor(Attempt& a, int typeconfig_mtu) {
  const std::string m = std::to_string(typeconfig_mtu);
  auto probe = ProbeDatagramPayloadCeiling(a.ctx, a.opened.Session.get(), a.opened.Conn.get());
  if (!probe) {
    diag::Warn("TRANSPORT", "datagram_probe_failed", probe.error().Text());
    return typeconfig_mtu;
  }
  if (!probe->Known) {
    diag::InfoFields("TRANSPORT", "transport_datagram_limit",
                     {{"max_datagram_payload", "n/a"},
                      {"note", "datagrams_disabled_or_unprobed"},
                      {"typeconfig_mtu", m},
                      {"hux_overhead", std::to_string(kRecordOverhead)},
                      {"effective_tunnel_mtu", m}});
    return typeconfig_mtu;
  }
  auto eff = EffectiveTunnelMTU(typeconfig_mtu, probe->Ceiling);
  if (!eff) {
    diag::Warn("TRANSPORT", "datagram_budget_failed", eff.error().Text());
    return typeconfig_mtu;
  }
  diag::InfoFields("TRANSPORT", "transport_datagram_limit",
                   {{"max_datagram_payload", std::to_string(probe->Ceiling)},
                    {"typeconfig_mtu", m},
                    {"hux_overhead", std::to_string(kRecordOverhead)},
                    {"hux_fixed_overhead", std::to_string(kRecordFixedOverhead)},
                    {"hux_max_padding", std::to_string(kMaxPaddingOverhead)},
                    {"http3_prefix_max", std::to_string(kHTTP3PrefixMax)},
                    {"max_ip_packet", std::to_string(eff->Budget.MaxIPPacket)},
                    {"effective_tunnel_mtu", std::to_string(eff->MTU)}});
  return static_cast<int>(eff->MTU);
}

// The MTU and the plan from the node's configuration.
Error Manager::configureTunnel(Attempt& a) {
  const int mtu = effectiveMTUFor(a, clampMTU(a.cfg.MTU));
  state_.Set(State::kConfiguringTunnel);
  diag::Info("STATE", "ConfiguringTunnel", "");
  if (Error err = a.plan.ApplyTypeConfig(kTunnelName, a.cfg.VPNIP,
                                         static_cast<int>(a.cfg.VPNPrefix), a.cfg.Gateway, mtu,
                                         a.cfg.DNSServers)) {
    closeSessionAndConn(a);
    (void)routes_->Restore(a.plan);
    return fail(a, err);
  }
  if (Error err = host_ != nullptr ? CheckPlanAgainstHost(a.plan, *host_) : Error()) {
    closeSessionAndConn(a);
    (void)routes_->Restore(a.plan);
    return fail(a, err);
  }
  a.plan.Gate.TypeConfigOK = true;
  if (Error err = stillWanted(a)) {
    closeSessionAndConn(a);
    (void)routes_->Restore(a.plan);
    return err;
  }
  return Error();
}

void Manager::closeSessionAndConn(Attempt& a) {
  if (a.opened.Session) (void)a.opened.Session->Close(Background());
  if (a.opened.Conn) (void)a.opened.Conn->Close();
}

void Manager::closeAdapter(Attempt& a) {
  if (a.device) (void)std::exchange(a.device, nullptr)->Close();
}

// The adapter goes last: its routes go with it, and the tunnel's DNS servers must be
// restored before that (the restore undoes DNS first).
void Manager::abortCleanup(Attempt& a) {
  a.runCancel();
  (void)a.loopEnd->Ended().WaitFor(timing_.ReaderStop);
  closeSessionAndConn(a);
  (void)routes_->Restore(a.plan);
  closeAdapter(a);
}

Error Manager::sessionAlive(Attempt& a, std::string_view phase) {
  auto ended = a.loopEnd->Peek();
  if (!ended) return Error();
  Error err = Error::New(lostMessage(phase, *ended));
  plog::Print(err.Text());
  abortCleanup(a);
  return fail(a, err);
}

void Manager::startRun(Attempt& a) {
  std::tie(a.runCtx, a.runCancel) = WithCancel(Background());
  a.cell = std::make_shared<DataHandlerCell>();
  a.opened.Session->OnData(DataHandlerCell::Dispatcher(a.cell));
  a.opened.Session->OnDataDrained(DataHandlerCell::Drainer(a.cell));
  a.loopEnd = std::make_shared<ReadLoopEnd>();
  const auto started = std::chrono::steady_clock::now();
  (void)tasks_.Go([s = a.opened.Session, ctx = a.runCtx, end = a.loopEnd, started] {
    diag::Info("TRANSPORT", "ReadLoop start", "");
    Error err = s->ReadLoop(ctx);
    const std::string text = err ? err.Text() : "<nil>";
    diag::Error("TRANSPORT", "ReadLoop exit", text);
    const auto lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    diag::InfoFields("TRANSPORT", "close",
                     {{"local", "false"},
                      {"close_source", "readloop"},
                      {"error", text},
                      {"lifetime_ms", std::to_string(lifetime.count())}});
    end->Set(err);
  });
  (void)tasks_.Go([s = a.opened.Session, ctx = a.runCtx] {
    diag::Info("TRANSPORT", "keepalive start", "");
    Error err = runKeepaliveLogged(ctx, *s);
    if (err && !isCancellation(err)) diag::Warn("TRANSPORT", "keepalive exit", err.Text());
  });
}

// The run (read loop, keepalive), the "tun" hook, the adapter and its identity.
Error Manager::startRunAndOpenAdapter(Attempt& a) {
  startRun(a);
  if (Error err = enterPhase("tun", a.ctx)) {
    abortCleanup(a);
    return err;
  }
  auto device = tun_opener_->Open(a.ctx, tun::Config{.Name = kTunnelName, .MTU = a.plan.TunMTU});
  if (!device) {
    abortCleanup(a);
    failState(a, device.error().Text());
    diag::Error("WINTUN", "open_failed", device.error().Text());
    return device.error();
  }
  a.device = std::move(*device);
  if (Error err = bindTunnel(a)) {
    abortCleanup(a);
    return fail(a, err);
  }
  diag::InfoFields("WINTUN", "opened",
                   {{"name", kTunnelName},
                    {"ifIndex", std::to_string(a.plan.TunIfIndex)},
                    {"luid", std::to_string(a.plan.TunLUID)}});
  return sessionAlive(a, "tun_open");
}

Error Manager::bindTunnel(Attempt& a) {
  if (host_ != nullptr) return bindTunnelIdentity(&a.plan, a.device.get(), *host_);
  if (dynamic_cast<const tun::AdapterIdentity*>(a.device.get()) != nullptr) {
    return Error::New("engine: bind tunnel: no host network to find the adapter in");
  }
  a.plan.Gate.AdapterOpen = true;
  return Error();
}

// ApplyTunnel raced against the end of the read loop; both verifications.
Error Manager::applyAndVerify(Attempt& a) {
  diag::Info("NETWORK", "ApplyTunnel begin", "");
  // Shared: the task may still be waking receivers after its value was taken.
  auto applied = std::make_shared<Chan<Error>>(1);
  (void)tasks_.Go([this, &a, applied] { (void)applied->TrySend(routes_->ApplyTunnel(a.plan)); });
  Error apply_err;
  auto which = Select(a.loopEnd->Ended(), Recv(applied.get(), [&](std::optional<Error> e) {
                        apply_err = e.value_or(Error());
                      }));
  if (!which) {
    Error err = Error::New(lostMessage("ApplyTunnel", a.loopEnd->Peek().value_or(Error())));
    plog::Print(err.Text());
    a.runCancel();
    (void)applied->Receive(Background());
    closeSessionAndConn(a);
    (void)routes_->Restore(a.plan);
    closeAdapter(a);
    return fail(a, err);
  }
  if (apply_err) {
    abortCleanup(a);
    failState(a, apply_err.Text());
    diag::Error("NETWORK", "ApplyTunnel failed", apply_err.Text());
    return apply_err;
  }
  diag::Info("NETWORK", "VerifyTunnel begin", "");
  if (Error err = routes_->VerifyTunnel(a.plan)) {
    abortCleanup(a);
    failState(a, err.Text());
    diag::Error("NETWORK", "VerifyTunnel FAIL", err.Text());
    return err;
  }
  diag::Info("NETWORK", "VerifyTunnel PASS", "");
  (void)sleep(a.ctx, timing_.StickinessPause);
  if (Error err = sessionAlive(a, "stickiness")) return err;
  if (Error err = routes_->VerifyTunnel(a.plan)) {
    abortCleanup(a);
    failState(a, "engine: dataplane vanished after apply: " + err.Text());
    diag::Error("NETWORK", "VerifyTunnel stickiness FAIL", err.Text());
    return err;
  }
  if (Error err = stillWanted(a)) {
    abortCleanup(a);
    return err;
  }
  a.cell->Install(std::make_unique<InboundHandler>(a.device));
  a.plan.Gate.PumpsStarted = true;
  if (Error err = dataplaneIncomplete(a.plan.Gate)) {
    abortCleanup(a);
    return fail(a, err);
  }
  return sessionAlive(a, "pre_commit");
}

Error Manager::commit(Attempt& a) {
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (op_gen_ == a.gen && desired_connected_) {
      sess_ = a.opened.Session;
      conn_ = a.opened.Conn;
      tun_ = a.device;
      node_ = a.opened.Node;
      plan_ = a.plan;
      run_cancel_ = a.runCancel;
      last_connect_ = a.req;
      last_catalog_ = a.catalog;
      connecting_ = false;
      connect_cancel_ = nullptr;
      connected_at_ = now();
      epoch = ++session_epoch_;
      reconnect_attempt_ = 0;
    }
  }
  if (epoch == 0) {
    abortCleanup(a);
    return kConnectSuperseded;
  }
  state_.Set(State::kConnected);
  notifyStatus();
  diag::InfoFields("STATE", "Connected",
                   {{"node", a.opened.Node.NodeID}, {"session_epoch", std::to_string(epoch)}});
  plog::Printf("engine: Connected node=%s — transport supervised since TypeConfig",
               a.opened.Node.NodeID);
  startPumps(a, epoch);
  return Error();
}

void Manager::startPumps(Attempt& a, uint64_t epoch) {
  auto device = a.device;
  TunnelMTU::ApplyFunc apply;
  if (host_ != nullptr) {
    apply = [host = host_](const std::string& name, int mtu) {
      return setTunnelInterfaceMTU(*host, name, mtu);
    };
  }
  const int typeconfig_mtu = clampMTU(a.cfg.MTU);
  auto mtu = std::make_shared<TunnelMTU>(
      typeconfig_mtu, kTunnelName, a.plan.TunMTU >= 1 ? a.plan.TunMTU : typeconfig_mtu,
      std::move(apply),
      [device](ByteView packet) {
        if (auto written = device->Write(packet); !written) {
          diag::Warn("PUMP", "icmp_pmtu_inject_failed", written.error().Text());
        }
      });
  const IPAddr expected = a.plan.TunPrefix.Addr();
  (void)tasks_.Go([ctx = a.runCtx, stop = a.runCancel, end = a.loopEnd, expected, mtu, device,
                   s = a.opened.Session] {
    Error err = runOutboundPump(ctx, expected, mtu.get(), *device, *s);
    if (ctx.Err()) return;  // the run was stopped: a teardown, not a loss
    // A tunnel whose outbound pump ended carries nothing: it is lost, not Connected.
    end->Set(err ? Errorf("engine: outbound pump ended: %w", err)
                 : Error::New("engine: outbound pump ended"));
    stop();
  });
  (void)tasks_.Go([this, end = a.loopEnd, epoch] {
    diag::Info("PUMP", "rx start", "HUX→Wintun (OnData)");
    (void)end->Ended().Wait();
    Error err = end->Peek().value_or(Error());
    plog::Printf("engine: ReadLoop exited: %v", err);
    diag::Error("TRANSPORT", "ReadLoop EOF/exit", err ? err.Text() : "<nil>");
    onSessionLost(err, epoch);
  });
}

}  // namespace brisdal::engine
