#include "node/node.h"

#include "base/errorf.h"
#include "core/transport/quic/transport.h"
#include "core/transport/tls/transport.h"
#include "diag/log.h"
#include "node/client_session.h"

namespace brisdal::node {
namespace {

// "host:port" split at the last colon (an IPv6 host keeps its brackets).
std::pair<std::string, std::string> splitHostPort(const std::string& address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return {address, ""};
  return {address.substr(0, colon), address.substr(colon + 1)};
}

// What the listeners let clients that have not finished their transport handshake
// hold: a handshake is part of authenticating, and within its time; the connections a
// listener keeps leave room for those the node itself turns away at accept.
transport::ListenLimits listenLimits(const Settings& s) {
  transport::ListenLimits limits;
  limits.MaxHandshaking = static_cast<size_t>(s.MaxAuthenticating);
  limits.MaxConnections =
      static_cast<size_t>(s.MaxSessions) + static_cast<size_t>(s.MaxAuthenticating);
  limits.HandshakeTimeout = s.AuthTimeout;
  return limits;
}

}  // namespace

Result<std::unique_ptr<Node>> Node::Start(Settings settings, std::shared_ptr<tun::Device> device) {
  auto pool = AddressPool::New(settings.TunnelNetwork);
  if (!pool) return Fail(pool.error());
  std::unique_ptr<Node> node(new Node(std::move(settings), std::move(device), std::move(*pool)));
  if (Error err = node->listen()) return Fail(err);
  node->router_thread_ = std::thread([n = node.get()] {
    const Error err = n->router_.Run();
    if (!n->ctx_.Done()) diag::Error("NODE", "tun_read_failed", err.Text());
  });
  for (auto* listener : {node->tcp_.get(), node->udp_.get()}) {
    node->accept_threads_.emplace_back([n = node.get(), listener] { n->acceptLoop(*listener); });
  }
  diag::InfoFields("NODE", "serving",
                   {{"tcp", node->TCPAddr().Address},
                    {"udp", node->UDPAddr().Address},
                    {"network", node->pool_.Network().String()},
                    {"gateway", node->pool_.Gateway().String()},
                    {"tun", node->device_->Name()}});
  return node;
}

Node::Node(Settings settings, std::shared_ptr<tun::Device> device, AddressPool pool)
    : settings_(std::move(settings)),
      device_(std::move(device)),
      pool_(std::move(pool)),
      router_(device_) {
  auto [ctx, cancel] = WithCancel(Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

Node::~Node() { Shutdown(); }

Error Node::listen() {
  const transport::ListenLimits limits = listenLimits(settings_);
  transport::tlsstream::Transport tls;
  auto tcp = tls.Listen(ctx_, settings_.Listen,
                        std::any(transport::tlsstream::ListenConfig{settings_.TLS, limits}));
  if (!tcp) return Errorf("node: listen tcp %s: %w", settings_.Listen, tcp.error());
  tcp_ = std::move(*tcp);
  // Port 0 asks for any free port: UDP takes the one TCP got, so both share it.
  auto [host, port] = splitHostPort(settings_.Listen);
  const std::string udp_address = host + ":" + splitHostPort(tcp_->Addr().Address).second;
  transport::quic::Transport quic;
  auto udp = quic.Listen(ctx_, udp_address,
                         std::any(transport::quic::ListenConfig{
                             settings_.TLS, {.Datagrams = settings_.QuicDatagrams}, limits,
                             settings_.ResetSecret}));
  if (!udp) {
    (void)tcp_->Close();
    return Errorf("node: listen udp %s: %w", udp_address, udp.error());
  }
  udp_ = std::move(*udp);
  return Error();
}

void Node::acceptLoop(transport::Listener& listener) {
  while (!ctx_.Done()) {
    auto conn = listener.Accept(ctx_);
    if (conn) {
      admit(std::move(*conn));
    } else if (ctx_.Done() || Is(conn.error(), transport::kConnClosed)) {
      return;
    } else {
      diag::Warn("NODE", "accept_failed", conn.error().Text());
    }
  }
}

void Node::admit(std::shared_ptr<transport::Conn> conn) {
  std::string refused;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shut_down_) {
      refused = "shutting down";
    } else if (live_ >= settings_.MaxSessions) {
      refused = "max_sessions";
    } else if (authenticating_ >= settings_.MaxAuthenticating) {
      refused = "max_authenticating";
    } else {
      ++live_;
      ++authenticating_;
      id = ++next_id_;
    }
  }
  if (!refused.empty()) {
    diag::Warn("NODE", "rejected",
               diag::Fields({{"remote", conn->RemoteAddr().String()}, {"reason", refused}}));
    (void)conn->Close();
    return;
  }
  auto client = std::make_shared<ClientSession>(
      id, std::move(conn), NodeServices{settings_, router_, pool_}, [this] { authDone(); });
  const Error err = sessions_.Go([this, client] {
    client->Run(ctx_);
    sessionDone();
  });
  if (err) {
    diag::Error("NODE", "session_start_failed", err.Text());
    authDone();
    sessionDone();
  }
}

void Node::authDone() {
  std::lock_guard<std::mutex> lock(mu_);
  --authenticating_;
}

void Node::sessionDone() {
  std::lock_guard<std::mutex> lock(mu_);
  --live_;
}

int Node::Sessions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return live_;
}

int Node::Authenticating() const {
  std::lock_guard<std::mutex> lock(mu_);
  return authenticating_;
}

void Node::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shut_down_) return;
    shut_down_ = true;
  }
  // Stop taking clients, then end every session (each sends CLOSE), then the listeners
  // (closing QUIC's would close the connections under the sessions), then the device.
  cancel_();
  for (auto& t : accept_threads_) t.join();
  sessions_.Wait();
  if (udp_) (void)udp_->Close();
  if (tcp_) (void)tcp_->Close();
  (void)device_->Close();
  if (router_thread_.joinable()) router_thread_.join();
  diag::Info("NODE", "stopped", "");
}

}  // namespace brisdal::node
