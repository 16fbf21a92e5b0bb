#include "node/node.h"

#include <algorithm>

#include "base/errorf.h"
#include "core/transport/quic/transport.h"
#include "core/transport/tls/transport.h"
#include "core/transport/source_limit.h"
#include "diag/log.h"
#include "node/client_session.h"

namespace brisdal::node {
namespace {

// "host:port" split at the last colon (an IPv6 host keeps its brackets).
std::pair<std::string, std::string> splitHostPort(const std::string& address) {
  // "[::1]:443" gives "[::1]" and "443". An address without a colon is all host, with an empty
  // port.
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return {address, ""};
  return {address.substr(0, colon), address.substr(colon + 1)};
}

// How long an accept loop waits after a failure it cannot help (the process out of
// descriptors, say): others then close, and the loop does not spin meanwhile.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);

diag::AggregatedLog::Options refusals(std::string_view event, std::string_view summary) {
  return {.Level = diag::kLevelWarn,
          .Component = "NODE",
          .Event = event,
          .Summary = summary,
          .Interval = std::chrono::seconds(60),
          .MaxKeys = 256};
}

// What the listeners let clients that have not finished their transport handshake
// hold: a share per source (the same as for authenticating), each handshake within
// the first message's bound; the connections a listener keeps leave room for those
// the node itself turns away at accept.
transport::ListenLimits listenLimits(const Settings& s, transport::DroppedClient dropped) {
  transport::ListenLimits limits;
  limits.MaxHandshaking = static_cast<size_t>(s.MaxAuthenticating);
  limits.MaxHandshakingPerSource = static_cast<size_t>(s.MaxAuthenticatingPerSource);
  limits.MaxConnections =
      static_cast<size_t>(s.MaxSessions) + static_cast<size_t>(s.MaxAuthenticating);
  limits.HandshakeTimeout = std::min(s.FirstMessageTimeout, s.AuthTimeout);
  limits.OnDropped = std::move(dropped);
  return limits;
}

}  // namespace

Result<std::unique_ptr<Node>> Node::Start(Settings settings, std::shared_ptr<tun::Device> device) {
  auto pool = AddressPool::New(settings.TunnelNetwork);
  if (!pool) return Fail(pool.error());
  std::unique_ptr<Node> node(new Node(std::move(settings), std::move(device), std::move(*pool)));
  // No thread runs yet, so on failure the destructor has only the listeners and the device to deal
  // with.
  if (Error err = node->listen()) return Fail(err);
  node->router_thread_ = std::thread([n = node.get()] {
    const Error err = n->router_.Run();
    // Shutdown closes the device under the router, which can end Run with an error; that one is
    // expected and not logged.
    if (!n->ctx_.Done()) diag::Error("NODE", "tun_read_failed", err.Text());
  });
  for (auto* listener : {node->tcp_.get(), node->udp_.get()}) {
    // The threads hold a plain pointer to the node. Shutdown joins them before the destructor lets
    // the members go.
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
      router_(device_),
      authenticating_(static_cast<size_t>(settings_.MaxAuthenticatingPerSource),
                      static_cast<size_t>(settings_.MaxAuthenticating)),
      rejected_(refusals("rejected", "refused %s connections from %s in the last %d s")),
      dropped_(refusals("handshake_failed",
                        "%s handshakes failed or were turned away from %s in the last %d s")),
      accept_failed_(refusals("accept_failed", "%s accepts failed (%s) in the last %d s")),
      unauthenticated_(refusals("unauthenticated",
                                "%s sessions from %s ended unauthenticated in the last %d s")) {
  auto [ctx, cancel] = WithCancel(Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

Node::~Node() { Shutdown(); }

Error Node::listen() {
  const transport::ListenLimits limits =
      listenLimits(settings_, [this](const std::string& remote, const Error& why) {
        dropped_.Note(transport::SourceOfHostPort(remote),
                      diag::Fields({{"remote", remote}, {"reason", why.Text()}}));
      });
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
    // The refusals' summaries are written here when due: this loop waits anyway.
    const auto due = flushLogs();
    auto [wait, cancel] = due ? WithDeadline(ctx_, *due) : WithCancel(ctx_);
    auto conn = listener.Accept(wait);
    cancel();
    if (conn) {
      admit(std::move(*conn));
    } else if (ctx_.Done() || Is(conn.error(), transport::kConnClosed)) {
      return;
    } else if (!Is(conn.error(), kDeadlineExceeded)) {
      accept_failed_.Note(listener.Addr().Network, conn.error().Text());
      (void)ctx_.WaitFor(kAcceptBackOff);
    }
  }
}

std::optional<Context::Clock::time_point> Node::flushLogs() {
  std::optional<Context::Clock::time_point> next;
  for (diag::AggregatedLog* log : {&rejected_, &dropped_, &accept_failed_, &unauthenticated_}) {
    log->Flush();
    const auto due = log->NextFlush();
    if (due && (!next || *due < *next)) next = due;
  }
  return next;
}

void Node::admit(std::shared_ptr<transport::Conn> conn) {
  const std::string remote = conn->RemoteAddr().String();
  const std::string source = transport::SourceOfHostPort(remote);
  Admission admission;
  {
    std::lock_guard<std::mutex> lock(mu_);
    admission = admitLocked(conn, source);
  }
  if (!admission.client) {
    rejected_.Note(source, diag::Fields({{"remote", remote}, {"reason", admission.refused}}));
    (void)conn->Close();
    return;
  }
  if (admission.evicted) admission.evicted->Evict();
  const Error err = sessions_.Go([this, client = admission.client] {
    client->Run(ctx_);
    sessionDone();
  });
  if (err) {
    diag::Error("NODE", "session_start_failed", err.Text());
    authDone(admission.slot);
    sessionDone();
  }
}

Node::Admission Node::admitLocked(std::shared_ptr<transport::Conn>& conn,
                                  const std::string& source) {
  if (shut_down_) return {.refused = "shutting down"};
  if (live_ >= settings_.MaxSessions) return {.refused = "max_sessions"};
  const transport::SourceLimit::Admission place = authenticating_.Admit(source);
  if (!place.Admitted) return {.refused = "max_authenticating_per_source"};
  ++live_;
  Admission admission{.slot = place.Client};
  admission.client = std::make_shared<ClientSession>(
      ++next_id_, std::move(conn), NodeServices{settings_, router_, pool_, unauthenticated_},
      [this, slot = place.Client] { authDone(slot); });
  waiting_.emplace(place.Client, admission.client);
  if (place.Evicted) admission.evicted = takeWaitingLocked(*place.Evicted);
  return admission;
}

std::shared_ptr<ClientSession> Node::takeWaitingLocked(transport::SourceLimit::ID slot) {
  const auto it = waiting_.find(slot);
  if (it == waiting_.end()) return nullptr;
  std::shared_ptr<ClientSession> session = it->second.lock();
  waiting_.erase(it);
  return session;
}

void Node::authDone(transport::SourceLimit::ID slot) {
  std::lock_guard<std::mutex> lock(mu_);
  authenticating_.Remove(slot);
  waiting_.erase(slot);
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
  return static_cast<int>(authenticating_.Size());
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
  (void)flushLogs();
  diag::Info("NODE", "stopped", "");
}

}  // namespace brisdal::node
