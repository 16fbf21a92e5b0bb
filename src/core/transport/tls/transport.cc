#include "core/transport/tls/transport.h"

#include <deque>
#include <map>
#include <optional>
#include <mutex>
#include <tuple>

#include "base/errorf.h"
#include "core/transport/fd_wait.h"
#include "core/transport/native_socket.h"
#include "core/transport/pin.h"
#include "core/transport/source_limit.h"
#include "core/transport/task_group.h"
#include "core/transport/tls/tcp_dial.h"
#include "core/transport/tls/tls_conn.h"

namespace brisdal::transport::tlsstream {
namespace {

// The TLS part of a dial over a connected socket, which closes on failure.
Result<std::shared_ptr<Conn>> secureClient(const Context& ctx, const DialConfig& config,
                                           OwnedSocket socket) {
  auto creds = ClientCredentials(config.RootCAs.get());
  if (!creds) return Fail(Errorf("tls handshake: %w", creds.error()));
  const std::string name = config.ServerName.empty() ? config.Endpoint.Host : config.ServerName;
  auto session = NewSession(GNUTLS_CLIENT, *creds, name);
  if (!session) return Fail(Errorf("tls handshake: %w", session.error()));
  // A server that accepts and never answers holds the dial no longer than a connect.
  const auto bound = config.Timeout > std::chrono::nanoseconds::zero() ? config.Timeout
                                                                       : kDefaultConnectTimeout;
  const auto deadline =
      Context::Clock::now() + std::chrono::duration_cast<Context::Clock::duration>(bound);
  if (Error err = Handshake(ctx, session->get(), socket.Get(), deadline)) {
    if (Is(err, kCanceled) || Is(err, kDeadlineExceeded)) return Fail(err);
    return Fail(Errorf("tls handshake: %w", err));
  }
  if (const unsigned version = WireVersion(session->get()); version < 0x304) {
    return Fail(Errorf("tls downgrade rejected: version %x", version));
  }
  if (ECHRequired(config)) return Fail(kECHRequiredNotNegotiated);
  if (Error err = VerifySPKIPin(config.PinnedPubKey, PeerCertificates(session->get()))) {
    return Fail(err);
  }
  auto conn = TLSConn::New(std::move(socket), std::move(*session), std::move(*creds));
  if (!conn) return Fail(conn.error());
  return std::shared_ptr<Conn>(std::move(*conn));
}

// The connections a listener has taken on and not yet seen closed, shared with the
// leases its connections hold so that a close anywhere makes room.
struct Census {
  explicit Census(WakeFd w) : wake(std::move(w)) {}
  const WakeFd wake;  // woken whenever a connection goes
  std::mutex mu;
  size_t connections = 0;  // guarded by mu
};

// One connection's place in the census, given back when the lease is dropped.
class Lease {
 public:
  explicit Lease(std::shared_ptr<Census> census) : census_(std::move(census)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    {
      std::lock_guard<std::mutex> lock(census_->mu);
      --census_->connections;
    }
    census_->wake.Wake();
  }

 private:
  const std::shared_ptr<Census> census_;
};

// Handshakes run on tasks of their own, so that a slow or silent client holds up
// nobody else; Accept hands out the connections whose handshake succeeded.
class TLSListener final : public Listener {
 public:
  TLSListener(OwnedSocket socket, WakeFd wake, Credentials creds, ListenLimits limits,
              std::chrono::milliseconds unanswered_limit)
      : socket_(std::move(socket)), census_(std::make_shared<Census>(std::move(wake))),
        creds_(std::move(creds)), limits_(std::move(limits)),
        unanswered_limit_(unanswered_limit), addr_(LocalNetAddr(socket_.Get(), "tcp")),
        handshaking_(limits_.MaxHandshakingPerSource, limits_.MaxHandshaking) {
    std::tie(handshake_ctx_, cancel_handshakes_) = WithCancel(Background());
  }
  ~TLSListener() override { (void)Close(); }

  Result<std::shared_ptr<Conn>> Accept(const Context& ctx) override;
  NetAddr Addr() const override { return addr_; }
  Error Close() override;

 private:
  // A handshake under way, and how to end it early.
  struct Running {
    CancelFunc cancel;
    std::shared_ptr<std::atomic<bool>> evicted;
  };

  // A connection waiting to be accepted, or whether another handshake may start.
  std::shared_ptr<Conn> popReady(bool& room);
  // A place in the table for a handshake from remote, the oldest one ended when the
  // table is full; none when remote's source has its share.
  std::optional<SourceLimit::ID> admit(const std::string& remote, const Running& running);
  void startHandshake(OwnedSocket socket);
  // Runs on a handshake task; the lease goes with the connection it makes.
  void handshake(SourceLimit::ID id, const Context& ctx, OwnedSocket socket,
                 std::shared_ptr<Lease> lease, const std::atomic<bool>& evicted);
  void dropped(const std::string& remote, const Error& why) const {
    if (limits_.OnDropped) limits_.OnDropped(remote, why);
  }

  std::mutex accept_mu_;  // held by Accept; Close takes it before closing the socket
  OwnedSocket socket_;    // guarded by accept_mu_
  // Its wake is woken by Close, a ctx's end, every finished handshake and every
  // connection that goes.
  const std::shared_ptr<Census> census_;
  const Credentials creds_;
  const ListenLimits limits_;
  const std::chrono::milliseconds unanswered_limit_;
  const NetAddr addr_;
  std::atomic<bool> closed_{false};
  Context handshake_ctx_;         // ends every handshake on Close
  CancelFunc cancel_handshakes_;

  std::mutex mu_;
  std::deque<std::shared_ptr<Conn>> ready_;       // guarded by mu_
  SourceLimit handshaking_;                       // guarded by mu_
  std::map<SourceLimit::ID, Running> running_;    // guarded by mu_
  TaskGroup handshakes_;  // joined by Close, before ready_ is emptied
};

std::optional<SourceLimit::ID> TLSListener::admit(const std::string& remote,
                                                  const Running& running) {
  std::optional<Running> pushed_out;
  SourceLimit::ID id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const SourceLimit::Admission admission = handshaking_.Admit(SourceOfHostPort(remote));
    if (!admission.Admitted) return std::nullopt;
    id = admission.Client;
    running_.emplace(id, running);
    if (admission.Evicted) {
      if (const auto it = running_.find(*admission.Evicted); it != running_.end()) {
        pushed_out = std::move(it->second);
        running_.erase(it);
      }
    }
  }
  if (pushed_out) {
    pushed_out->evicted->store(true);
    pushed_out->cancel();
  }
  return id;
}

void TLSListener::startHandshake(OwnedSocket socket) {
  const std::string remote = RemoteNetAddr(socket.Get(), "tcp").Address;
  auto [ctx, cancel] = WithCancel(handshake_ctx_);
  auto evicted = std::make_shared<std::atomic<bool>>(false);
  const std::optional<SourceLimit::ID> id = admit(remote, Running{cancel, evicted});
  if (!id) {
    cancel();
    dropped(remote, kHandshakesPerSource);
    return;  // the socket closes here
  }
  {
    std::lock_guard<std::mutex> lock(census_->mu);
    ++census_->connections;
  }
  auto lease = std::make_shared<Lease>(census_);
  // The task owns the socket; without a thread it is closed here.
  auto owned = std::make_shared<OwnedSocket>(std::move(socket));
  if (Error err = handshakes_.Go([this, id = *id, ctx = ctx, owned, lease, evicted] {
        handshake(id, ctx, std::move(*owned), lease, *evicted);
      })) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      handshaking_.Remove(*id);
      running_.erase(*id);
    }
    cancel();
  }
}

void TLSListener::handshake(SourceLimit::ID id, const Context& ctx, OwnedSocket socket,
                            std::shared_ptr<Lease> lease, const std::atomic<bool>& evicted) {
  const std::string remote = RemoteNetAddr(socket.Get(), "tcp").Address;
  std::shared_ptr<Conn> conn;
  // Without the unanswered limit a client whose path was cut would hold its place for
  // a quarter of an hour: not taken on.
  Error failure = SetUnansweredLimit(socket.Get(), unanswered_limit_);
  if (failure) {
    // reported below
  } else if (auto session = NewSession(GNUTLS_SERVER, creds_, "")) {
    const auto deadline = Context::Clock::now() +
                          std::chrono::duration_cast<Context::Clock::duration>(
                              limits_.HandshakeTimeout);
    // One client's failed handshake is its own affair; the listener goes on.
    failure = Handshake(ctx, session->get(), socket.Get(), deadline);
    if (!failure) {
      auto made = TLSConn::New(std::move(socket), std::move(*session), creds_);
      if (made) {
        (*made)->HoldUntilClosed(std::move(lease));
        conn = *made;
      } else {
        failure = made.error();
      }
    }
  } else {
    failure = session.error();
  }
  CancelFunc done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handshaking_.Remove(id);
    if (const auto it = running_.find(id); it != running_.end()) {
      done = std::move(it->second.cancel);
      running_.erase(it);
    }
    if (conn) ready_.push_back(std::move(conn));
  }
  if (done) done();
  census_->wake.Wake();
  if (!failure || closed_.load()) return;
  dropped(remote, evicted.load() ? kHandshakeEvicted : Errorf("tls handshake: %w", failure));
}

std::shared_ptr<Conn> TLSListener::popReady(bool& room) {
  {
    std::lock_guard<std::mutex> lock(census_->mu);
    // A full handshake table makes room itself (startHandshake): only the connection
    // cap keeps clients in the kernel's backlog.
    room = census_->connections < limits_.MaxConnections;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (ready_.empty()) return nullptr;
  auto conn = std::move(ready_.front());
  ready_.pop_front();
  return conn;
}

Result<std::shared_ptr<Conn>> TLSListener::Accept(const Context& ctx) {
  std::lock_guard<std::mutex> lock(accept_mu_);
  ContextCallback on_done = ctx.OnDone([this] { census_->wake.Wake(); });
  for (;;) {
    if (closed_.load()) return Fail(kConnClosed);
    if (Error err = ctx.Err()) return Fail(err);
    bool room = false;
    if (auto conn = popReady(room)) return conn;
    if (room) {
      auto socket = AcceptSocket(socket_.Get());
      if (!socket) return Fail(Errorf("accept: %w", socket.error()));
      if (socket->Valid()) {
        startHandshake(std::move(*socket));
        continue;
      }
    }
    // At the cap only a finished handshake, a connection that went (or Close, or ctx)
    // wakes this wait.
    if (WaitFd(socket_.Get(), room ? WaitFor::kRead : WaitFor::kWakeOnly, census_->wake,
               std::nullopt) == WaitResult::kFailed) {
      return Fail(Errorf("accept: %w", LastSocketError()));
    }
  }
}

Error TLSListener::Close() {
  if (closed_.exchange(true)) return Error();
  cancel_handshakes_();
  census_->wake.Wake();
  {
    std::lock_guard<std::mutex> lock(accept_mu_);
    socket_.Reset();
  }
  handshakes_.Wait();
  std::deque<std::shared_ptr<Conn>> unclaimed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    unclaimed.swap(ready_);
  }
  for (const auto& conn : unclaimed) (void)conn->Close();
  return Error();
}

}  // namespace

Result<std::shared_ptr<Conn>> Transport::Dial(const Context& ctx, const DialConfig& config) {
  auto socket = DialTCP(ctx, config.Endpoint.Host, config.Endpoint.Port, config.Timeout);
  if (!socket) {
    if (Is(socket.error(), kCanceled) || Is(socket.error(), kDeadlineExceeded)) {
      return Fail(socket.error());
    }
    return Fail(Errorf("tcp dial: %w", socket.error()));
  }
  if (Error err = CheckECHPolicy(config)) return Fail(err);
  if (Error err = SetUnansweredLimit(socket->Get(), unanswered_limit_)) {
    return Fail(Errorf("tcp dial: %w", err));
  }
  return secureClient(ctx, config, std::move(*socket));
}

Result<std::unique_ptr<Listener>> Transport::Listen(const Context&, std::string_view address,
                                                    const std::any& config) {
  ListenConfig listen;
  if (const auto* full = std::any_cast<ListenConfig>(&config)) {
    listen = *full;
  } else if (const auto* server = std::any_cast<ServerConfig>(&config)) {
    listen.TLS = *server;
  } else {
    return Fail(Error::New("tls listen: configuration is not a ListenConfig or ServerConfig"));
  }
  const ServerConfig* server = &listen.TLS;
  auto creds = ServerCredentials(*server);
  if (!creds) return Fail(Errorf("tls listen: %w", creds.error()));
  auto addr = ParseListenAddress(address, SocketKind::kStream);
  if (!addr) return Fail(Errorf("tls listen: %w", addr.error()));
  auto socket = ListenTCP(*addr);
  if (!socket) return Fail(Errorf("tls listen: %s: %w", std::string(address), socket.error()));
  auto wake = WakeFd::Open();
  if (!wake) return Fail(wake.error());
  return std::unique_ptr<Listener>(
      new TLSListener(std::move(*socket), std::move(*wake), std::move(*creds), listen.Limits,
                      unanswered_limit_));
}

}  // namespace brisdal::transport::tlsstream
