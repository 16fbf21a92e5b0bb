#include "core/transport/quic/endpoint.h"

#include <algorithm>
#include <optional>
#include <span>

#include "base/errorf.h"
#include "base/random.h"
#include "core/keys/wipe.h"
#include "core/transport/quic/path_mtu.h"
#include "core/transport/quic/udp_io.h"

namespace brisdal::transport::quic {
namespace {

// How long a Retry token is good for: one round trip, with room to spare.
constexpr ngtcp2_duration kRetryTokenLifetime = 10 * NGTCP2_SECONDS;
constexpr size_t kReadBatch = 64;
// Room for several reads of a full run of packets (UDP GRO hands up to 64 kB at once).
constexpr size_t kArenaSize = 256 << 10;
constexpr size_t kMaxRead = 65536;
constexpr size_t kServerCIDLength = 16;

Context::Clock::time_point timeOf(Connection::Tstamp t) {
  return Context::Clock::time_point(std::chrono::nanoseconds(t));
}

std::string key(const uint8_t* data, size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

}  // namespace

Result<std::shared_ptr<Endpoint>> Endpoint::Client(const SocketAddress& remote) {
  auto socket = OpenUDPSocket(remote.Family());
  if (!socket) return Fail(socket.error());
  if (Error err = StartConnect(socket->Get(), remote)) return Fail(Errorf("connect: %w", err));
  const SocketAddress local = LocalAddress(socket->Get());
  return make(std::move(*socket), local, remote, std::nullopt);
}

Result<std::shared_ptr<Endpoint>> Endpoint::Server(const SocketAddress& local,
                                                   ServerSide side) {
  auto socket = OpenUDPSocket(local.Family());
  if (!socket) return Fail(socket.error());
  if (Error err = BindSocket(socket->Get(), local)) {
    return Fail(Errorf("bind %s: %w", local.String(), err));
  }
  const SocketAddress bound = LocalAddress(socket->Get());
  return make(std::move(*socket), bound, std::nullopt, std::move(side));
}

Result<std::shared_ptr<Endpoint>> Endpoint::make(OwnedSocket socket, SocketAddress local,
                                                 std::optional<SocketAddress> remote,
                                                 std::optional<ServerSide> server) {
  auto wake = WakeFd::Open();
  if (!wake) return Fail(wake.error());
  auto timer = IoTimer::OpenHandle();
  if (!timer) return Fail(timer.error());
  return std::shared_ptr<Endpoint>(new Endpoint(std::move(socket), std::move(*wake),
                                                std::move(*timer), local, remote,
                                                std::move(server)));
}

Endpoint::Endpoint(OwnedSocket socket, WakeFd wake, OwnedSocket timer, SocketAddress local,
                   std::optional<SocketAddress> remote, std::optional<ServerSide> server)
    : socket_(std::move(socket)),
      wake_(std::move(wake)),
      timer_(std::move(timer), wake_),
      local_(local),
      remote_(remote),
      server_(std::move(server)),
      handed_over_(server_.has_value()),
      batch_(socket_.Get(), !server_, [this](const sockaddr* to, uint32_t to_len) {
        pathTooSmall(to == nullptr ? *remote_ : SocketAddress::Of(to, to_len));
      }),
      arena_(kArenaSize),
      handshaking_(server_ ? server_->Limits : ListenLimits{}) {
  arrived_.reserve(kReadBatch);
  (void)RandomFill(std::span<uint8_t>(retry_secret_.data(), retry_secret_.size()));
  if (server_) {
    ResetSecret secret{};
    if (server_->ResetSecret) {
      secret = *server_->ResetSecret;
    } else {
      (void)RandomFill(std::span<uint8_t>(secret.data(), secret.size()));
    }
    reset_.emplace(secret, kServerCIDLength);
    keys::Wipe(secret);
  }
}

Endpoint::~Endpoint() { Stop(); }

Error Endpoint::Start() {
  {
    // The first pass on the caller's thread: a new client's Initial is on its way
    // while the I/O thread starts.
    MutexLock runner(runner_mu_);
    {
      MutexLock lock(mu_);
      serviceLocked(Now());
    }
    flush();
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return Errorf("quic: start I/O thread: %s", std::string(e.what()));
  }
  return Error();
}

Error Endpoint::Drive(const Context& ctx, const Connection& conn,
                      const std::function<bool()>& ready) {
  ContextCallback on_done = ctx.OnDone([this] { wake_.Wake(); });
  for (;;) {
    {
      MutexLock lock(mu_);
      if (ready()) return Error();
      if (conn.FailureLocked()) return conn.FailureLocked();
    }
    if (Error err = ctx.Err()) return err;
    std::optional<Context::Clock::time_point> expiry;
    {
      MutexLock lock(mu_);
      expiry = nextExpiryLocked();
    }
    (void)WaitFd(socket_.Get(), WaitFor::kRead, wake_, expiry);
    (void)wake_pending_.exchange(false);
    MutexLock runner(runner_mu_);
    receive();
    bool done = false;
    {
      MutexLock lock(mu_);
      const Connection::Tstamp now = Now();
      feedLocked(now);
      // Once the answer is in, what is due (acknowledgements, a path MTU probe) is
      // left to the I/O thread's first pass: the dial does not wait for it.
      done = ready();
      if (!done) serviceLocked(now);
    }
    flush();
    notify();
    if (done) return Error();
  }
}

void Endpoint::Handover() {
  MutexLock lock(mu_);
  handed_over_ = true;
  handover_.notify_all();
}

void Endpoint::Stop() {
  stop_.store(true);
  Handover();
  wake_.Wake();
  if (thread_.joinable()) thread_.join();
}

void Endpoint::Wake() const {
  // Many writers queue between two passes; one eventfd write is enough for them all.
  if (!wake_pending_.exchange(true)) wake_.Wake();
}

void Endpoint::AddConnectionLocked(std::shared_ptr<Connection> conn) {
  due_.insert(conn.get());
  conns_.emplace(conn.get(), std::move(conn));
}

void Endpoint::SendPacket(const ngtcp2_path& path, ByteView packet) {
  batch_.Add(path.remote.addr, path.remote.addrlen, packet);
}

void Endpoint::AddConnectionID(const ngtcp2_cid& cid, Connection* conn) {
  ids_[key(cid.data, cid.datalen)] = conn;
}

void Endpoint::FillResetToken(const ngtcp2_cid& cid, uint8_t* token) const {
  if (!reset_) {
    FillRandom(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return;
  }
  const ResetToken derived = reset_->TokenFor(cid);
  std::copy(derived.begin(), derived.end(), token);
}

void Endpoint::RemoveConnectionID(const ngtcp2_cid& cid) { ids_.erase(key(cid.data, cid.datalen)); }

void Endpoint::ConnectionReady(Connection* conn) {
  // A client is unknown until its CONNECT is answered: one that completes the QUIC
  // handshake and then says nothing keeps its place in the table (and its source's
  // share) until then, not for the idle timeout outside it.
  if (server_) handshaking_.Done(conn);
  const auto it = conns_.find(conn);
  if (it != conns_.end() && server_ && server_->OnReady) server_->OnReady(it->second);
}

Connection::Tstamp Endpoint::earliestLocked() const {
  if (!due_.empty()) return 0;
  return timers_.empty() ? UINT64_MAX : timers_.begin()->first;
}

std::optional<Context::Clock::time_point> Endpoint::nextExpiryLocked() const {
  const Connection::Tstamp at = earliestLocked();
  if (at == 0) return Context::Clock::now();
  if (at == UINT64_MAX) return std::nullopt;
  return timeOf(at);
}

std::optional<Endpoint::TimerSet> Endpoint::retimeLocked(bool always) {
  const Connection::Tstamp at = earliestLocked();
  if (at == io_deadline_ && !always) return std::nullopt;
  io_deadline_ = at;
  return TimerSet{nextExpiryLocked(), ++timer_gen_};
}

void Endpoint::setTimer(const std::optional<TimerSet>& set) {
  if (set) timer_.Set(set->at, set->gen);
}

void Endpoint::Push() {
  if (!runner_mu_.TryLock()) {
    Wake();
    return;
  }
  std::optional<TimerSet> timer;
  {
    MutexLock lock(mu_);
    serviceLocked(Now());
    // A timer this pass set (loss detection, an acknowledgement due) may fall before
    // the end of the I/O thread's wait, or the one it waits for may be gone: its
    // wake-up time moves, and it sleeps on.
    timer = retimeLocked(false);
  }
  if (flush()) {
    // The connections to a smaller path are due again, with packets that fit it.
    MutexLock lock(mu_);
    timer = retimeLocked(false);
  }
  notify();
  runner_mu_.Unlock();
  setTimer(timer);
}

void Endpoint::pass() {
  receive();
  {
    MutexLock lock(mu_);
    const Connection::Tstamp now = Now();
    feedLocked(now);
    serviceLocked(now);
  }
  flush();
  notify();
}

bool Endpoint::flush() {
  batch_.Flush();
  if (too_big_.empty()) return false;
  MutexLock lock(mu_);
  for (const SocketAddress& dest : too_big_) {
    const size_t max = KernelMaxUDPPayload(dest, remote_ ? socket_.Get() : kNoSocket);
    if (max == 0) continue;
    for (const auto& [raw, c] : conns_) {
      if (SameHost(c->Remote(), dest)) c->SetPathCeilingLocked(max);
    }
  }
  too_big_.clear();
  return true;
}

// After the lock is released: a woken user finds it free. The change each notice
// stands for was made under the lock, so no wait misses it.
void Endpoint::notify() {
  for (const Notice& n : notices_) n.conn->Notify(n.what);
  notices_.clear();
}

void Endpoint::pathTooSmall(const SocketAddress& dest) {
  for (const SocketAddress& known : too_big_) {
    if (SameHost(known, dest)) return;
  }
  too_big_.push_back(dest);
}

void Endpoint::run() {
  {
    MutexLock lock(mu_);
    while (!handed_over_) lock.Wait(handover_);
  }
  while (!stop_.load()) {
    // Cleared before the pass looks at the queues: a wake asked for after this point
    // finds the flag clear and wakes the next wait. (An exchange, so that it sees
    // every queue change made before a wake it absorbs.)
    (void)wake_pending_.exchange(false);
    {
      // A pass before any wait: what the dial left may be due.
      MutexLock runner(runner_mu_);
      pass();
    }
    TimerSet timer;
    {
      MutexLock lock(mu_);
      timer = *retimeLocked(true);
    }
    (void)WaitIO(socket_.Get(), wake_, timer_, timer.at, timer.gen);
  }
  MutexLock runner(runner_mu_);
  {
    MutexLock lock(mu_);
    for (const auto& [raw, c] : conns_) {
      c->CloseLocked("closed", kConnClosed);
      c->WritePacketsLocked(Now());
    }
  }
  batch_.Flush();
}

void Endpoint::receive() {
  arrived_.clear();
  size_t used = 0;
  while (arrived_.size() < kReadBatch && arena_.size() - used >= kMaxRead) {
    Arrived a;
    const Received received = ReceiveDatagram(socket_.Get(), arena_.data() + used, kMaxRead, a.from);
    if (received.outcome == Received::Outcome::kPathTooSmall && remote_) {
      pathTooSmall(*remote_);  // a connected socket hears of it
      continue;
    }
    if (received.outcome != Received::Outcome::kDatagram) return;  // drained
    a.at = used;
    a.size = received.size;
    a.segment = received.segment;
    used += received.size;
    arrived_.push_back(a);
  }
}

void Endpoint::feedLocked(Connection::Tstamp now) {
  for (const Arrived& a : arrived_) {
    // With UDP_GRO one read may hold several packets of one sender.
    for (size_t at = 0; at < a.size; at += a.segment) {
      const size_t n = std::min(a.segment, a.size - at);
      packetLocked(ByteView(arena_.data() + a.at + at, n), a.from, now);
    }
  }
}

void Endpoint::packetLocked(ByteView packet, const SocketAddress& from,
                            Connection::Tstamp now) {
  ngtcp2_version_cid vc;
  if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), kServerCIDLength) != 0) {
    return;
  }
  const auto it = ids_.find(key(vc.dcid, vc.dcidlen));
  if (it == ids_.end()) {
    unknownLocked(packet, vc, from, now);
    return;
  }
  const ngtcp2_path path = PathOf(local_, from);
  it->second->ReadPacketLocked(path, packet, now);
  due_.insert(it->second);
}

void Endpoint::unknownLocked(ByteView packet, const ngtcp2_version_cid& vc,
                             const SocketAddress& from, Connection::Tstamp now) {
  const bool long_header = (packet[0] & 0x80) != 0;
  if (server_) {
    if (long_header) {
      acceptLocked(packet, from, now);
      return;
    }
    ngtcp2_cid dcid;
    ngtcp2_cid_init(&dcid, vc.dcid, vc.dcidlen);
    std::array<uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buf;
    if (auto reset = reset_->Answer(buf, packet.size(), dcid, now)) {
      batch_.Add(from.Get(), from.Size, *reset);
    }
    return;
  }
  // Only its server can reach a client's connected socket, and a reset's connection ID
  // is random: the connection itself tells a valid reset from noise.
  if (!long_header && conns_.size() == 1) {
    Connection* c = conns_.begin()->first;
    c->ReadPacketLocked(PathOf(local_, from), packet, now);
    due_.insert(c);
  }
}

void Endpoint::acceptLocked(ByteView packet, const SocketAddress& from,
                            Connection::Tstamp now) {
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) return;
  const ListenLimits& limits = server_->Limits;
  ngtcp2_cid odcid;
  const bool retried = hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY;
  if (retried && ngtcp2_crypto_verify_retry_token(
                     &odcid, hd.token.base, hd.token.len, retry_secret_.data(),
                     retry_secret_.size(), hd.version, from.Get(), from.Size, &hd.dcid,
                     kRetryTokenLifetime, now) != 0) {
    return;  // forged, stale or from another address
  }
  if (conns_.size() >= limits.MaxConnections) return;
  // A client that has not proven its address may be anyone's forgery: on a busy or
  // full table it gets a Retry, which costs no state, and never pushes anybody out.
  const size_t handshaking = handshaking_.Size();
  if (!retried && (handshaking >= limits.RetryAbove || handshaking >= limits.MaxHandshaking)) {
    sendRetryLocked(hd, from, now);
    return;
  }
  const HandshakeTable::Admission admission = handshaking_.Admit(from);
  if (!admission.Admitted) {
    droppedLocked(from, kHandshakesPerSource);
    return;
  }
  if (admission.Evicted != nullptr) {
    admission.Evicted->CloseLocked("busy", kHandshakeEvicted);
    droppedLocked(admission.Evicted->Remote(), kHandshakeEvicted);
  }
  auto conn = Connection::NewServer(this, hd, local_, from, server_->Creds, server_->Options,
                                    retried ? &odcid : nullptr);
  if (!conn) {
    handshaking_.Cancel(admission.Slot);
    return;
  }
  AddConnectionLocked(*conn);
  handshaking_.Bind(admission.Slot, conn->get());
  const ngtcp2_path path = PathOf(local_, from);
  (*conn)->ReadPacketLocked(path, packet, now);
}

void Endpoint::droppedLocked(const SocketAddress& remote, const Error& why) const {
  if (server_->Limits.OnDropped) server_->Limits.OnDropped(remote.String(), why);
}

void Endpoint::sendRetryLocked(const ngtcp2_pkt_hd& hd, const SocketAddress& from,
                               Connection::Tstamp now) {
  ngtcp2_cid scid;
  scid.datalen = kServerCIDLength;
  if (RandomFill(std::span<uint8_t>(scid.data, scid.datalen))) return;
  std::array<uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token;
  const ngtcp2_ssize token_len = ngtcp2_crypto_generate_retry_token(
      token.data(), retry_secret_.data(), retry_secret_.size(), hd.version, from.Get(), from.Size,
      &scid, &hd.dcid, now);
  if (token_len < 0) return;
  std::array<uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buf;
  const ngtcp2_ssize n =
      ngtcp2_crypto_write_retry(buf.data(), buf.size(), hd.version, &hd.scid, &scid, &hd.dcid,
                                token.data(), static_cast<size_t>(token_len));
  if (n > 0) batch_.Add(from.Get(), from.Size, ByteView(buf.data(), static_cast<size_t>(n)));
}

void Endpoint::serviceLocked(Connection::Tstamp now) {
  while (!timers_.empty() && timers_.begin()->first <= now) {
    due_.insert(timers_.begin()->second);
    timer_of_.erase(timers_.begin()->second);
    timers_.erase(timers_.begin());
  }
  // Serving one may make another due (or this one again): those wait for the next pass.
  std::set<Connection*> due;
  due.swap(due_);
  for (Connection* c : due) {
    if (conns_.contains(c)) serveLocked(c, now);
  }
}

void Endpoint::serveLocked(Connection* c, Connection::Tstamp now) {
  if (c->ExpiryLocked() <= now) c->HandleExpiryLocked(now);
  c->WritePacketsLocked(now);
  if (const uint8_t what = c->TakeNoticesLocked()) notices_.push_back({conns_.at(c), what});
  // An ended connection is forgotten here; its users keep it alive as needed.
  if (c->FinishedLocked()) {
    removeLocked(c);
  } else {
    scheduleLocked(c);
  }
}

void Endpoint::scheduleLocked(Connection* c) {
  const Connection::Tstamp expiry = c->ExpiryLocked();
  const auto filed = timer_of_.find(c);
  if (filed != timer_of_.end()) {
    if (filed->second == expiry) return;
    timers_.erase({filed->second, c});
    timer_of_.erase(filed);
  }
  if (expiry == UINT64_MAX) return;
  timers_.insert({expiry, c});
  timer_of_.emplace(c, expiry);
}

void Endpoint::removeLocked(Connection* c) {
  for (const ngtcp2_cid& id : c->IDsLocked()) RemoveConnectionID(id);
  // A handshake that ended unfinished (it failed, or its time ran out); an evicted
  // one left the table, and was reported, when it was evicted.
  if (server_ && handshaking_.Done(c)) {
    droppedLocked(c->Remote(), Errorf("quic handshake: %w", c->FailureLocked()));
  }
  if (const auto filed = timer_of_.find(c); filed != timer_of_.end()) {
    timers_.erase({filed->second, c});
    timer_of_.erase(filed);
  }
  due_.erase(c);
  conns_.erase(c);
}

}  // namespace brisdal::transport::quic
