#include "node/client_session.h"

#include <openssl/evp.h>

#include <algorithm>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/json.h"
#include "base/time.h"
#include "core/auth/ticket/verify.h"
#include "core/session/errors.h"
#include "core/transport/source_limit.h"
#include "diag/log.h"
#include "netcfg/message.h"
#include "node/datagram_black_hole.h"

namespace brisdal::node {
namespace {

using control::MessageType;

constexpr std::string_view kComponent = "SESSION";
// How long one control message to the client (verdict, configuration, CLOSE) may take.
constexpr auto kControlSendTimeout = std::chrono::seconds(5);

const Error kAuthRefused = Error::New("node: authentication refused");
const Error kCloseAfterRecords = Error::New("node: misbehave: close after records");

// "SHA256:" and the unpadded Base64 of the key's SHA-256, as key fingerprints are shown.
std::string fingerprint(ByteView key) {
  unsigned char digest[32];
  unsigned int size = 0;
  if (EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr) != 1) return "?";
  std::string text = Base64Encode(ByteView(digest, size));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

Error sendControl(session::Session& s, MessageType type, ByteView payload) {
  auto [ctx, cancel] = WithTimeout(Background(), kControlSendTimeout);
  Error err = s.SendControl(ctx, type, payload);
  cancel();
  return err;
}

}  // namespace

ClientSession::ClientSession(uint64_t id, std::shared_ptr<transport::Conn> conn,
                             NodeServices services, std::function<void()> on_auth_done)
    : id_(id),
      conn_(services.Config.Misbehave.DropDatagrams ? WithDatagramsDropped(std::move(conn))
                                                    : std::move(conn)),
      services_(services),
      on_auth_done_(std::move(on_auth_done)),
      remote_(conn_->RemoteAddr().String()),
      accepted_at_(Context::Clock::now()) {}

ClientSession::~ClientSession() {
  if (cancel_run_) cancel_run_();
}

session::Config ClientSession::sessionConfig() const {
  const Settings& s = services_.Config;
  session::Config cfg = session::DefaultConfig();
  cfg.IsClient = false;
  cfg.MTU = s.MTU;
  cfg.KeepaliveInterval = session::Duration(0);  // the client keeps the connection alive
  // A dead client is found by its transport (QUIC's idle timeout, TCP's user timeout),
  // without a watchdog thread per client.
  cfg.LivenessTimeout = session::Duration(0);
  if (s.RekeyInterval.count() > 0) cfg.RekeyInterval = s.RekeyInterval;
  if (s.RekeyPackets > 0) cfg.RekeyPacketCount = s.RekeyPackets;
  if (s.RekeyBytes > 0) cfg.RekeyByteCount = s.RekeyBytes;
  return cfg;
}

void ClientSession::Run(const Context& ctx) {
  session_ = session::Session::New(sessionConfig());
  auto [auth_ctx, cancel_auth] =
      WithDeadline(runContext(ctx), accepted_at_ + services_.Config.AuthTimeout);
  // A client that connects and says nothing holds its place only briefly.
  auto [hello_ctx, cancel_hello] =
      WithDeadline(auth_ctx, accepted_at_ + services_.Config.FirstMessageTimeout);
  Error err = session_->Connect(hello_ctx, conn_);
  if (!err) err = session_->RunHandshake(hello_ctx);
  cancel_hello();
  if (err) {
    if (!ctx.Done() && auth_ctx.Done()) setReason("authentication timeout");
    if (!auth_ctx.Done() && hello_ctx.Done()) setReason("no first message in time");
    cancel_auth();
    setReason(Sprintf("handshake failed: %s", err.Text()));
    finish(err, ctx);
    return;
  }
  auto self = shared_from_this();
  session_->OnControl([self](MessageType type, ByteView payload) {
    return self->onControl(type, payload);
  });
  session_->OnData([self](ByteView payload) { return self->onData(payload); });
  session_->OnDataDrained([self] {
    if (!self->services_.Router.FlushToHost()) self->counters_.dropped.fetch_add(1);
    return Error();
  });

  auto [loop_ctx, cancel_loop] = WithCancel(ctx);
  ContextCallback auth_watch = auth_ctx.OnDone([this, ctx, cancel_loop = cancel_loop] {
    if (authenticated_.load() || ctx.Done()) return;
    setReason("authentication timeout");
    cancel_loop();
  });
  const Error loop_err = session_->ReadLoop(loop_ctx);
  auth_watch.Reset();
  cancel_auth();
  cancel_loop();
  finish(loop_err, ctx);
  // The callbacks hold this object; the session is closed and calls them no more.
  session_->OnControl(nullptr);
  session_->OnData(nullptr);
  session_->OnDataDrained(nullptr);
}

Context ClientSession::runContext(const Context& node_ctx) {
  auto [run_ctx, cancel] = WithCancel(node_ctx);
  std::lock_guard<std::mutex> lock(evict_mu_);
  cancel_run_ = cancel;
  if (evicted_) cancel();
  return run_ctx;
}

void ClientSession::Evict() {
  if (authenticated_.load()) return;
  setReason("evicted: the node needed the room for a newer client");
  CancelFunc cancel;
  {
    std::lock_guard<std::mutex> lock(evict_mu_);
    evicted_ = true;
    cancel = cancel_run_;
  }
  if (cancel) cancel();
}

Error ClientSession::onControl(MessageType type, ByteView payload) {
  switch (type) {
    case MessageType::kAuth: return handleAuth(payload);
    case MessageType::kRekey:
    case MessageType::kRekeyAck:
      diag::InfoFields(kComponent, "rekey",
                       {{"id", std::to_string(id_)},
                        {"initiator", type == MessageType::kRekey ? "client" : "node"},
                        {"epoch", std::to_string(session_->Stats().Epoch + 1)}});
      return Error();
    case MessageType::kClose:
      client_closed_ = true;
      setReason("closed by client");
      return Error();
    default: return Error();
  }
}

Error ClientSession::handleAuth(ByteView payload) {
  if (auth_seen_) {
    setReason("second auth");
    return Errorf("%w: second auth", kAuthRefused);
  }
  auth_seen_ = true;
  if (services_.Config.Misbehave.FailAuth) return refuse(Error::New("misbehave: fail_auth"));
  auto claims = ticket::VerifyAuth(payload, session_->Transcript(), services_.Config.TicketIssuer,
                                   Time::Now());
  if (!claims) return refuse(claims.error());
  const std::string& node_id = services_.Config.NodeID;
  if (!node_id.empty() && !claims->NodeScope.empty() &&
      std::find(claims->NodeScope.begin(), claims->NodeScope.end(), node_id) ==
          claims->NodeScope.end()) {
    return refuse(Errorf("ticket not valid for node %s", node_id));
  }
  return admit(*claims);
}

Error ClientSession::refuse(const Error& why) {
  setReason(Sprintf("authentication failed: %s", why.Text()));
  authDone();
  if (Error err = sendControl(*session_, MessageType::kAuthFail, {})) return err;
  return Errorf("%w: %w", kAuthRefused, why);
}

Error ClientSession::admit(const ticket::Claims& claims) {
  auto addr = services_.Pool.Acquire();
  if (!addr) {
    diag::Warn("NODE", "pool_exhausted",
               diag::Fields({{"id", std::to_string(id_)},
                             {"network", services_.Pool.Network().String()},
                             {"capacity", std::to_string(services_.Pool.Capacity())}}));
    return refuse(addr.error());
  }
  assigned_ = *addr;
  {
    auto [ctx, cancel] = WithTimeout(Background(), kControlSendTimeout);
    Error err = session_->HandleAuthOK(ctx);
    cancel();
    if (err) return err;
  }
  authenticated_ = true;
  authDone();
  diag::InfoFields(kComponent, "authenticated",
                   {{"id", std::to_string(id_)},
                    {"remote", remote_},
                    {"transport", conn_->Profile()},
                    {"subject", claims.Subject},
                    {"device_key", fingerprint(claims.DevicePub)}});
  diag::InfoFields(kComponent, "assigned",
                   {{"id", std::to_string(id_)}, {"vpn_ip", assigned_.String()}});
  sender_ = std::make_shared<ClientSender>(session_, *conn_);
  services_.Router.Add(assigned_, sender_);
  if (services_.Config.Misbehave.WithholdTypeConfig) return Error();

  const Settings& s = services_.Config;
  const netcfg::Message config{.VPNIP = assigned_.String(),
                               .VPNPrefix = services_.Pool.Network().Bits(),
                               .MTU = s.MTU,
                               .Gateway = services_.Pool.Gateway().String(),
                               .DNSServers = s.DNSServers};
  auto text = json::Encode(config);
  if (!text) return text.error();
  return sendControl(*session_, MessageType::kTypeConfig, AsBytes(*text));
}

void ClientSession::authDone() {
  std::call_once(auth_done_once_, [this] {
    if (on_auth_done_) on_auth_done_();
  });
}

Error ClientSession::onData(ByteView payload) {
  const uint64_t records = counters_.dataRecords.fetch_add(1) + 1;
  switch (services_.Router.FromClient(assigned_, payload)) {
    case Verdict::kForwarded:
      counters_.rxPackets.fetch_add(1, std::memory_order_relaxed);
      counters_.rxBytes.fetch_add(payload.size(), std::memory_order_relaxed);
      break;
    case Verdict::kSpoofed: {
      if (counters_.spoofed.fetch_add(1) == 0) {
        const auto ends = ParseIPv4Ends(payload);
        diag::Warn(kComponent, "spoofed_source",
                   diag::Fields({{"id", std::to_string(id_)},
                                 {"source", IPAddr::V4(ends ? ends->Source : 0).String()},
                                 {"vpn_ip", assigned_.String()}}));
      }
      break;
    }
    case Verdict::kMalformed: counters_.malformed.fetch_add(1); break;
    case Verdict::kDeviceError: counters_.dropped.fetch_add(1); break;
  }
  const uint64_t limit = services_.Config.Misbehave.CloseAfterRecords;
  if (limit > 0 && records >= limit) {
    setReason(Sprintf("misbehave: close after %d records", limit));
    return kCloseAfterRecords;
  }
  return Error();
}

void ClientSession::setReason(std::string reason) {
  std::lock_guard<std::mutex> lock(reason_mu_);
  if (reason_.empty()) reason_ = std::move(reason);
}

std::string ClientSession::reasonFor(const Error& loop_err, const Context& node_ctx) {
  {
    std::lock_guard<std::mutex> lock(reason_mu_);
    if (!reason_.empty()) return reason_;
  }
  if (node_ctx.Done()) return "node shutting down";
  if (Is(loop_err, transport::kEOF)) return "client went away";
  return loop_err.Text();
}

void ClientSession::finish(const Error& loop_err, const Context& node_ctx) {
  authDone();
  const std::string reason = reasonFor(loop_err, node_ctx);
  if (sender_) {
    services_.Router.Remove(assigned_, sender_.get());
    sender_->Stop();
  }
  if (assigned_.IsValid()) services_.Pool.Release(assigned_);
  // Everyone but a client that closed the session itself is told; a session without
  // keys cannot be.
  if (session_->State() != session::State::kClosed && session_->Stats().Epoch > 0 &&
      !client_closed_) {
    (void)sendControl(*session_, MessageType::kClose, {});
  }
  (void)session_->Close(Background());
  logClosed(reason);
}

void ClientSession::logClosed(const std::string& reason) {
  const auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(
      Context::Clock::now() - accepted_at_);
  // Anyone can open sessions that never authenticate, as fast as the limits let them:
  // those are folded per source.
  if (!authenticated_.load()) {
    services_.Unauthenticated.Note(transport::SourceOfHostPort(remote_),
                                   diag::Fields({{"id", std::to_string(id_)},
                                                 {"remote", remote_},
                                                 {"transport", conn_->Profile()},
                                                 {"reason", reason},
                                                 {"duration_ms", std::to_string(lived.count())}}));
    return;
  }
  diag::InfoFields(kComponent, "closed",
                   {{"id", std::to_string(id_)},
                    {"reason", reason},
                    {"duration_ms", std::to_string(lived.count())},
                    {"rx_packets", std::to_string(counters_.rxPackets.load())},
                    {"rx_bytes", std::to_string(counters_.rxBytes.load())},
                    {"tx_packets", std::to_string(sender_ ? sender_->SentPackets() : 0)},
                    {"tx_bytes", std::to_string(sender_ ? sender_->SentBytes() : 0)},
                    {"spoofed", std::to_string(counters_.spoofed.load())},
                    {"malformed", std::to_string(counters_.malformed.load())},
                    {"dropped", std::to_string(counters_.dropped.load() +
                                               (sender_ ? sender_->Dropped() : 0))}});
}

}  // namespace brisdal::node
