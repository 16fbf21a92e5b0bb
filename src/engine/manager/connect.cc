// The connect sequence, from the control channel's request to Connected.
//
//   control handler thread            mu_   what runs
//   ------------------------------    ---   -------------------------------------------
//   Manager::Connect                        validate the request
//     beginConnect                     X    refuse / take op_gen_, connectCancel; Preparing
//     runConnect
//       prepareHost                         catalog keys, parse, skew wait, verify; bypass
//                                           hosts resolved, the block engaged
//         takeHost                          tear the gate's plan down; wait for the HostTurn
//         lease.Capture, ApplyBypass        undo pushed: Restore
//       openSession                    (X)  ConnectingTransport: failover dial, handshake,
//         openSessionWithTicket        (X)  Authenticating, AUTH (catcher armed)
//                                           undo pushed: close session and connection
//         waitTypeConfig               (X)  WaitingForConfig: early queues, else a temporary
//                                           reader task until TYPECONFIG, its end or 30 s
//       configureTunnel                (X)  datagram probe, MTU; ConfiguringTunnel; plan,
//                                           checked against the host
//       openAdapter                         startRun: read-loop and keepalive tasks on the
//                                           run token (undo: stop them); "tun" hook; adapter
//                                           open and bind (closed after the restore)
//       applyTunnel                         ApplyTunnel task raced against the read loop's
//                                           end (undo: wait for the task)
//       verifyTwice                         VerifyTunnel, 500 ms, VerifyTunnel
//       connectInbound                      inbound handler into the cell; dataplane gate
//       commit                         X    hand everything (the lease too) to live_;
//                                           Connected; then outside mu_ the outbound pump
//                                           and the read-loop watcher tasks
//     on failure: undo (last first), then the state fails (X) with the attempt's text
//     endConnect                       X    clear connecting_; the lease goes back
//
// (X): the state write is made under mu_ and only while op_gen_ still is this attempt's
// generation and the user still wants the connection; every other step runs with no
// lock of the manager's held. A superseded attempt thus never writes the state, and
// never touches the host after its lease is gone.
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
#include "engine/applier/plan_check.h"
#include "engine/datapath/pumps.h"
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

}  // namespace

std::string lostMessage(std::string_view during, const Error& loop_err) {
  std::string msg = Sprintf("engine: session transport closed during %s", during);
  if (loop_err && !isCancellation(loop_err)) msg += ": " + loop_err.Text();
  return msg;
}

void ReadLoopEnd::Set(Error err) {
  {
    MutexLock lock(mu_);
    if (done_) return;
    err_ = std::move(err);
    done_ = true;
  }
  signal_();
}

std::optional<Error> ReadLoopEnd::Peek() const {
  MutexLock lock(mu_);
  if (!done_) return std::nullopt;
  return err_;
}

Error Manager::Connect(const Context& ctx, bool user_initiated, ConnectRequest req) {
  if (req.AccessTicket.empty()) return Error::New("engine: access_ticket required");
  if (req.DevicePrivateKey.size() != kDevicePrivateKeySize) {
    return ticket::kDevicePrivateKeyRequired;
  }
  if (req.DesiredLocationID.empty()) return Error::New("engine: desired_location_id required");

  Attempt a;
  a.req = std::move(req);
  auto begun = beginConnect(ctx, user_initiated, a);
  if (!begun) return begun.error();
  if (*begun == Begun::kAlreadyConnected) return Error();
  Error err = runConnect(a);
  if (err) {
    a.undo.Run();
    reportFailure(a);
  }
  endConnect(a);
  return err;
}

Result<Manager::Begun> Manager::beginConnect(const Context& ctx, bool user_initiated,
                                             Attempt& a) {
  MutexLock lock(mu_);
  if (live_ && live_->Session) return Begun::kAlreadyConnected;
  if (connecting_) return Fail(Error::New("engine: connection already in progress"));
  if (user_initiated) {
    desired_connected_ = true;
    short_losses_ = 0;
    block_wanted_ = true;
    ++reconnect_gen_;
    reconnect_in_flight_ = false;
    reconnect_attempt_ = 0;
    if (ticket_cancel_) std::exchange(ticket_cancel_, nullptr)();
  } else if (!desired_connected_) {
    return Fail(Error::New("engine: reconnect aborted (desiredConnected=false)"));
  }
  // A disconnect still waiting for the host to settle gives way to this connect.
  if (settle_cancel_) std::exchange(settle_cancel_, nullptr)();
  a.gen = ++op_gen_;
  connecting_ = true;
  std::tie(a.ctx, a.cancel) = WithCancel(ctx);
  connect_cancel_ = a.cancel;
  if (live_) a.leftover = takeConnectionLocked();
  diag::InfoFields("SESSION", "Connect start",
                   {{"location", a.req.DesiredLocationID},
                    {"user_initiated", boolText(user_initiated)}});
  state_.Set(State::kPreparing);
  return Begun::kStarted;
}

void Manager::endConnect(Attempt& a) {
  a.cancel();
  a.lease.reset();
  MutexLock lock(mu_);
  if (op_gen_ == a.gen) {
    connecting_ = false;
    connect_cancel_ = nullptr;
  }
}

bool Manager::wantedLocked(const Attempt& a) const {
  return op_gen_ == a.gen && desired_connected_;
}

Error Manager::stillWanted(const Attempt& a) const {
  {
    MutexLock lock(mu_);
    if (!wantedLocked(a)) return kConnectSuperseded;
  }
  return a.ctx.Err();
}

void Manager::enter(const Attempt& a, state::State phase) {
  MutexLock lock(mu_);
  if (wantedLocked(a)) state_.Set(phase);
}

Error Manager::fail(Attempt& a, const Error& err) { return failWith(a, err.Text(), err); }

Error Manager::failWith(Attempt& a, std::string state_text, const Error& err) {
  a.failure = std::move(state_text);
  return err;
}

// A superseded or cancelled attempt leaves the state to whoever superseded it: a
// disconnect that already reported Disconnected is not overwritten by the failure it
// caused.
void Manager::reportFailure(const Attempt& a) {
  if (!a.failure) return;
  MutexLock lock(mu_);
  if (wantedLocked(a) && !a.ctx.Err()) state_.Fail(*a.failure);
}

Error Manager::enterPhase(std::string_view phase, const Context& ctx) {
  if (!hooks_ || !hooks_->OnEnterPhase) return Error();
  return hooks_->OnEnterPhase(phase, ctx);
}

Error Manager::runConnect(Attempt& a) {
  if (Error err = prepareHost(a)) return err;
  if (Error err = openSession(a)) return err;
  if (Error err = configureTunnel(a)) return err;
  if (Error err = openAdapter(a)) return err;
  if (Error err = applyTunnel(a)) return err;
  if (Error err = verifyTwice(a)) return err;
  if (Error err = connectInbound(a)) return err;
  return commit(a);
}

// The host is this attempt's from here on: whatever an older attempt or a teardown
// still does to it is finished first.
Error Manager::takeHost(Attempt& a) {
  if (a.leftover) (void)teardown(std::move(a.leftover));
  auto lease = turn_.Take(a.ctx);
  if (!lease) return lease.error();
  a.lease.emplace(std::move(*lease));
  return stillWanted(a);
}

// Steps up to the bypass routes: catalog, capture, bypass.
Error Manager::prepareHost(Attempt& a) {
  auto keys = catalog::DecodeCatalogKeys(a.req.CatalogKeys);
  if (!keys) return fail(a, keys.error());
  const catalog::VerifyKeys verify_keys{.Keys = std::move(*keys)};
  auto parsed = catalog::Parse(a.req.SignedCatalogJSON);
  if (!parsed) {
    return failWith(a, parsed.error().Text(), Errorf("engine: catalog parse: %w", parsed.error()));
  }
  if (Error err = waitCatalogNotBefore(a.ctx, parsed->Catalog.IssuedAt)) return err;
  if (Error err = catalog::VerifyAt(verify_keys, *parsed, now())) {
    return failWith(a, err.Text(), Errorf("engine: catalog verify: %w", err));
  }
  a.catalog = std::move(parsed->Catalog);
  if (Error err = stillWanted(a)) return err;
  // The bypass hosts are resolved while the uplink's resolver is still reachable, and the
  // block goes on before anything else: from here on nothing leaves outside the tunnel,
  // and the dial goes to these addresses without resolving again.
  const std::vector<std::string> hosts =
      bypassHostNames(a.req.ControlPlaneHost, a.req.DesiredLocationID, a.catalog);
  a.hosts = addressesFor(hosts);
  a.plan.BypassHosts = buildBypassHosts(hosts, a.hosts);
  if (Error err = engageBlock(a)) return Is(err, kConnectSuperseded) ? err : fail(a, err);
  if (Error err = takeHost(a)) return err;
  if (Error err = a.lease->Capture(a.plan)) return fail(a, err);
  // The adapter, once open, goes after the restore: closing it takes the routes into the
  // tunnel with it, and the tunnel's DNS servers must be gone before they are.
  a.undo.Push([&a] {
    (void)a.lease->Restore(a.plan);
    if (a.device) (void)std::exchange(a.device, nullptr)->Close();
  });
  if (Error err = a.lease->ApplyBypass(a.plan)) return fail(a, err);
  return stillWanted(a);
}

// Dial, authenticate, wait for the tunnel configuration.
Error Manager::openSession(Attempt& a) {
  enter(a, State::kConnectingTransport);
  auto opened = session_opener_ ? session_opener_(a.ctx, a.catalog, a.req)
                               : openSessionWithTicket(a);
  if (!opened) {
    if (!endsQuietly(opened.error())) (void)fail(a, opened.error());
    diag::Error("TRANSPORT", "open_failed", opened.error().Text());
    return opened.error();
  }
  a.opened = std::move(*opened);
  a.undo.Push([s = a.opened.Session, conn = a.opened.Conn] {
    (void)s->Close(Background());
    (void)conn->Close();
  });
  diag::InfoFields("TRANSPORT", "session_open",
                   {{"node", a.opened.Node.NodeID}, {"location", a.opened.Node.LocationID}});
  diag::InfoFields("TRANSPORT", "selected",
                   {{"type", a.opened.Conn->Profile()},
                    {"endpoint", a.opened.Conn->RemoteAddr().String()}});

  enter(a, State::kWaitingForConfig);
  diag::Info("STATE", "WaitingForConfig", "");
  auto cfg = waitTypeConfig(a);
  if (!cfg) return endsQuietly(cfg.error()) ? cfg.error() : fail(a, cfg.error());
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
  // Padding fills only what a datagram has left: the MTU keeps no room for it.
  a.opened.Session->LimitRecordSize(eff->Budget.AfterPrefix);
  diag::InfoFields("TRANSPORT", "transport_datagram_limit",
                   {{"max_datagram_payload", std::to_string(probe->Ceiling)},
                    {"typeconfig_mtu", m},
                    {"hux_overhead", std::to_string(kRecordOverhead)},
                    {"hux_fixed_overhead", std::to_string(kRecordFixedOverhead)},
                    {"hux_max_padding", std::to_string(kPaddingReserve)},
                    {"http3_prefix_max", std::to_string(kHTTP3PrefixMax)},
                    {"max_ip_packet", std::to_string(eff->Budget.MaxIPPacket)},
                    {"effective_tunnel_mtu", std::to_string(eff->MTU)}});
  return static_cast<int>(eff->MTU);
}

// The MTU and the plan from the node's configuration.
Error Manager::configureTunnel(Attempt& a) {
  const int mtu = effectiveMTUFor(a, clampMTU(a.cfg.MTU));
  enter(a, State::kConfiguringTunnel);
  diag::Info("STATE", "ConfiguringTunnel", "");
  if (Error err = a.plan.ApplyTypeConfig(kTunnelName, a.cfg.VPNIP,
                                         static_cast<int>(a.cfg.VPNPrefix), a.cfg.Gateway, mtu,
                                         a.cfg.DNSServers)) {
    return fail(a, err);
  }
  if (Error err = host_ != nullptr ? CheckPlanAgainstHost(a.plan, *host_) : Error()) {
    return fail(a, err);
  }
  a.plan.Gate.TypeConfigOK = true;
  return stillWanted(a);
}

Error Manager::sessionAlive(Attempt& a, std::string_view phase) {
  auto ended = a.loopEnd->Peek();
  if (!ended) return Error();
  Error err = Error::New(lostMessage(phase, *ended));
  plog::Print(err.Text());
  return fail(a, err);
}

// The read loop and keepalive on a run token of their own, which the caller's token
// does not end: the session outlives Connect. Undone by stopping both and waiting
// (bounded) for the read loop to end.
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
  a.undo.Push([cancel = a.runCancel, end = a.loopEnd, limit = timing_.ReaderStop] {
    cancel();
    (void)end->Ended().WaitFor(limit);
  });
}

// The run, the "tun" hook, the adapter and its identity.
Error Manager::openAdapter(Attempt& a) {
  startRun(a);
  if (Error err = enterPhase("tun", a.ctx)) return err;
  auto device = tun_opener_->Open(a.ctx, tun::Config{.Name = kTunnelName, .MTU = a.plan.TunMTU});
  if (!device) {
    diag::Error("WINTUN", "open_failed", device.error().Text());
    return fail(a, device.error());
  }
  a.device = std::move(*device);  // closed by the capture's undo, after the restore
  if (Error err = bindTunnel(a)) return fail(a, err);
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

// ApplyTunnel on a task of its own, raced against the end of the read loop. The task
// works on the attempt's plan, so the undo waits for it before anything restores.
Error Manager::applyTunnel(Attempt& a) {
  diag::Info("NETWORK", "ApplyTunnel begin", "");
  // Closed by the task once it is done with the plan.
  auto applied = std::make_shared<Chan<Error>>(1);
  (void)tasks_.Go([&a, applied] {
    (void)applied->TrySend(a.lease->ApplyTunnel(a.plan));
    applied->Close();
  });
  a.undo.Push([applied] {
    while (applied->Receive(Background())) {
    }
  });
  Error apply_err;
  auto which = Select(a.loopEnd->Ended(), Recv(applied.get(), [&](std::optional<Error> e) {
                        apply_err = e.value_or(Error());
                      }));
  if (!which) {
    Error err = Error::New(lostMessage("ApplyTunnel", a.loopEnd->Peek().value_or(Error())));
    plog::Print(err.Text());
    return fail(a, err);
  }
  if (apply_err) {
    diag::Error("NETWORK", "ApplyTunnel failed", apply_err.Text());
    return fail(a, apply_err);
  }
  return Error();
}

Error Manager::verifyTwice(Attempt& a) {
  diag::Info("NETWORK", "VerifyTunnel begin", "");
  if (Error err = a.lease->VerifyTunnel(a.plan)) {
    diag::Error("NETWORK", "VerifyTunnel FAIL", err.Text());
    return fail(a, err);
  }
  diag::Info("NETWORK", "VerifyTunnel PASS", "");
  (void)sleep(a.ctx, timing_.StickinessPause);
  if (Error err = sessionAlive(a, "stickiness")) return err;
  if (Error err = a.lease->VerifyTunnel(a.plan)) {
    diag::Error("NETWORK", "VerifyTunnel stickiness FAIL", err.Text());
    return failWith(a, "engine: dataplane vanished after apply: " + err.Text(), err);
  }
  return Error();
}

// From here on inbound data reaches the adapter.
Error Manager::connectInbound(Attempt& a) {
  if (Error err = stillWanted(a)) return err;
  a.cell->Install(std::make_unique<InboundHandler>(a.device));
  a.plan.Gate.PumpsStarted = true;
  if (Error err = dataplaneIncomplete(a.plan.Gate)) return fail(a, err);
  return sessionAlive(a, "pre_commit");
}

// Atomic with the still-wanted check: the connection and the state Connected are
// installed in the one critical section that checks the generation.
Error Manager::commit(Attempt& a) {
  uint64_t epoch = 0;
  {
    MutexLock lock(mu_);
    if (!wantedLocked(a)) return kConnectSuperseded;
    live_ = std::make_unique<Connection>(Connection{.Session = a.opened.Session,
                                                    .Conn = a.opened.Conn,
                                                    .Device = a.device,
                                                    .Node = a.opened.Node,
                                                    .Plan = a.plan,
                                                    .RunCancel = a.runCancel,
                                                    .Lease = std::move(a.lease),
                                                    .ConnectedAt = now()});
    a.lease.reset();
    last_connect_ = a.req;
    last_catalog_ = a.catalog;
    connecting_ = false;
    connect_cancel_ = nullptr;
    epoch = ++session_epoch_;
    reconnect_attempt_ = 0;
    state_.Set(State::kConnected);
    a.undo.Dismiss();
  }
  diag::InfoFields("STATE", "Connected",
                   {{"node", a.opened.Node.NodeID}, {"session_epoch", std::to_string(epoch)}});
  plog::Printf("engine: Connected node=%s — transport supervised since TypeConfig",
               a.opened.Node.NodeID);
  startPumps(a, epoch);
  // Once the watcher runs: whatever the status hook sets off, a loss is seen.
  notifyStatus();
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
    Error err = RunOutboundPump(ctx, expected, mtu.get(), *device, *s);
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
