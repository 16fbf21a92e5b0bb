// The transport suite, on loopback, for TLS over TCP and QUIC with HTTP/3 CONNECT: bulk
// stream throughput (16 kB messages) and datagram throughput (1,200-byte datagrams) of a
// connection pair; throughput of 1,200-byte tunnel packets (DATA records) from a client
// to a node session over each carrier; dial latency. References measured in the same
// run: plain TCP for the streams, plain UDP for the datagrams, the connection pair
// itself with 1,200-byte messages for the sessions, a plain TCP connect for the dials.
// Wall-clock rates (the work is spread over I/O threads), best of three rounds;
// latencies the least of three medians.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/session/session.h"
#include "core/transport/quic/datagram_error.h"
#include "core/transport/quic/transport.h"
#include "core/transport/test_ca.h"
#include "core/transport/tls/transport.h"

namespace brisdal::transport {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kStreamMessage = 16384;
constexpr size_t kDatagram = 1200;
constexpr auto kRound = 1s;
constexpr int kRounds = 3;
constexpr int kDials = 50;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double best(const std::function<double()>& run) {
  double top = 0;
  for (int i = 0; i < kRounds; ++i) top = std::max(top, run());
  return top;
}

double least(const std::function<double()>& run) {
  double low = run();
  for (int i = 1; i < kRounds; ++i) low = std::min(low, run());
  return low;
}

// Gbit/s of what the receiver got while the sender sent for kRound.
// stop_reader returns a receive that waits.
double pump(const std::function<bool()>& send, const std::function<size_t()>& receive,
            const std::function<void()>& stop_reader) {
  std::atomic<bool> stop{false};
  std::atomic<size_t> received{0};
  const auto start = Clock::now();
  std::thread reader([&] {
    while (!stop.load()) {
      const size_t n = receive();
      if (n == 0) continue;  // a slow start is no end
      received += n;
    }
  });
  while (Clock::now() - start < kRound) {
    if (!send()) break;
  }
  const double elapsed = seconds(Clock::now() - start);
  const double gbits = received.load() * 8 / elapsed / 1e9;
  stop = true;
  stop_reader();
  reader.join();
  return gbits;
}

struct Pair {
  std::shared_ptr<Conn> client, server;
};

struct Node {
  testing::TestCA ca;
  testing::TestCert leaf = ca.Issue({"node.test"}, {"127.0.0.1"});
  std::unique_ptr<Listener> listener;

  DialConfig Config() const {
    DialConfig c;
    c.Endpoint.Host = "127.0.0.1";
    const std::string& a = listener->Addr().Address;
    c.Endpoint.Port = std::stoll(a.substr(a.rfind(':') + 1));
    c.ServerName = "node.test";
    c.RootCAs = ca.Pool();
    return c;
  }
};

Pair dialPair(Transport& t, Node& node) {
  std::shared_ptr<Conn> server;
  std::thread accept([&] { server = *node.listener->Accept(Background()); });
  auto client = t.Dial(Background(), node.Config());
  accept.join();
  return {*client, server};
}

double connThroughput(Pair& p, bool datagrams, size_t size) {
  const Bytes message(size, 0x42);
  auto* client = dynamic_cast<DatagramConn*>(p.client.get());
  auto* server = dynamic_cast<DatagramConn*>(p.server.get());
  const double gbits = pump(
      [&] {
        return datagrams ? !client->WriteDatagram(Background(), message)
                         : !p.client->Write(Background(), message);
      },
      [&]() -> size_t {
        auto got = datagrams ? server->ReadDatagram(Background()) : p.server->Read(Background());
        return got ? got->size() : 0;
      },
      [&] { (void)p.server->SetReadDeadline(Context::Clock::now()); });
  // Whatever the stopped reader left is read by the next round.
  (void)p.server->SetReadDeadline(std::nullopt);
  return gbits;
}

// A client and a node session over a dialled pair, established: the node accepts
// without a ticket, which is not what is measured.
struct SessionPair {
  std::shared_ptr<session::Session> client, node;
  std::atomic<size_t> received{0};  // DATA payload bytes the node's read loop took
  CancelFunc stop;
  std::thread loop;

  SessionPair(Pair conns, bool force_stream) {
    session::Config client_cfg = session::DefaultConfig();
    client_cfg.IsClient = true;
    client_cfg.ForceStreamData = force_stream;
    session::Config node_cfg = session::DefaultConfig();
    for (session::Config* cfg : {&client_cfg, &node_cfg}) {
      cfg->RekeyPacketCount = cfg->RekeyByteCount = uint64_t{1} << 62;
      cfg->RekeyInterval = std::chrono::hours(24);
    }
    client = session::Session::New(client_cfg);
    node = session::Session::New(node_cfg);
    (void)client->Connect(Background(), conns.client);
    (void)node->Connect(Background(), conns.server);
    std::thread node_handshake([&] {
      if (!node->RunHandshake(Background())) (void)node->HandleAuthOK(Background());
    });
    (void)client->RunHandshake(Background());
    node_handshake.join();
    (void)client->WaitEstablished(Background());
    node->OnData([this](ByteView payload) {
      received += payload.size();
      return Error();
    });
    Context ctx;
    std::tie(ctx, stop) = WithCancel(Background());
    loop = std::thread([this, ctx] { (void)node->ReadLoop(ctx); });
  }
  ~SessionPair() {
    stop();
    loop.join();
    (void)client->Close(Background());
    (void)node->Close(Background());
  }
};

// Gbit/s of tunnel packets (DATA records) from client to node.
double sessionThroughput(SessionPair& s) {
  const Bytes packet(kDatagram, 0x45);
  const size_t before = s.received.load();
  const auto start = Clock::now();
  while (Clock::now() - start < kRound) {
    if (s.client->SendData(Background(), packet)) break;
  }
  return (s.received.load() - before) * 8 / seconds(Clock::now() - start) / 1e9;
}

// Plain TCP (stream) or UDP (datagram) sockets on loopback.
double plainThroughput(bool datagrams) {
  const int type = datagrams ? SOCK_DGRAM : SOCK_STREAM;
  const int l = ::socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
  int rx = l;
  const int tx = ::socket(AF_INET, type, 0);
  if (!datagrams) ::listen(l, 1);
  ::connect(tx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (!datagrams) rx = ::accept(l, nullptr, nullptr);
  timeval tv{0, 200000};
  ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const Bytes message(datagrams ? kDatagram : kStreamMessage, 0x42);
  Bytes buf(65536);
  const double gbits = pump(
      [&] { return ::send(tx, message.data(), message.size(), 0) > 0; },
      [&]() -> size_t {
        const ssize_t n = ::recv(rx, buf.data(), buf.size(), 0);
        return n > 0 ? static_cast<size_t>(n) : 0;
      },
      [] {});  // the receive timeout ends its wait
  ::close(tx);
  if (rx != l) ::close(rx);
  ::close(l);
  return gbits;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median time of a dial, to a usable connection (for QUIC: to the CONNECT's 2xx);
// closing is not timed.
double dialLatency(Transport& t, Node& node) {
  std::thread accept([&] {
    for (int i = 0; i < kDials; ++i) {
      auto conn = node.listener->Accept(Background());
      if (conn) (void)(*conn)->Close();
    }
  });
  std::vector<double> times;
  for (int i = 0; i < kDials; ++i) {
    const auto start = Clock::now();
    auto conn = t.Dial(Background(), node.Config());
    times.push_back(milliseconds(Clock::now() - start));
    if (conn) (void)(*conn)->Close();
  }
  accept.join();
  return median(times);
}

// The median time of a plain TCP connect and its accept.
double plainDialLatency() {
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(l, 64);
  socklen_t len = sizeof addr;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<double> times;
  for (int i = 0; i < kDials; ++i) {
    const auto start = Clock::now();
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int s = ::accept(l, nullptr, nullptr);
    times.push_back(milliseconds(Clock::now() - start));
    ::close(s);
    ::close(c);
  }
  ::close(l);
  return median(times);
}

void report(const char* name, double ours, double reference, const char* unit) {
  std::printf("%-36s ours %10.3f %s   reference %10.3f %s\n", name, ours, unit, reference, unit);
}

// Waits (up to a second) until path MTU discovery lets a datagram payload of size
// through: a new QUIC path starts at 1,200 bytes of UDP payload, too small for 1,200
// bytes of message. An oversized datagram reports the limit and sends nothing.
Pair withDatagramRoom(Pair p, size_t size) {
  auto* client = dynamic_cast<DatagramConn*>(p.client.get());
  const auto until = Clock::now() + 1s;
  while (Clock::now() < until) {
    const Error err = client->WriteDatagram(Background(), Bytes(kMaxMessageSize));
    const auto* too_large = As<DatagramTooLargeError>(err);
    if (too_large == nullptr || too_large->MaxDatagramPayloadSize > size) break;
    std::this_thread::sleep_for(1ms);
  }
  return p;
}

struct Measurement {
  const char* name;  // of the RATIO line
  const char* title;
  const char* unit;
  std::function<double()> ours;
  std::function<double()> reference;
  bool lower_is_better;
};

}  // namespace
}  // namespace brisdal::transport

// Runs every measurement, or those whose name contains argv[1] (for profiling one).
int main(int argc, char** argv) {
  using namespace brisdal;
  using namespace brisdal::transport;
  const std::string only = argc > 1 ? argv[1] : "";
  tlsstream::Transport tls;
  quic::Transport quic;
  Node tls_node, quic_node;
  tls_node.listener =
      *tls.Listen(Background(), "127.0.0.1:0", tls_node.ca.ServerConfigFor(tls_node.leaf));
  quic_node.listener = *quic.Listen(
      Background(), "127.0.0.1:0", quic::ListenConfig{quic_node.ca.ServerConfigFor(quic_node.leaf)});
  Pair tls_pair = dialPair(tls, tls_node);
  // The one-byte HTTP/3 prefix, and for sessions the record around the packet.
  Pair quic_pair = withDatagramRoom(dialPair(quic, quic_node), kDatagram + 1);

  SessionPair tls_sessions(dialPair(tls, tls_node), false);
  SessionPair quic_sessions(
      withDatagramRoom(dialPair(quic, quic_node), session::DefaultConfig().MTU + 1), false);
  SessionPair quic_stream_sessions(dialPair(quic, quic_node), true);

  const auto tcp = [] { return plainThroughput(false); };
  const auto udp = [] { return plainThroughput(true); };
  const Measurement measurements[] = {
      {"tls_stream", "tls stream (16 kB)", "Gbit/s",
       [&] { return connThroughput(tls_pair, false, kStreamMessage); }, tcp, false},
      {"quic_stream", "quic stream (16 kB)", "Gbit/s",
       [&] { return connThroughput(quic_pair, false, kStreamMessage); }, tcp, false},
      {"quic_datagram", "quic datagrams (1200 B)", "Gbit/s",
       [&] { return connThroughput(quic_pair, true, kDatagram); }, udp, false},
      // Sessions against their own connection pair carrying messages of the same size:
      // what the session layer costs.
      {"session_tls", "session DATA over tls (1200 B)", "Gbit/s",
       [&] { return sessionThroughput(tls_sessions); },
       [&] { return connThroughput(tls_pair, false, kDatagram); }, false},
      {"session_quic_datagram", "session DATA in quic datagrams", "Gbit/s",
       [&] { return sessionThroughput(quic_sessions); },
       [&] { return connThroughput(quic_pair, true, kDatagram); }, false},
      {"session_quic_stream", "session DATA on the quic stream", "Gbit/s",
       [&] { return sessionThroughput(quic_stream_sessions); },
       [&] { return connThroughput(quic_pair, false, kDatagram); }, false},
      {"tls_dial", "tls dial (median)", "ms", [&] { return dialLatency(tls, tls_node); },
       plainDialLatency, true},
      {"quic_dial", "quic dial to CONNECT 2xx (median)", "ms",
       [&] { return dialLatency(quic, quic_node); }, plainDialLatency, true},
  };
  std::vector<std::pair<std::string, double>> ratios;
  for (const Measurement& m : measurements) {
    if (std::string(m.name).find(only) == std::string::npos) continue;
    const double ours = m.lower_is_better ? least(m.ours) : best(m.ours);
    const double reference = m.lower_is_better ? least(m.reference) : best(m.reference);
    report(m.title, ours, reference, m.unit);
    const double ratio = m.lower_is_better ? reference / ours : ours / reference;
    ratios.emplace_back(m.name, ratio);
  }
  for (const auto& [name, ratio] : ratios) std::printf("RATIO %s %.3f\n", name.c_str(), ratio);
  (void)tls_pair.client->Close();
  (void)quic_pair.client->Close();
  (void)tls_node.listener->Close();
  (void)quic_node.listener->Close();
  return 0;
}
