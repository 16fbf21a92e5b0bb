// Dialling and authenticating a session, catching the node's tunnel configuration, and
// the catalog's clock-skew wait.
#include <memory>
#include <utility>

#include "base/errorf.h"
#include "base/select.h"
#include "core/auth/ticket/auth_payload.h"
#include "core/auth/ticket/claims.h"
#include "core/auth/ticket/errors.h"
#include "core/failover/selector.h"
#include "core/session/errors.h"
#include "diag/log.h"
#include "engine/manager/connect_attempt.h"

namespace brisdal::engine {
namespace {

using state::State;

session::Config clientSessionConfig() {
  session::Config cfg = session::DefaultConfig();
  cfg.IsClient = true;
  return cfg;
}

// Clears the connection's deadlines on every way out of the authentication.
class DeadlineGuard {
 public:
  DeadlineGuard(transport::Conn& conn, transport::Deadline deadline) : conn_(conn) {
    (void)conn_.SetReadDeadline(deadline);
    (void)conn_.SetWriteDeadline(deadline);
  }
  ~DeadlineGuard() {
    (void)conn_.SetReadDeadline(std::nullopt);
    (void)conn_.SetWriteDeadline(std::nullopt);
  }
  DeadlineGuard(const DeadlineGuard&) = delete;
  DeadlineGuard& operator=(const DeadlineGuard&) = delete;

 private:
  transport::Conn& conn_;
};

void closeBoth(session::Session& s, transport::Conn& conn) {
  (void)s.Close(Background());
  (void)conn.Close();
}

// A configuration or a decoding error already queued.
std::optional<Result<netcfg::Message>> queuedTypeConfig(const TypeConfigQueues& q) {
  if (auto e = q.err->TryReceive()) return Result<netcfg::Message>(Fail(*e));
  if (auto m = q.config->TryReceive()) return Result<netcfg::Message>(std::move(*m));
  return std::nullopt;
}

}  // namespace

session::ControlHandler TypeConfigQueues::Handler() const {
  return [config = config, err = err](control::MessageType type, ByteView payload) -> Error {
    if (type != control::MessageType::kTypeConfig) return Error();
    auto msg = netcfg::Decode(payload);
    if (!msg) {
      (void)err->TrySend(msg.error());
      return msg.error();
    }
    (void)config->TrySend(std::move(*msg));
    return Error();
  };
}

Result<OpenedSession> Manager::openSessionWithTicket(Attempt& a) {
  const Context& ctx = a.ctx;
  const model::Catalog& catalog = a.catalog;
  const ConnectRequest& req = a.req;
  const failover::Selector selector{.Catalog = catalog, .Role = {},
                                    .LocationID = req.DesiredLocationID};
  const auto candidates = selector.CandidateNodes();
  if (candidates.empty()) return Fail(failover::kNoHealthyNodes);
  for (const auto& node : candidates) {  // the connector always requires a pin
    if (node.SPKIPin.empty()) {
      return Fail(Errorf("%w: SPKI pin required but empty for node %s", kServerIdentityMismatch,
                         node.NodeID));
    }
  }
  failover::ConnectPolicy policy = policy_;
  policy.ResolvedHosts = a.hosts;
  if (auto claims = ticket::PeekClaims(req.AccessTicket); claims && !claims->NodeScope.empty()) {
    policy.AllowedNodeIDs = claims->NodeScope;
  }

  if (Error err = enterPhase("dial", ctx)) return Fail(err);
  auto dialed = failover::ConnectWithFailover(ctx, selector, *registry_, trust_.get(), policy);
  if (!dialed) {
    if (As<failover::ExhaustedError>(dialed.error())) return Fail(dialed.error());
    return Fail(Errorf("%w: %v", failover::kTransportUnavailable, dialed.error()));
  }
  auto conn = std::move(dialed->Conn);
  auto s = session::Session::New(clientSessionConfig());
  Error hs = s->Connect(ctx, conn);
  if (!hs) hs = s->RunHandshake(ctx);
  if (hs) {
    closeBoth(*s, *conn);
    return Fail(Errorf("%w: %v", kHandshakeFailed, hs));
  }

  enter(a, State::kAuthenticating);
  if (Error err = enterPhase("auth", ctx)) {
    closeBoth(*s, *conn);
    return Fail(err);
  }
  // Named, not a structured binding: the lambda below captures it.
  auto auth = WithTimeout(ctx, timing_.AuthTimeout);
  const Context& auth_ctx = auth.first;
  const CancelFunc& auth_cancel = auth.second;
  DeadlineGuard deadlines(*conn, auth_ctx.Deadline());
  Error err = [&]() -> Error {
    auto payload = ticket::EncodeAuthPayload(req.AccessTicket, s->Transcript(),
                                             req.DevicePrivateKey);
    if (!payload) return Errorf("%w: %v", ticket::kDevicePrivateKeyRequired, payload.error());
    // A configuration the node sends in the same flight as AUTH_OK is caught here.
    s->OnControl(a.early.Handler());
    diag::Info("AUTH", "AUTH sent", "");
    if (Error e = s->SendAuth(auth_ctx, *payload)) {
      return Errorf("%w: %v", session::kAuthFailed, e);
    }
    if (Error e = s->WaitEstablished(auth_ctx)) return e;
    if (s->State() != session::State::kEstablished) return session::kAuthFailed;
    return Error();
  }();
  auth_cancel();
  if (err) {
    closeBoth(*s, *conn);
    return Fail(err);
  }
  diag::Info("AUTH", "AUTH_OK", "ESTABLISHED");
  return OpenedSession{.Session = std::move(s), .Conn = std::move(conn), .Node = dialed->Node};
}

// While nothing else reads the session, a temporary reader processes its inbound
// records (the configuration among them). Its end is watched: a node that closes right
// after AUTH_OK fails the wait at once instead of after the whole ConfigWait.
Result<netcfg::Message> Manager::waitTypeConfig(Attempt& a) {
  if (Error err = enterPhase("typeconfig", a.ctx)) return Fail(err);
  if (type_config_fn_) return type_config_fn_(a.ctx);
  if (auto early = queuedTypeConfig(a.early)) return std::move(*early);

  const Duration limit =
      timing_.ConfigWait >= Duration(1) ? timing_.ConfigWait : std::chrono::seconds(30);
  auto [wait_ctx, wait_cancel] = WithTimeout(a.ctx, limit);
  const std::shared_ptr<session::Session> s = a.opened.Session;
  TypeConfigQueues fresh;
  s->OnControl(fresh.Handler());
  auto [reader_ctx, reader_cancel] = WithCancel(wait_ctx);
  // The reader's error, then closed once the reader is gone.
  auto reader_end = std::make_shared<Chan<Error>>(1);
  (void)tasks_.Go([s, reader_ctx = reader_ctx, reader_end] {
    (void)reader_end->TrySend(s->ReadLoop(reader_ctx));
    reader_end->Close();
  });

  Result<netcfg::Message> got = Fail(Error());
  Error reader_err;
  auto on_err = [&](std::optional<Error> e) { got = Fail(e.value_or(Error())); };
  auto on_config = [&](std::optional<netcfg::Message> m) { got = std::move(*m); };
  auto picked = Select(wait_ctx, Recv(a.early.err.get(), on_err), Recv(fresh.err.get(), on_err),
                       Recv(a.early.config.get(), on_config), Recv(fresh.config.get(), on_config),
                       Recv(reader_end.get(), [&](std::optional<Error> e) {
                         reader_err = e.value_or(Error());
                       }));
  if (!picked) {
    got = Fail(Errorf("engine: TypeConfig timeout: %w", picked.error()));
  } else if (*picked == 4) {
    // What the reader handled before it ended counts.
    if (auto late = queuedTypeConfig(fresh)) {
      got = std::move(*late);
    } else {
      got = Fail(Error::New(lostMessage("TypeConfig", reader_err)));
    }
  }

  // stopTempTransportReader: a blocked read returns at its deadline.
  reader_cancel();
  (void)a.opened.Conn->SetReadDeadline(Context::Clock::now());
  auto [stop_ctx, stop_cancel] = WithTimeout(Background(), timing_.ReaderStop);
  while (reader_end->Receive(stop_ctx)) {
  }
  stop_cancel();
  (void)a.opened.Conn->SetReadDeadline(std::nullopt);
  wait_cancel();
  return got;
}

Error Manager::waitCatalogNotBefore(const Context& ctx, Time issued_at) {
  const auto ahead = issued_at - now();
  if (ahead <= Duration(0) || ahead > timing_.CatalogSkewLimit) return Error();
  // Interruptible, unlike a plain sleep: a disconnect must not wait minutes for it.
  return sleep(ctx, ahead + std::chrono::milliseconds(1));
}

}  // namespace brisdal::engine
