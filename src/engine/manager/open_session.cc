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
#include "engine/manager/manager.h"

namespace brisdal::engine {
namespace {

using state::State;

// Queues (room for one each) that a control handler fills from TYPECONFIG messages.
struct TypeConfigQueues {
  std::shared_ptr<Chan<netcfg::Message>> config = std::make_shared<Chan<netcfg::Message>>(1);
  std::shared_ptr<Chan<Error>> err = std::make_shared<Chan<Error>>(1);

  session::ControlHandler Handler() const {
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
};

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

}  // namespace

Result<OpenedSession> Manager::openSessionWithTicket(const Context& ctx,
                                                     const model::Catalog& catalog,
                                                     const ConnectRequest& req) {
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
  if (auto claims = ticket::PeekClaims(req.AccessTicket); claims && !claims->NodeScope.empty()) {
    policy.AllowedNodeIDs = claims->NodeScope;
  }

  state_.Set(State::kConnectingTransport);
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

  state_.Set(State::kAuthenticating);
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
    armTypeConfigCatcher(*s);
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

void Manager::armTypeConfigCatcher(session::Session& s) {
  TypeConfigQueues queues;
  {
    std::lock_guard<std::mutex> lock(mu_);
    early_type_config_ = queues.config;
    early_type_config_err_ = queues.err;
  }
  s.OnControl(queues.Handler());
}

Result<netcfg::Message> Manager::waitTypeConfig(const Context& ctx,
                                                const std::shared_ptr<session::Session>& s,
                                                transport::Conn& conn) {
  if (Error err = enterPhase("typeconfig", ctx)) return Fail(err);
  if (type_config_fn_) return type_config_fn_(ctx);
  const Duration limit =
      timing_.ConfigWait >= Duration(1) ? timing_.ConfigWait : std::chrono::seconds(30);
  auto [wait_ctx, wait_cancel] = WithTimeout(ctx, limit);

  TypeConfigQueues early;  // the catcher's queues (takeEarlyTypeConfigChannels)
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (early_type_config_) early.config = std::exchange(early_type_config_, nullptr);
    if (early_type_config_err_) early.err = std::exchange(early_type_config_err_, nullptr);
  }
  if (auto e = early.err->TryReceive()) {
    wait_cancel();
    return Fail(*e);
  }
  if (auto m = early.config->TryReceive()) {
    wait_cancel();
    return std::move(*m);
  }

  TypeConfigQueues fresh;
  s->OnControl(fresh.Handler());
  auto [reader_ctx, reader_cancel] = WithCancel(wait_ctx);
  auto reader_done = std::make_shared<Chan<bool>>(1);
  (void)tasks_.Go([s, reader_ctx = reader_ctx, reader_done] {
    (void)s->ReadLoop(reader_ctx);
    reader_done->Close();
  });

  Result<netcfg::Message> got = Fail(Error());
  auto picked = Select(
      wait_ctx, Recv(early.err.get(), [&](std::optional<Error> e) { got = Fail(e.value_or(Error())); }),
      Recv(fresh.err.get(), [&](std::optional<Error> e) { got = Fail(e.value_or(Error())); }),
      Recv(early.config.get(), [&](std::optional<netcfg::Message> m) { got = std::move(*m); }),
      Recv(fresh.config.get(), [&](std::optional<netcfg::Message> m) { got = std::move(*m); }));
  if (!picked) got = Fail(Errorf("engine: TypeConfig timeout: %w", picked.error()));

  // stopTempTransportReader
  reader_cancel();
  (void)conn.SetReadDeadline(Context::Clock::now());
  auto [stop_ctx, stop_cancel] = WithTimeout(Background(), timing_.ReaderStop);
  (void)reader_done->Receive(stop_ctx);
  stop_cancel();
  (void)conn.SetReadDeadline(std::nullopt);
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
