// A connection manager over a fake host, with nodes played by real node-side sessions
// over in-memory connection pairs, a fake tunnel device, a signed catalog and a
// clock that jumps instead of sleeping for anything of a second or more.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/encoding.h"
#include "core/auth/ticket/jwt.h"
#include "core/controlplane/catalog/sign.h"
#include "core/keys/ed25519.h"
#include "core/session/harness.h"
#include "core/session/session.h"
#include "core/transport/mem_pair.h"
#include "engine/manager/manager.h"
#include "engine/testing/applier_fixture.h"
#include "tun/device.h"

namespace brisdal::engine::testutil {

using namespace std::chrono_literals;
using session::testing::Eventually;

// The tunnel device: packets the host "sends" are queued by Inject and read by the
// pump; what the engine writes is collected.
class FakeDevice final : public tun::Device, public tun::AdapterIdentity {
 public:
  explicit FakeDevice(std::function<void()> on_close = {}) : on_close_(std::move(on_close)) {}
  Error Close() override {
    if (on_close_ && !closed_) on_close_();
    closed_ = true;
    toEngine_.Close();
    return Error();
  }
  int MTU() const override { return 1400; }
  std::string Name() const override { return "Brisdal"; }
  uint64_t LUID() const override { return hostnet::testutil::kTunLUID; }
  Result<size_t> Read(std::span<uint8_t> buffer) override {
    auto packet = toEngine_.Receive(Background());
    if (!packet) return Fail(tun::kEOF);
    const size_t n = std::min(buffer.size(), packet->size());
    std::copy_n(packet->begin(), n, buffer.begin());
    return n;
  }
  Result<size_t> Write(ByteView packet) override {
    if (closed_) return Fail(tun::kClosedPipe);
    std::lock_guard<std::mutex> lock(mu_);
    written_.emplace_back(packet.begin(), packet.end());
    return packet.size();
  }

  void Inject(Bytes packet) { (void)toEngine_.TrySend(std::move(packet)); }
  // Reads fail from now on, as from a device the system took away.
  void EndReads() { toEngine_.Close(); }
  std::vector<Bytes> Written() const {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
  }
  bool Closed() const { return closed_; }

 private:
  const std::function<void()> on_close_;  // called at the first Close, before it
  Chan<Bytes> toEngine_{64};
  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;
  std::vector<Bytes> written_;
};

class FakeOpener final : public tun::TunOpener {
 public:
  Result<std::shared_ptr<tun::Device>> Open(const Context&, const tun::Config& config) override {
    std::lock_guard<std::mutex> lock(mu_);
    configs_.push_back(config);
    if (openErr_) return Fail(openErr_);
    devices_.push_back(std::make_shared<FakeDevice>(onClose_));
    return std::shared_ptr<tun::Device>(devices_.back());
  }
  // Called when a device opened from now on is first closed.
  void OnClose(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(mu_);
    onClose_ = std::move(callback);
  }
  std::shared_ptr<FakeDevice> Last() const {
    std::lock_guard<std::mutex> lock(mu_);
    return devices_.empty() ? nullptr : devices_.back();
  }
  size_t Opened() const {
    std::lock_guard<std::mutex> lock(mu_);
    return devices_.size();
  }
  std::vector<tun::Config> Configs() const {
    std::lock_guard<std::mutex> lock(mu_);
    return configs_;
  }
  void FailWith(Error err) {
    std::lock_guard<std::mutex> lock(mu_);
    openErr_ = std::move(err);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<FakeDevice>> devices_;
  std::vector<tun::Config> configs_;
  Error openErr_;
  std::function<void()> onClose_;
};

inline constexpr char kConfigJSON[] =
    R"({"vpn_ip":"10.77.0.2","vpn_prefix":24,"mtu":1400,"gateway":"10.77.0.1",)"
    R"("dns_servers":["10.77.0.1","10.77.0.53"]})";

// How the node behaves.
struct NodeScript {
  bool sendConfig = true;    // TYPECONFIG right after AUTH_OK (the same flight)
  Error dialErr{};           // every dial fails with this
  bool dialWaitsForCancel = false;  // every dial blocks until its context ends
  bool closeAfterAuth = false;      // the node goes away right after AUTH_OK
};

// One node-side session with what it received.
struct NodePeer {
  std::shared_ptr<session::Session> session;
  session::testing::Inbox inbox;
  std::string host;  // the endpoint dialled
  std::atomic<bool> ended{false};  // its read loop ended: the client's side went away
};

// The "quic-udp-443" transport: each dial starts a node session on the far end of a new
// in-memory pair and returns the near end.
class NodeTransport final : public transport::Transport {
 public:
  // The node threads must be joined before threads_ is destroyed, because destroying a joinable
  // std::thread terminates the process.
  ~NodeTransport() override { Shutdown(); }

  // Affects later dials only: Dial copies the script, and a node that is already running keeps its
  // copy.
  void SetScript(NodeScript script) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(script);
  }

  // The host is recorded and waiters are woken before the script decides the outcome, so Dialed()
  // and WaitDials also count dials that fail or block. Peers are added only for successful dials,
  // so the indexes can differ: after two failed dials and one good one, Dialed() has three entries
  // and the node is Peer(0).
  Result<std::shared_ptr<transport::Conn>> Dial(const Context& ctx,
                                                const transport::DialConfig& config) override {
    NodeScript script;
    {
      std::lock_guard<std::mutex> lock(mu_);
      script = script_;
      dialed_.push_back(config.Endpoint.Host);
    }
    dials_cv_.notify_all();
    // Waits without holding mu_, so other dials and the accessors go on working meanwhile.
    if (script.dialWaitsForCancel) return Fail(ctx.Wait());
    if (script.dialErr) return Fail(script.dialErr);
    auto [client, server] = transport::NewMemPair(
        transport::MemPairOptions{.Datagrams = false, .Profile = "quic-udp-443"});
    auto peer = std::make_shared<NodePeer>();
    peer->host = config.Endpoint.Host;
    peer->session = session::Session::New(session::testing::TestConfig(false));
    {
      // The peer and its thread are added under one lock, so Shutdown sees both or neither and
      // never joins a thread whose session it did not close.
      std::lock_guard<std::mutex> lock(mu_);
      peers_.push_back(peer);
      // The lambda owns a reference to the peer, which keeps the NodePeer& used by runNode valid
      // until the thread ends.
      threads_.emplace_back([peer, server = server, script] { runNode(*peer, server, script); });
    }
    return std::shared_ptr<transport::Conn>(client);
  }
  Result<std::unique_ptr<transport::Listener>> Listen(const Context&, std::string_view,
                                                      const std::any&) override {
    return Fail(Error::New("not a server"));
  }
  transport::Profile Profile() const override { return "quic-udp-443"; }

  std::vector<std::string> Dialed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return dialed_;
  }
  // Counts dials since construction, not since the last wait, and returns false if n is not
  // reached within 10 seconds.
  bool WaitDials(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return dials_cv_.wait_for(lock, 10s, [&] { return dialed_.size() >= n; });
  }
  std::shared_ptr<NodePeer> Peer(size_t i) const {
    std::lock_guard<std::mutex> lock(mu_);
    return i < peers_.size() ? peers_[i] : nullptr;
  }
  size_t Peers() const {
    std::lock_guard<std::mutex> lock(mu_);
    return peers_.size();
  }

  // Closes the sessions so that their read loops end, then joins the threads outside the lock. It
  // runs twice in a ManagerTest, from TearDown and from the destructor; the second run finds
  // threads_ already empty.
  void Shutdown() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& p : peers_) (void)p->session->Close(Background());
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  static void runNode(NodePeer& peer, std::shared_ptr<transport::MemConn> conn, NodeScript script) {
    auto& s = *peer.session;
    if (s.Connect(Background(), conn) || s.RunHandshake(Background())) {
      peer.ended = true;
      return;
    }
    auto record = peer.inbox.OnControl();
    s.OnData(peer.inbox.OnData());
    s.OnControl([&s, record, script](control::MessageType type, ByteView payload) -> Error {
      (void)record(type, payload);
      if (type != control::MessageType::kAuth) return Error();
      if (Error err = s.HandleAuthOK(Background())) return err;
      if (script.closeAfterAuth) return Error::New("node: gone");
      if (!script.sendConfig) return Error();
      const std::string cfg = kConfigJSON;
      return s.SendControl(Background(), control::MessageType::kTypeConfig,
                           ByteView(reinterpret_cast<const uint8_t*>(cfg.data()), cfg.size()));
    });
    (void)s.ReadLoop(Background());
    if (script.closeAfterAuth) (void)s.Close(Background());
    peer.ended = true;
  }

  mutable std::mutex mu_;
  std::condition_variable dials_cv_;
  NodeScript script_;
  std::vector<std::string> dialed_;
  std::vector<std::shared_ptr<NodePeer>> peers_;
  std::vector<std::thread> threads_;
};

// Calls a test's hooks around the applier's steps.
class HookedApplier final : public RouteApplier {
 public:
  explicit HookedApplier(RouteApplier& inner) : inner_(inner) {}
  std::function<void()> BeforeApplyTunnel;
  std::function<void(int call)> BeforeVerify;
  std::function<void()> BeforeRestore;

  Error Capture(Plan& plan) override { return inner_.Capture(plan); }
  Error ApplyBypass(Plan& plan) override { return inner_.ApplyBypass(plan); }
  Error ApplyTunnel(Plan& plan) override {
    if (BeforeApplyTunnel) BeforeApplyTunnel();
    return inner_.ApplyTunnel(plan);
  }
  Error VerifyTunnel(Plan& plan) override {
    if (BeforeVerify) BeforeVerify(++verifies_);
    return inner_.VerifyTunnel(plan);
  }
  Error Restore(Plan& plan) override {
    if (BeforeRestore) BeforeRestore();
    return inner_.Restore(plan);
  }

 private:
  RouteApplier& inner_;
  std::atomic<int> verifies_{0};
};

// Builds just enough of an IPv4 header: 0x45 is version 4 with five 32-bit words (20 bytes), byte
// 9 is protocol 17 (UDP), and the addresses start at bytes 12 and 16. Total length and checksum
// stay zero. src must parse, since the result is dereferenced unchecked, and len must be at least
// 20.
inline Bytes ipv4From(const std::string& src, size_t len = 60) {
  Bytes p(len, 0);
  p[0] = 0x45;
  p[9] = 17;
  const IPAddr s = *IPAddr::Parse(src);
  std::copy_n(s.Bytes().begin(), 4, p.begin() + 12);
  const uint8_t dst[] = {93, 184, 216, 34};
  std::copy(dst, dst + 4, p.begin() + 16);
  return p;
}

class ManagerTest : public ApplierTest {
 protected:
  void SetUp() override {
    ApplierTest::SetUp();
    catalogKey_ = keys::GenerateEd25519Key().value();
    deviceKey_ = keys::GenerateEd25519Key().value();
  }
  // The manager goes first because it holds plain pointers to the fixture's members; only then can
  // the nodes and the base fixture's host be taken down.
  void TearDown() override {
    mgr_.reset();
    nodes_->Shutdown();
    ApplierTest::TearDown();
  }

  // Three candidates of "loc1": n1 (least loaded), n2, n3 at the hosts of kNodes.
  model::Catalog catalog(bool pins = true) const {
    model::Catalog c;
    c.Version = "1";
    // The window is one hour either side of the fixture's clock, so a catalog built before sleeps
    // that add up to more than an hour has expired by now().
    c.IssuedAt = now() - 1h;
    c.ExpiresAt = now() + 1h;
    for (int i = 0; i < 3; ++i) {
      model::NodeRegistryEntry n;
      n.NodeID = "n" + std::to_string(i + 1);
      n.LocationID = "loc1";
      n.Status = "online";
      n.Enabled = true;
      n.Endpoints = std::vector<model::Endpoint>{
          {.Host = kNodes[i].substr(0, kNodes[i].find('/')), .Port = 443, .Profiles = {}}};
      n.ServerName = "node.test";
      if (pins) n.SPKIPin = Bytes(32, 0x11);
      n.Capacity = 100;
      n.CurrentSessions = i;
      c.Nodes.push_back(n);
    }
    return c;
  }

  // The claims stay without their closing brace until signing, so the scope can be appended:
  // {"n1","n2"} adds ,"node_scope":["n1","n2"]. IDs are not escaped and must not contain quotes.
  // An empty scope leaves the claim out altogether.
  std::string ticket(const std::vector<std::string>& node_scope = {}) const {
    std::string claims = R"({"sub":"user","exp":4102444800)";
    if (!node_scope.empty()) {
      claims += R"(,"node_scope":[)";
      for (size_t i = 0; i < node_scope.size(); ++i) {
        claims += (i ? "," : "") + ("\"" + node_scope[i] + "\"");
      }
      claims += "]";
    }
    return ticket::SignEdDSA(claims + "}", deviceKey_).value();
  }

  // The ticket is signed with the same device key that the request carries, and the key ID "k1"
  // has to match between the signature and CatalogKeys for the public key to be found.
  ConnectRequest request(const model::Catalog& c) const {
    ConnectRequest req;
    req.DesiredLocationID = "loc1";
    req.AccessTicket = ticket();
    const std::string doc = catalog::SignCatalog(c, "k1", catalogKey_).value();
    req.SignedCatalogJSON = Bytes(doc.begin(), doc.end());
    const auto pub = keys::Ed25519PublicKeyOf(catalogKey_);
    req.CatalogKeys = {{"k1", Base64Encode(ByteView(pub.data(), pub.size()))}};
    req.DevicePrivateKey = deviceKey_;
    return req;
  }
  ConnectRequest request() const { return request(catalog()); }

  Time now() const { return Time::Now() + std::chrono::nanoseconds(skew_.load()); }

  ManagerOptions options() {
    ManagerOptions o;
    // The empty deleters make these shared pointers non-owning, since both objects are members of
    // the fixture.
    o.Routes = std::shared_ptr<RouteApplier>(&hooked_, [](RouteApplier*) {});
    o.TUN = std::shared_ptr<tun::TunOpener>(&opener_, [](tun::TunOpener*) {});
    o.Host = &host_;
    o.Transports = {nodes_};
    o.Policy = failover::ConnectPolicy{
        .MaxNodeAttempts = 3,
        .TransportRacing = {.Primary = "quic-udp-443", .Fallback = {}, .FallbackDelay = {},
                            .MaxParallel = 1},
        .RetryDelay = 1ms,
        .AllowedNodeIDs = {}};
    o.Timing.StickinessPause = 1ms;
    o.Timing.Now = [this] { return now(); };
    // Waits of a second or more jump the clock; shorter ones are real.
    o.Timing.Sleep = [this](const Context& ctx, Duration d) -> Error {
      {
        // The requested duration is recorded for real and jumped waits alike, so sleeps() shows
        // the full sequence.
        std::lock_guard<std::mutex> lock(sleepsMu_);
        sleeps_.push_back(d);
      }
      if (d < 1s) return ctx.WaitFor(d);
      // The count is added as nanoseconds, the unit in which now() reads skew_: a 5-second wait
      // adds 5,000,000,000. Returning ctx.Err() lets a cancelled context still end a jumped wait
      // with an error.
      skew_ += d.count();
      return ctx.Err();
    };
    return o;
  }

  Manager& manager() {
    if (!mgr_) mgr_ = NewManager(options());
    return *mgr_;
  }

  std::vector<Duration> sleeps() const {
    std::lock_guard<std::mutex> lock(sleepsMu_);
    return sleeps_;
  }

  state::State currentState() const { return mgr_->State().Get().first; }
  std::string stateText() const { return mgr_->State().Get().second; }
  // Each failed reconnect attempt shows Error on its own for a moment; the sequence's end
  // is the Error that names the reconnect.
  bool reconnectSequenceFailed() const {
    return currentState() == state::State::kError &&
           stateText().find("; reconnect connect:") != std::string::npos;
  }

  Bytes catalogKey_;
  Bytes deviceKey_;
  std::atomic<int64_t> skew_{0};
  mutable std::mutex sleepsMu_;
  std::vector<Duration> sleeps_;
  HookedApplier hooked_{applier_};
  FakeOpener opener_;
  std::shared_ptr<NodeTransport> nodes_ = std::make_shared<NodeTransport>();
  // Declared last so that it is destroyed before the members it points to, even if TearDown did
  // not reset it.
  std::unique_ptr<Manager> mgr_;
};

}  // namespace brisdal::engine::testutil
