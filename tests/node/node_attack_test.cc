// A node under attack from one source while a client from another connects, each test
// in a network namespace of its own (root). The node listens on 127.0.0.1; the attacker
// sends from 127.0.0.2, the client from 127.0.0.1. Each attack runs on threads of its own
// until the test is over or its time runs out (kAttackLimit), whichever comes first, and
// each test asserts that a client over TLS and one over QUIC are served in under 2 s and
// pass traffic both ways.
//
// The attacks: TLS connections that never send the session's first message, replaced
// whenever one is closed; TCP connections that never start TLS; QUIC Initials of real
// clients, Retry answered, whose handshakes then go silent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "core/transport/tls/tls_conn.h"
#include "diag/log.h"
#include "node/node_testing.h"
#include "tun/testing/netns.h"
#include "tun/testing/packets.h"

namespace brisdal::node::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAttackLimit = 30s;  // an attack stops by itself after this
constexpr auto kServedWithin = 2s;
constexpr const char* kAttacker = "127.0.0.2";
constexpr const char* kNodeHost = "127.0.0.1";

sockaddr_in ipv4(const char* host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &a.sin_addr);
  return a;
}

// A socket of type bound to the attacker's address; -1 on failure.
int attackerSocket(int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in from = ipv4(kAttacker, 0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool connectTo(int fd, uint16_t port) {
  const sockaddr_in to = ipv4(kNodeHost, port);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ||
         errno == EINPROGRESS;
}

void raiseDescriptorLimit(rlim_t n) {
  rlimit limit{n, n};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// Threads that attack until Stop, the destructor, or kAttackLimit.
class Attack {
 public:
  virtual ~Attack() { Stop(); }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 protected:
  bool running() const { return !stop_ && Clock::now() < until_; }
  void spawn(std::function<void()> fn) { threads_.emplace_back(std::move(fn)); }

 private:
  std::atomic<bool> stop_{false};
  const Clock::time_point until_ = Clock::now() + kAttackLimit;
  std::vector<std::thread> threads_;
};

// Holds n TLS connections that never send a session message; one the node closes is
// replaced at once.
class HeldTLS final : public Attack {
 public:
  HeldTLS(const NodeFixture& f, int n) : creds_(transport::tlsstream::ClientCredentials(
                                              f.ca_->Pool().get()).value()) {
    for (int i = 0; i < n; ++i) spawn([this, port = f.port_] { holdOne(port); });
  }
  ~HeldTLS() override { Stop(); }
  int Held() const { return held_.load(); }
  int Made() const { return made_.load(); }

 private:
  void holdOne(int64_t port) {
    while (running()) {
      const int fd = attackerSocket(SOCK_STREAM);
      if (fd < 0 || !connectTo(fd, static_cast<uint16_t>(port))) {
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(10ms);
        continue;
      }
      auto session = transport::tlsstream::NewSession(GNUTLS_CLIENT, creds_, "node.test");
      const auto deadline = Clock::now() + 2s;
      if (session && !transport::tlsstream::Handshake(Background(), session->get(), fd,
                                                      deadline)) {
        made_.fetch_add(1);
        held_.fetch_add(1);
        waitClosed(session->get(), fd);
        held_.fetch_sub(1);
      }
      ::close(fd);
    }
  }

  // Until the node ends the connection (its session tickets are read and ignored).
  void waitClosed(gnutls_session_t session, int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buf[4096];
    while (running()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = gnutls_record_recv(session, buf, sizeof buf);
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED || n > 0) continue;
      return;
    }
  }

  const transport::tlsstream::Credentials creds_;
  std::atomic<int> held_{0}, made_{0};
};

// Keeps n TCP connections open that never send a byte; one the node closes is replaced.
class SilentTCP final : public Attack {
 public:
  SilentTCP(const NodeFixture& f, int n) {
    spawn([this, n, port = static_cast<uint16_t>(f.port_)] { run(n, port); });
  }
  ~SilentTCP() override { Stop(); }
  int Open() const { return open_.load(); }
  int Made() const { return made_.load(); }

 private:
  void run(int n, uint16_t port) {
    std::vector<pollfd> fds;
    while (running()) {
      while (static_cast<int>(fds.size()) < n) {
        const int fd = attackerSocket(SOCK_STREAM | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (!connectTo(fd, port)) {
          ::close(fd);
          break;
        }
        made_.fetch_add(1);
        fds.push_back({fd, POLLIN, 0});
      }
      open_ = static_cast<int>(fds.size());
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      // A readable silent connection is one the node closed (or reset): replace it.
      std::vector<pollfd> kept;
      for (const pollfd& p : fds) {
        if (p.revents != 0) {
          ::close(p.fd);
        } else {
          kept.push_back({p.fd, POLLIN, 0});
        }
      }
      fds.swap(kept);
    }
    for (const pollfd& p : fds) ::close(p.fd);
  }

  std::atomic<int> open_{0}, made_{0};
};

// Real QUIC clients dial the node through a relay that sends from the attacker's address.
// kBeforeHandshake: the relay passes each client's first two datagrams (its Initial, and
// again with the Retry's token) and, back, only Retry packets: the node takes each
// client on, sends its handshake into the void and waits. kBeforeRequest: the relay
// passes the handshake both ways but none of the client's short-header packets: the
// handshake completes, and the CONNECT never comes.
class StalledQUIC final : public Attack {
 public:
  enum class Stall { kBeforeHandshake, kBeforeRequest };

  StalledQUIC(const NodeFixture& f, int dialers, Stall stall = Stall::kBeforeHandshake)
      : stall_(stall) {
    front_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = ipv4(kNodeHost, 0);
    EXPECT_EQ(::bind(front_, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t len = sizeof any;
    ::getsockname(front_, reinterpret_cast<sockaddr*>(&any), &len);
    relay_port_ = ntohs(any.sin_port);
    transport::DialConfig config = f.DialConfig();
    config.Endpoint.Port = relay_port_;
    config.Timeout = 200ms;
    spawn([this, port = static_cast<uint16_t>(f.port_)] { relay(port); });
    for (int i = 0; i < dialers; ++i) spawn([this, config] { dial(config); });
  }
  ~StalledQUIC() override {
    Stop();
    ::close(front_);
  }
  int Dials() const { return dials_.load(); }

 private:
  struct Mapping {
    sockaddr_in client{};
    int upstream = -1;
    int forwarded = 0;
    Clock::time_point made;
  };

  void dial(const transport::DialConfig& config) {
    while (running()) {
      auto [ctx, cancel] = WithTimeout(Background(), 200ms);
      auto conn = transport::quic::Transport().Dial(ctx, config);
      cancel();
      if (conn) (void)(*conn)->Close();
      dials_.fetch_add(1);
    }
  }

  void relay(uint16_t node_port) {
    std::map<uint16_t, Mapping> by_port;  // by the client's port
    uint8_t buf[65536];
    while (running()) {
      std::vector<pollfd> fds{{front_, POLLIN, 0}};
      std::vector<uint16_t> ports;
      for (auto& [port, m] : by_port) {
        fds.push_back({m.upstream, POLLIN, 0});
        ports.push_back(port);
      }
      if (::poll(fds.data(), fds.size(), 50) > 0) {
        if (fds[0].revents & POLLIN) fromClient(by_port, node_port, buf, sizeof buf);
        for (size_t i = 1; i < fds.size(); ++i) {
          if (fds[i].revents & POLLIN) fromNode(by_port.at(ports[i - 1]), buf, sizeof buf);
        }
      }
      for (auto it = by_port.begin(); it != by_port.end();) {
        if (Clock::now() - it->second.made > 2s) {
          ::close(it->second.upstream);
          it = by_port.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& [port, m] : by_port) ::close(m.upstream);
  }

  void fromClient(std::map<uint16_t, Mapping>& by_port, uint16_t node_port, uint8_t* buf,
                  size_t size) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(front_, buf, size, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    auto [it, fresh] = by_port.try_emplace(ntohs(from.sin_port));
    Mapping& m = it->second;
    if (fresh) {
      m.client = from;
      m.made = Clock::now();
      m.upstream = attackerSocket(SOCK_DGRAM);
      if (m.upstream < 0 || !connectTo(m.upstream, node_port)) {
        if (m.upstream >= 0) ::close(m.upstream);
        by_port.erase(it);
        return;
      }
    }
    const bool long_header = (buf[0] & 0x80) != 0;
    const bool pass = stall_ == Stall::kBeforeHandshake ? m.forwarded++ < 2 : long_header;
    if (pass) (void)::send(m.upstream, buf, static_cast<size_t>(n), 0);
  }

  void fromNode(const Mapping& m, uint8_t* buf, size_t size) {
    const ssize_t n = ::recv(m.upstream, buf, size, MSG_DONTWAIT);
    if (n <= 0) return;
    // A version 1 Retry: long header, fixed bit, type 3.
    if (stall_ == Stall::kBeforeHandshake && (buf[0] & 0xf0) != 0xf0) return;
    (void)::sendto(front_, buf, static_cast<size_t>(n), 0,
                   reinterpret_cast<const sockaddr*>(&m.client), sizeof m.client);
  }

  const Stall stall_;
  int front_ = -1;
  uint16_t relay_port_ = 0;
  std::atomic<int> dials_{0};
};

// A packet from the client's tunnel address reaches the node's device, and one the
// device sends to it reaches the client.
void expectTraffic(NodeFixture& f, Client& client, const char* carrier) {
  const IPAddr addr = IPAddr::Parse(NodeFixture::ConfigOf(client).VPNIP).value();
  const IPAddr host = IPAddr::V4(192, 0, 2, 9);
  const size_t written = f.device_->Written().size();
  ASSERT_FALSE(client.session->SendData(Background(),
                                        testutil::UDPv4(addr, 5000, host, 53, "to the host")));
  EXPECT_TRUE(f.device_->WaitWritten(written + 1)) << carrier;
  f.device_->Inject(testutil::UDPv4(host, 53, addr, 5000, "to the client"));
  EXPECT_TRUE(client.data.WaitData(1)) << carrier;
}

// A client over each carrier is served in time while the attack runs.
void expectClientsServed(NodeFixture& f, const char* attack) {
  for (const Carrier& carrier : kCarriers) {
    const auto start = Clock::now();
    auto client = f.Connect(carrier);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("FIGURE %s %s connect_ms=%lld ok=%d\n", attack, carrier.name,
                static_cast<long long>(took.count()), client ? 1 : 0);
    if (!client) {
      ADD_FAILURE() << carrier.name << ": " << client.error().Text();
      continue;
    }
    EXPECT_LT(took, kServedWithin) << carrier.name;
    expectTraffic(f, **client, carrier.name);
  }
}

// Counts the node's WARN lines while it lives.
class WarnCounter {
 public:
  WarnCounter() {
    diag::Default()->SetHook([this](const diag::Event& e) {
      if (e.Component == "NODE" && e.Level == diag::kLevelWarn) count_.fetch_add(1);
    });
  }
  ~WarnCounter() { diag::Default()->SetHook(nullptr); }
  int Count() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
};

// The attack's refusals are folded per source: a handful of lines, however many.
void expectFewWarnings(const WarnCounter& warns, const char* attack) {
  std::printf("FIGURE %s node_warn_lines=%d\n", attack, warns.Count());
  EXPECT_LE(warns.Count(), 10);
}

// Waits (at most limit) until ready holds.
void waitFor(const std::function<bool()>& ready, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (!ready() && Clock::now() < until) std::this_thread::sleep_for(20ms);
}

TEST(NodeUnderAttackTest, HeldTLSConnectionsLeaveRoomForOthers) {
  testutil::InNewNetns([] {
    testutil::PrepareNetns();
    WarnCounter warns;
    NodeFixture f;
    f.StartNode();
    HeldTLS attack(f, 40);
    waitFor([&] { return attack.Made() >= 48; }, 3s);  // the node has refused some
    expectClientsServed(f, "held_tls");
    std::printf("FIGURE held_tls attacker_held=%d attacker_made=%d\n", attack.Held(),
                attack.Made());
    expectFewWarnings(warns, "held_tls");
  });
}

TEST(NodeUnderAttackTest, SilentTCPConnectionsLeaveRoomForOthers) {
  testutil::InNewNetns([] {
    testutil::PrepareNetns();
    raiseDescriptorLimit(16384);
    WarnCounter warns;
    NodeFixture f;
    f.StartNode();
    SilentTCP attack(f, 2000);
    waitFor([&] { return attack.Made() >= 2000; }, 3s);
    std::this_thread::sleep_for(500ms);
    expectClientsServed(f, "silent_tcp");
    std::printf("FIGURE silent_tcp attacker_open=%d attacker_made=%d\n", attack.Open(),
                attack.Made());
    expectFewWarnings(warns, "silent_tcp");
  });
}

TEST(NodeUnderAttackTest, StalledQUICHandshakesLeaveRoomForOthers) {
  testutil::InNewNetns([] {
    testutil::PrepareNetns();
    WarnCounter warns;
    NodeFixture f;
    f.StartNode();
    StalledQUIC attack(f, 16);
    std::this_thread::sleep_for(2s);
    expectClientsServed(f, "stalled_quic");
    std::printf("FIGURE stalled_quic attacker_dials=%d\n", attack.Dials());
    expectFewWarnings(warns, "stalled_quic");
  });
}

TEST(NodeUnderAttackTest, QUICClientsSilentAfterTheHandshakeLeaveRoomForOthers) {
  testutil::InNewNetns([] {
    testutil::PrepareNetns();
    raiseDescriptorLimit(16384);
    WarnCounter warns;
    NodeFixture f;
    f.StartNode();
    StalledQUIC attack(f, 32, StalledQUIC::Stall::kBeforeRequest);
    std::this_thread::sleep_for(3s);
    expectClientsServed(f, "silent_quic");
    std::printf("FIGURE silent_quic attacker_dials=%d\n", attack.Dials());
    expectFewWarnings(warns, "silent_quic");
  });
}

}  // namespace
}  // namespace brisdal::node::testing
