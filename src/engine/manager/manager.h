// Manager: the engine's single owner of the connection: the session to a node, its
// transport connection, the tunnel adapter, the applied network plan, and the
// bookkeeping that lets a connect be superseded, a session loss be told from a stale
// one, and a reconnect reuse the last request.
//
// Connect walks Preparing, ConnectingTransport, Authenticating, WaitingForConfig,
// ConfiguringTunnel and Connected on the state machine; it verifies the catalog, keeps
// the nodes and the control plane outside the tunnel, dials with failover, runs the
// session handshake and authentication, waits for the node's tunnel configuration,
// fits the tunnel MTU to the path, opens the adapter, applies the tunnel, verifies it
// twice and only then commits and reports Connected. It is fail-closed: whatever a
// failed or superseded attempt changed on the host is restored before it returns.
// After the commit the outbound pump carries adapter packets into the session, the
// inbound handler writes the session's DATA into the adapter, and a watcher turns the
// end of the session's read loop into a teardown and up to three reconnect attempts,
// each with a fresh access ticket from RequestTicket.
//
// Errors: the texts are those of the connect sequence ("engine: ..."), of the catalog,
// failover, session and applier layers they wrap, and of the shared sentinels
// (ticket::kDevicePrivateKeyRequired, failover::kTransportUnavailable, ...).
//
// Thread-safety: every public member may be called from any thread. One lock (mu_)
// orders every decision and every state write: each write is checked, under it,
// against the generation of the operation making it, so a superseded connect, a stale
// reconnect or a disconnect that a newer connect overtook never writes. No network,
// applier or adapter call is made under it; a teardown takes the connection's resources
// under it and closes and restores them outside, so a status never waits on a teardown.
// The host network has one owner at a time (HostTurn, host_lease.h): a new connect
// captures only after an older attempt or teardown has given the host back.
// Ownership and threads: the manager owns every task it starts (per connection the
// read loop, keepalive, outbound pump and read-loop watcher; the ApplyTunnel task; a
// recycle's reconnect sequence and teardown) and joins them in its destructor, which
// first disconnects. The host network, when given, is borrowed and must outlive it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/time.h"
#include "core/controlplane/model/catalog.h"
#include "core/controlplane/model/node.h"
#include "core/failover/connect.h"
#include "core/session/session.h"
#include "core/transport/conn.h"
#include "core/transport/registry.h"
#include "core/transport/task_group.h"
#include "core/transport/transport.h"
#include "engine/applier/bypass_hosts.h"
#include "engine/applier/plan.h"
#include "engine/applier/route_applier.h"
#include "engine/manager/errors.h"
#include "engine/manager/host_lease.h"
#include "engine/manager/in_service_gate.h"
#include "engine/manager/trust_provider.h"
#include "hostnet/host_network.h"
#include "ipc/messages.h"
#include "netcfg/message.h"
#include "state/machine.h"
#include "tun/device.h"
#include "tun/factory.h"

namespace brisdal::engine {

using Duration = std::chrono::nanoseconds;

// The adapter's alias.
inline constexpr char kTunnelName[] = "Brisdal";
// Reconnect attempts after a loss or a recycle.
inline constexpr int kMaxReconnectAttempts = 3;

// What one connect needs (the control channel fills it from its connect message).
struct ConnectRequest {
  std::string DesiredLocationID{};                // required
  std::string AccessTicket{};                     // required; presented to the node
  Bytes SignedCatalogJSON{};                      // the signed catalog document
  std::map<std::string, std::string> CatalogKeys{};  // key id -> standard Base64 key
  Bytes DevicePrivateKey{};                       // 64-byte Ed25519 key; signs the AUTH
  std::string ControlPlaneHost{};  // optional; its IPv4 addresses bypass the tunnel
};

// Phases announced to the hooks: "dial", "auth", "typeconfig", "tun".
struct LifecycleHooks {
  // An error aborts the connect at that phase with that error.
  std::function<Error(std::string_view phase, const Context& ctx)> OnEnterPhase{};
};

// Asks the user interface for a fresh access ticket (through the ticket broker).
using TicketRequester =
    std::function<Result<std::string>(const Context& ctx, const ipc::NeedAccessTicket& need)>;

// An authenticated session with its connection and the node it reached.
struct OpenedSession {
  std::shared_ptr<session::Session> Session{};
  std::shared_ptr<transport::Conn> Conn{};
  model::NodeRegistryEntry Node{};
};
// Replaces the dial and authentication step.
using SessionOpener = std::function<Result<OpenedSession>(
    const Context& ctx, const model::Catalog& catalog, const ConnectRequest& req)>;
// Replaces the wait for the tunnel configuration.
using TypeConfigFunc = std::function<Result<netcfg::Message>(const Context& ctx)>;

// Every wait of the connection engine. Production uses the defaults; tests shorten them.
struct ManagerTiming {
  Duration ConfigWait = std::chrono::seconds(30);       // for the tunnel configuration
  Duration AuthTimeout = std::chrono::seconds(15);      // for the node's AUTH verdict
  Duration ReaderStop = std::chrono::seconds(2);        // for a stopped reader to end
  Duration StickinessPause = std::chrono::milliseconds(500);  // between the verifications
  Duration CatalogSkewLimit = std::chrono::minutes(5);  // waited for a catalog from the future
  std::array<Duration, kMaxReconnectAttempts> ReconnectDelays{
      std::chrono::seconds(0), std::chrono::seconds(1), std::chrono::seconds(2)};
  // A session lost this soon after Connected counts as a failed reconnect attempt.
  Duration ShortSession = std::chrono::seconds(30);
  // The wall clock (catalog validity). Null: Time::Now.
  std::function<Time()> Now{};
  // Sleeps d unless ctx ends first (then its error). Null: ctx.WaitFor.
  std::function<Error(const Context& ctx, Duration d)> Sleep{};
};

struct ManagerOptions {
  std::shared_ptr<TrustProvider> Trust{};      // null: the system trust store
  std::shared_ptr<RouteApplier> Routes{};      // null: a NoopApplier
  std::shared_ptr<tun::TunOpener> TUN{};       // null: the platform's adapter
  hostnet::HostNetwork* Host = nullptr;        // the adapter binding, MTU changes, monitor
  TicketRequester RequestTicket{};
  failover::ConnectPolicy Policy{};            // MaxNodeAttempts 0: the defaults
  std::optional<LifecycleHooks> Hooks{};
  SessionOpener OpenSession{};
  TypeConfigFunc TypeConfig{};
  // The transports dialled, in registration order. Empty: QUIC, then TLS.
  std::vector<std::shared_ptr<transport::Transport>> Transports{};
  ManagerTiming Timing{};
  // The IPv4 addresses of a node's or the control plane's host name. Null:
  // ResolveHostIPs (the system resolver).
  std::function<std::vector<IPAddr>(const std::string& host)> ResolveHost{};
  // The fail-closed block (needs Host; docs/firewall-guard.md): from a connect until the
  // user's disconnect, also across reconnects, failures and restarts, nothing leaves the
  // host but to the nodes and the control plane, through loopback, or through the
  // tunnel. The service turns it on unless asked not to (-lockdown=false).
  bool Lockdown = false;
};

class Manager {
 public:
  explicit Manager(ManagerOptions options);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  // Disconnects (restoring the host) and joins every task.
  ~Manager();

  // Connects and returns once the connection is committed (success) or the attempt
  // failed and was cleaned up. Success at once when already connected; "engine:
  // connection already in progress" while another connect runs. user_initiated: the
  // control channel's connect (the reconnect sequence passes false).
  Error Connect(const Context& ctx, bool user_initiated, ConnectRequest req) EXCLUDES(mu_);

  // The user's disconnect: DisconnectInternal(ctx, "", "user_disconnect"), then the
  // block, if engaged, is lifted.
  Error Disconnect(const Context& ctx) EXCLUDES(mu_);
  // The service's own stop: DisconnectInternal(ctx, "", "user_disconnect"); the block
  // stays while the user still wants the tunnel (asked to connect and never
  // disconnected, in this run or the one that left the block), else it is lifted.
  Error Stop(const Context& ctx) EXCLUDES(mu_);
  // Stops any connect or reconnect, tears the connection down and restores the host;
  // ends Disconnected with detail as its message once every older attempt has given
  // the host back (unless a newer connect started meanwhile). Returns the restore's
  // error.
  Error DisconnectInternal(const Context& ctx, const std::string& detail,
                           const std::string& trigger) EXCLUDES(mu_);

  // Tears the connection down and reconnects (the lifecycle monitor's request); does
  // nothing while the user does not want a connection. Returns at once: the work runs
  // on a task of the manager's.
  void SafeRecycle(const std::string& trigger, const std::string& reason) EXCLUDES(mu_);

  // The in-service gate (manager_gate.cc): with the gate-mode flag file present and no
  // connection, one bypass host route to 198.51.100.55/32 via the default next hop,
  // kept as the manager's plan until the next disconnect or connect restores it.
  Result<IsolatedGateRoute> ApplyGateIsolatedTransaction() EXCLUDES(mu_);

  // What the connection is doing now, for the control channel; every field read
  // together under the lock, never waiting on a connect or a teardown.
  ipc::StatusSnapshot StatusSnapshot(const std::string& client_ver,
                                     const std::string& core_ver) const EXCLUDES(mu_);

  // Hooks the service host sets after construction.
  void SetRequestTicket(TicketRequester requester) EXCLUDES(mu_);
  void SetOnStatusChange(std::function<void()> callback) EXCLUDES(mu_);

  // The client state (read by the status ticker and the lifecycle monitor).
  const state::Machine& State() const { return state_; }
  // A copy of the plan of the committed connection, if any (the lifecycle monitor's
  // view of the tunnel's identity and the adapters captured).
  std::optional<Plan> CurrentPlan() const EXCLUDES(mu_);
  // The host network given at construction (null when none).
  hostnet::HostNetwork* Host() const { return host_; }

 private:
  struct Attempt;     // one connect in progress (connect_attempt.h)
  struct Connection;  // what a commit hands over and a teardown takes back (connect_attempt.h)
  enum class Begun { kStarted, kAlreadyConnected };
  // How one reconnect attempt ended: the sequence is over, or it tries again after
  // this failure.
  struct ReconnectStep {
    bool ended = false;
    std::string failure{};
  };

  // connect (connect.cc, open_session.cc)
  Result<Begun> beginConnect(const Context& ctx, bool user_initiated, Attempt& a)
      EXCLUDES(mu_);
  void endConnect(Attempt& a) EXCLUDES(mu_);
  Error runConnect(Attempt& a);
  bool wantedLocked(const Attempt& a) const REQUIRES(mu_);
  Error stillWanted(const Attempt& a) const EXCLUDES(mu_);
  void enter(const Attempt& a, state::State phase) EXCLUDES(mu_);
  Error fail(Attempt& a, const Error& err);
  Error failWith(Attempt& a, std::string state_text, const Error& err);
  void reportFailure(const Attempt& a) EXCLUDES(mu_);
  Error takeHost(Attempt& a);
  Error prepareHost(Attempt& a);
  Error openSession(Attempt& a);
  int effectiveMTUFor(Attempt& a, int typeconfig_mtu);
  Error configureTunnel(Attempt& a);
  void startRun(Attempt& a);
  Error openAdapter(Attempt& a);
  Error bindTunnel(Attempt& a);
  Error applyTunnel(Attempt& a);
  Error verifyTwice(Attempt& a);
  Error connectInbound(Attempt& a);
  Error commit(Attempt& a) EXCLUDES(mu_);
  void startPumps(Attempt& a, uint64_t epoch);
  Error sessionAlive(Attempt& a, std::string_view phase);
  Error enterPhase(std::string_view phase, const Context& ctx);
  Result<OpenedSession> openSessionWithTicket(Attempt& a);
  Result<netcfg::Message> waitTypeConfig(Attempt& a);
  Error waitCatalogNotBefore(const Context& ctx, Time issued_at);

  // the addresses an attempt dials and lets through (host_addresses.cc)
  HostAddresses addressesFor(const std::vector<std::string>& hosts) EXCLUDES(mu_);

  // the fail-closed block (lockdown.cc)
  Error engageBlock(const Attempt& a) EXCLUDES(mu_, lockdown_mu_);
  Error liftBlock() EXCLUDES(mu_, lockdown_mu_);
  bool blockEngagedAtStart() const;
  // The status snapshot's "block": why traffic outside the tunnel is blocked in st.
  std::string blockReasonLocked(state::State st) const REQUIRES(mu_);

  // loss, teardown and reconnect (teardown.cc, reconnect.cc)
  // Takes the committed connection (if any) out of the manager and moves the session
  // epoch on, so that the ending of its read loop is recognised as stale.
  std::unique_ptr<Connection> takeConnectionLocked() REQUIRES(mu_);
  // Stops, closes and restores what takeConnectionLocked took, in that order, with mu_
  // not held. Returns the restore's error.
  Error teardown(std::unique_ptr<Connection> c) EXCLUDES(mu_);
  // takeConnectionLocked while a reconnect sequence is in flight.
  std::unique_ptr<Connection> takeSequenceConnectionLocked(const std::string& reason)
      REQUIRES(mu_);
  static Error closeConnection(Connection& c);
  // Runs teardown on a task of the manager's.
  void teardownLater(std::unique_ptr<Connection> c);
  // Waits until every older holder of the host has given it back, or ctx ends.
  void settle(const Context& ctx);
  void onSessionLost(const Error& err, uint64_t epoch) EXCLUDES(mu_);
  void runReconnectSequence(uint64_t gen, uint64_t epoch, const std::string& trigger,
                            const std::string& reason) EXCLUDES(mu_);
  // The attempt a sequence starts with: past the attempts that sessions lost soon after
  // Connected used up. Reads the connection's ConnectedAt, so called before it is taken.
  int firstReconnectAttemptLocked(const std::string& trigger) REQUIRES(mu_);
  ReconnectStep reconnectAttempt(uint64_t gen, int attempt, const ConnectRequest& stored,
                                 const TicketRequester& requester, const std::string& trigger,
                                 const std::string& reason) EXCLUDES(mu_);
  // The reconnect sequence of generation gen is still the one the user wants.
  bool liveLocked(uint64_t gen) const REQUIRES(mu_);
  // The sequence of generation gen is over: its flags are cleared unless a newer
  // generation owns them now.
  ReconnectStep endSequenceLocked(uint64_t gen) REQUIRES(mu_);
  // The sequence cannot reconnect: unless a newer generation took over, the user's wish
  // is cleared and the state fails with text (true).
  bool failSequence(uint64_t gen, const std::string& text) EXCLUDES(mu_);
  void notifyStatus() EXCLUDES(mu_);
  Error sleep(const Context& ctx, Duration d) const;
  Time now() const;

  // Immutable after construction.
  const ManagerTiming timing_;
  const std::shared_ptr<TrustProvider> trust_;
  HostTurn turn_;  // the only way to the route applier
  const std::shared_ptr<tun::TunOpener> tun_opener_;
  hostnet::HostNetwork* const host_;
  const std::optional<LifecycleHooks> hooks_;
  const SessionOpener session_opener_;
  const TypeConfigFunc type_config_fn_;
  const failover::ConnectPolicy policy_;
  const std::unique_ptr<transport::Registry> registry_;
  const bool lockdown_;
  const std::function<std::vector<IPAddr>(const std::string& host)> resolve_host_;
  // Thread-safe itself; written only under mu_, by the operation whose generation is
  // current, so that a snapshot reads the state and the fields together.
  state::Machine state_;

  // Held across installing or lifting the lockdown, so that an attempt that a
  // disconnect superseded cannot engage it again after the disconnect lifted it.
  Mutex lockdown_mu_ ACQUIRED_BEFORE(mu_);

  mutable Mutex mu_;
  TicketRequester request_ticket_ GUARDED_BY(mu_);
  std::function<void()> on_status_change_ GUARDED_BY(mu_);
  // The committed connection (or the in-service gate's plan); null when none.
  std::unique_ptr<Connection> live_ GUARDED_BY(mu_);
  // The session a teardown is closing, for the counters of a Disconnecting snapshot.
  std::shared_ptr<session::Session> closing_session_ GUARDED_BY(mu_);
  CancelFunc connect_cancel_ GUARDED_BY(mu_);
  CancelFunc ticket_cancel_ GUARDED_BY(mu_);
  // Ends a disconnect's wait for the host when a newer operation starts.
  CancelFunc settle_cancel_ GUARDED_BY(mu_);
  bool connecting_ GUARDED_BY(mu_) = false;
  uint64_t op_gen_ GUARDED_BY(mu_) = 0;
  bool desired_connected_ GUARDED_BY(mu_) = false;
  // A user connect or disconnect moves it on; the reconnect flags below belong to the
  // sequence of the current generation only.
  uint64_t reconnect_gen_ GUARDED_BY(mu_) = 0;
  bool reconnect_in_flight_ GUARDED_BY(mu_) = false;
  int reconnect_attempt_ GUARDED_BY(mu_) = 0;
  // Sessions lost in a row within ShortSession of Connected.
  int short_losses_ GUARDED_BY(mu_) = 0;
  uint64_t session_epoch_ GUARDED_BY(mu_) = 0;
  // The connection a sequence's attempt committed was lost (or recycled) before the
  // sequence ended: its generation, and why.
  std::optional<std::pair<uint64_t, std::string>> lost_in_sequence_ GUARDED_BY(mu_);
  std::optional<ConnectRequest> last_connect_ GUARDED_BY(mu_);
  std::optional<model::Catalog> last_catalog_ GUARDED_BY(mu_);
  // The host's block is in place (an earlier run's too).
  bool block_engaged_ GUARDED_BY(mu_) = false;
  // The user asked for the tunnel and has not disconnected since (a block an earlier
  // run left counts as asked for).
  bool block_wanted_ GUARDED_BY(mu_) = false;
  // Each host name's last resolution that gave addresses: what an attempt under the
  // block, which resolves nothing, dials and lets through.
  HostAddresses resolved_hosts_ GUARDED_BY(mu_);

  transport::TaskGroup tasks_;  // declared last: joined before the fields go
};

// Builds a manager; every option left empty takes its default.
std::unique_ptr<Manager> NewManager(ManagerOptions options);

}  // namespace brisdal::engine
