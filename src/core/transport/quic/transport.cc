#include "core/transport/quic/transport.h"

#include <condition_variable>
#include <deque>

#include "base/errorf.h"
#include "core/transport/pin.h"
#include "core/transport/quic/quic_conn.h"
#include "core/transport/ech_policy.h"

namespace brisdal::transport::quic {
namespace {

bool isCancel(const Error& err) { return Is(err, kCanceled) || Is(err, kDeadlineExceeded); }

// A client connection being set up: the endpoint is stopped unless handed on.
struct Dialing {
  // Moving leaves the source's endpoint null, so only the last holder's destructor calls Stop.
  // That lets startDial return a Dialing by value.
  explicit Dialing(std::shared_ptr<Endpoint> e) : endpoint(std::move(e)) {}
  Dialing(Dialing&&) = default;
  Dialing& operator=(Dialing&&) = default;
  ~Dialing() {
    if (endpoint) endpoint->Stop();
  }

  // Closes with reason and returns err.
  Error Abort(const std::string& reason, Error err) {
    {
      MutexLock lock(endpoint->Mutex());
      conn->CloseLocked(reason, kConnClosed);
    }
    endpoint->Wake();
    return err;
  }

  // Drives the connection on this thread until ready, then lets the I/O thread on.
  Error Wait(const Context& ctx, const std::function<bool()>& ready) {
    Error err = endpoint->Drive(ctx, *conn, ready);
    // Runs after a failed Drive too, so the I/O thread has taken over before dialFailure or Abort
    // closes the connection.
    endpoint->Handover();
    return err;
  }

  std::shared_ptr<Endpoint> endpoint;
  std::shared_ptr<Connection> conn;
};

// Empty when no protocol was negotiated, which checkPeer then reports as a mismatch. The datum
// carries its own length and is not NUL-terminated, hence the explicit size.
std::string selectedALPN(gnutls_session_t tls) {
  gnutls_datum_t proto{};
  if (gnutls_alpn_get_selected_protocol(tls, &proto) != 0) return "";
  return std::string(reinterpret_cast<const char*>(proto.data), proto.size);
}

// The checks after the handshake, each failure with its close reason.
Error checkPeer(gnutls_session_t tls, const DialConfig& config, std::string& reason) {
  if (const std::string alpn = selectedALPN(tls); alpn != kALPN) {
    reason = "alpn";
    return Errorf("unexpected ALPN %q (want %s)", alpn, std::string(kALPN));
  }
  if (ECHRequired(config)) {
    reason = "ech required";
    return kECHRequiredNotNegotiated;
  }
  if (Error err = VerifySPKIPin(config.PinnedPubKey, tlsstream::PeerCertificates(tls))) {
    reason = "pin mismatch";
    return err;
  }
  return Error();
}

Result<Dialing> startDial(const DialConfig& config, const SocketAddress& remote,
                          ClientStart start, ClientCredentialsCache& credentials) {
  auto creds = credentials.Get(config.RootCAs.get());
  if (!creds) return Fail(creds.error());
  const std::string name = config.ServerName.empty() ? config.Endpoint.Host : config.ServerName;
  auto tls = tlsstream::NewSession(GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA, *creds, name);
  if (!tls) return Fail(tls.error());
  auto endpoint = Endpoint::Client(remote);
  if (!endpoint) return Fail(endpoint.error());
  Dialing d(*endpoint);
  {
    MutexLock lock(d.endpoint->Mutex());
    auto conn = Connection::NewClient(d.endpoint.get(), d.endpoint->Local(), remote,
                                      std::move(*tls), std::move(*creds), std::move(start));
    if (!conn) return Fail(conn.error());
    d.conn = *conn;
    d.endpoint->AddConnectionLocked(d.conn);
  }
  if (Error err = d.endpoint->Start()) return Fail(err);
  return d;
}

// The error of a dial whose wait for the CONNECT's answer failed with err.
Error dialFailure(Dialing& d, const Error& err) {
  bool handshaken = false;
  Error start_error;
  {
    MutexLock lock(d.endpoint->Mutex());
    handshaken = d.conn->HandshakeDoneLocked();
    start_error = d.conn->StartErrorLocked();
  }
  // A failed check or stream closed the connection with its own reason already.
  if (start_error) return start_error;
  if (isCancel(err)) return d.Abort(handshaken ? "connect response" : "", err);
  if (!handshaken) return Errorf("quic dial: %w", err);
  return d.Abort("connect response", Errorf("http3 CONNECT response: %w", err));
}

class QuicListener final : public Listener {
 public:
  // Shared by the listener and the endpoint's callback, so it stays valid for whichever of them
  // lives longer.
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Conn>> ready;  // guarded by mu
    bool closed = false;                      // guarded by mu
  };

  QuicListener(std::shared_ptr<Endpoint> endpoint, std::shared_ptr<Queue> queue)
      : endpoint_(std::move(endpoint)), queue_(std::move(queue)) {}
  ~QuicListener() override { (void)Close(); }

  Result<std::shared_ptr<Conn>> Accept(const Context& ctx) override {
    // The callback takes the mutex so that its wake-up cannot fall between the ctx.Err() test and
    // the wait below, where it would be lost. Being declared before lock, on_done is destroyed
    // only after the mutex is released.
    ContextCallback on_done = ctx.OnDone([this] {
      std::lock_guard<std::mutex> lock(queue_->mu);
      queue_->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(queue_->mu);
    for (;;) {
      // closed is tested before the queue, so connections still waiting when Close begins are not
      // handed out. The loop retests everything after each wake-up, which also covers spurious
      // ones.
      if (queue_->closed) return Fail(kConnClosed);
      if (Error err = ctx.Err()) return Fail(err);
      if (!queue_->ready.empty()) {
        auto conn = std::move(queue_->ready.front());
        queue_->ready.pop_front();
        return conn;
      }
      queue_->cv.wait(lock);
    }
  }

  NetAddr Addr() const override { return {"udp", endpoint_->Local().String()}; }

  Error Close() override {
    {
      std::lock_guard<std::mutex> lock(queue_->mu);
      if (queue_->closed) return Error();
      queue_->closed = true;
      queue_->cv.notify_all();
    }
    endpoint_->Stop();
    // The connections not yet accepted hold the endpoint, whose lock their destruction
    // takes; the I/O thread takes the endpoint's lock and then this one to queue a
    // connection, so they are destroyed after this lock is let go.
    std::deque<std::shared_ptr<Conn>> unaccepted;
    {
      std::lock_guard<std::mutex> lock(queue_->mu);
      unaccepted.swap(queue_->ready);
    }
    return Error();
  }

 private:
  const std::shared_ptr<Endpoint> endpoint_;
  const std::shared_ptr<Queue> queue_;
};

}  // namespace

Result<std::shared_ptr<Conn>> Transport::Dial(const Context& ctx, const DialConfig& config) {
  if (Error err = CheckECHPolicy(config)) return Fail(err);
  auto remotes = Resolve(config.Endpoint.Host, config.Endpoint.Port, SocketKind::kDatagram);
  if (!remotes) return Fail(Errorf("quic dial: %w", remotes.error()));
  // Each address in turn, as a TCP dial does: one that never completes a handshake
  // gives way to the next; any other outcome is the dial's.
  Result<std::shared_ptr<Conn>> conn = Fail(Error::New("quic dial: no address"));
  for (const SocketAddress& remote : *remotes) {
    bool answered = false;
    conn = dialAddress(ctx, config, remote, answered);
    if (conn || answered || ctx.Err()) return conn;
  }
  return conn;
}

Result<std::shared_ptr<Conn>> Transport::dialAddress(const Context& ctx, const DialConfig& config,
                                                      const SocketAddress& remote,
                                                      bool& answered) {
  ClientStart start;
  start.Authority = JoinHostPort(
      config.ServerName.empty() ? config.Endpoint.Host : config.ServerName, config.Endpoint.Port);
  start.Check = [config](gnutls_session_t tls, std::string& reason) {
    return checkPeer(tls, config, reason);
  };
  auto dialing = startDial(config, remote, std::move(start), credentials_);
  if (!dialing) return Fail(Errorf("quic dial: %w", dialing.error()));
  Dialing& d = *dialing;
  Connection& c = *d.conn;
  // The node sends its SETTINGS before it answers; both are awaited.
  const auto ready = [&] { return c.ResponseStatusLocked() != 0 && c.PeerSettingsLocked(); };
  if (Error err = d.Wait(ctx, ready)) {
    answered = !Is(err, kErrHandshakeTimeout);
    return Fail(dialFailure(d, err));
  }
  answered = true;
  int status = 0;
  bool datagrams = false;
  {
    MutexLock lock(d.endpoint->Mutex());
    status = c.ResponseStatusLocked();
    datagrams = c.DatagramsLocked();
  }
  if (status < 200 || status > 299) {
    return Fail(d.Abort("connect rejected", Errorf("http3 CONNECT status %d", status)));
  }
  auto conn = std::make_shared<QuicConn>(d.endpoint, d.conn, true, datagrams);
  d.endpoint = nullptr;  // the connection owns it now
  return std::shared_ptr<Conn>(std::move(conn));
}

Result<std::unique_ptr<Listener>> Transport::Listen(const Context&, std::string_view address,
                                                    const std::any& config) {
  const auto* listen = std::any_cast<ListenConfig>(&config);
  if (listen == nullptr) {
    return Fail(Error::New("quic listen: configuration is not a ListenConfig"));
  }
  auto creds = tlsstream::ServerCredentials(listen->TLS);
  if (!creds) return Fail(Errorf("quic listen: %w", creds.error()));
  auto addr = ParseListenAddress(address, SocketKind::kDatagram);
  if (!addr) return Fail(Errorf("quic listen: %w", addr.error()));
  auto queue = std::make_shared<QuicListener::Queue>();
  // The endpoint is known only once made; the callback finds it through this slot.
  auto self = std::make_shared<std::weak_ptr<Endpoint>>();
  ServerOptions options = listen->Options;
  options.HandshakeTimeout = listen->Limits.HandshakeTimeout;
  ServerSide side{*creds, std::move(options), listen->Limits,
                  [queue, self](std::shared_ptr<Connection> c) {
                    auto endpoint = self->lock();
                    if (!endpoint) return;
                    auto conn =
                        std::make_shared<QuicConn>(endpoint, c, false, c->DatagramsLocked());
                    std::lock_guard<std::mutex> lock(queue->mu);
                    queue->ready.push_back(std::move(conn));
                    queue->cv.notify_all();
                  },
                  listen->ResetSecret};
  auto endpoint = Endpoint::Server(*addr, std::move(side));
  if (!endpoint) return Fail(Errorf("quic listen: %w", endpoint.error()));
  *self = *endpoint;
  if (Error err = (*endpoint)->Start()) return Fail(err);
  return std::unique_ptr<Listener>(new QuicListener(*endpoint, queue));
}

}  // namespace brisdal::transport::quic
