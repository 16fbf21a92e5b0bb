// The transport suite: bulk stream throughput (16 kB messages) and datagram throughput
// (1,200-byte datagrams) of a connection pair on loopback, and dial latency, for TLS
// over TCP and QUIC with HTTP/3 CONNECT. References measured in the same run: plain
// TCP for the streams, plain UDP for the datagrams, a plain TCP connect for the dials.
// Wall-clock rates (the work is spread over I/O threads), best of three rounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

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

// Gbit/s of what the receiver got while the sender sent for kRound.
double pump(const std::function<bool()>& send, const std::function<size_t()>& receive) {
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
  send();  // wakes a reader still waiting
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

double connThroughput(Pair& p, bool datagrams) {
  const Bytes message(datagrams ? kDatagram : kStreamMessage, 0x42);
  auto* client = dynamic_cast<DatagramConn*>(p.client.get());
  auto* server = dynamic_cast<DatagramConn*>(p.server.get());
  return pump(
      [&] {
        return datagrams ? !client->WriteDatagram(Background(), message)
                         : !p.client->Write(Background(), message);
      },
      [&]() -> size_t {
        auto [ctx, cancel] = WithTimeout(Background(), 200ms);
        auto got = datagrams ? server->ReadDatagram(ctx) : p.server->Read(ctx);
        cancel();
        return got ? got->size() : 0;
      });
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
      });
  ::close(tx);
  if (rx != l) ::close(rx);
  ::close(l);
  return gbits;
}

// Dials per second.
double dialRate(Transport& t, Node& node) {
  std::thread accept([&] {
    for (int i = 0; i < kDials; ++i) {
      auto conn = node.listener->Accept(Background());
      if (conn) (void)(*conn)->Close();
    }
  });
  const auto start = Clock::now();
  for (int i = 0; i < kDials; ++i) {
    auto conn = t.Dial(Background(), node.Config());
    if (conn) (void)(*conn)->Close();
  }
  const double rate = kDials / seconds(Clock::now() - start);
  accept.join();
  return rate;
}

double plainDialRate() {
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(l, 64);
  socklen_t len = sizeof addr;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto start = Clock::now();
  for (int i = 0; i < kDials; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int s = ::accept(l, nullptr, nullptr);
    ::close(s);
    ::close(c);
  }
  const double rate = kDials / seconds(Clock::now() - start);
  ::close(l);
  return rate;
}

void report(const char* name, double ours, double reference, const char* unit) {
  std::printf("%-28s ours %10.3f %s   reference %10.3f %s\n", name, ours, unit, reference, unit);
}

}  // namespace
}  // namespace brisdal::transport

int main() {
  using namespace brisdal;
  using namespace brisdal::transport;
  tlsstream::Transport tls;
  quic::Transport quic;
  Node tls_node, quic_node;
  tls_node.listener =
      *tls.Listen(Background(), "127.0.0.1:0", tls_node.ca.ServerConfigFor(tls_node.leaf));
  quic_node.listener = *quic.Listen(
      Background(), "127.0.0.1:0", quic::ListenConfig{quic_node.ca.ServerConfigFor(quic_node.leaf)});

  const double tcp = best([] { return plainThroughput(false); });
  const double udp = best([] { return plainThroughput(true); });
  Pair tls_pair = dialPair(tls, tls_node);
  Pair quic_pair = dialPair(quic, quic_node);
  const double tls_stream = best([&] { return connThroughput(tls_pair, false); });
  const double quic_stream = best([&] { return connThroughput(quic_pair, false); });
  const double quic_dgram = best([&] { return connThroughput(quic_pair, true); });
  const double plain_dial = best(plainDialRate);
  const double tls_dial = best([&] { return dialRate(tls, tls_node); });
  const double quic_dial = best([&] { return dialRate(quic, quic_node); });

  report("tls stream (16 kB)", tls_stream, tcp, "Gbit/s");
  report("quic stream (16 kB)", quic_stream, tcp, "Gbit/s");
  report("quic datagrams (1200 B)", quic_dgram, udp, "Gbit/s");
  report("tls dial", 1000 / tls_dial, 1000 / plain_dial, "ms");
  report("quic dial (to CONNECT 2xx)", 1000 / quic_dial, 1000 / plain_dial, "ms");
  std::printf("RATIO tls_stream %.3f\n", tls_stream / tcp);
  std::printf("RATIO quic_stream %.3f\n", quic_stream / tcp);
  std::printf("RATIO quic_datagram %.3f\n", quic_dgram / udp);
  std::printf("RATIO tls_dial %.3f\n", tls_dial / plain_dial);
  std::printf("RATIO quic_dial %.3f\n", quic_dial / plain_dial);
  (void)tls_pair.client->Close();
  (void)quic_pair.client->Close();
  (void)tls_node.listener->Close();
  (void)quic_node.listener->Close();
  return 0;
}
