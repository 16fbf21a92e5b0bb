// The tun suite: 1,400-byte packets per second through LinuxTunDevice, write path and
// read path, against the same packets through a plain /dev/net/tun descriptor (a second
// interface opened the same way, read and written with bare read(2)/write(2), no
// lock). The ratios say how much of the raw device speed the device keeps with its
// locks, its wake-up descriptor and its handling of Close.
//
// Write path: each packet is a UDP datagram to a local socket that is never read, so the
// kernel delivers it and drops it at the full socket, the same for both. Read path: a
// local UDP socket sends datagrams that the route carries into the interface, 32 at a
// time, and the 32 are read back.
//
// Flows written in batches of 32 (a pump's batch, then Flush): 1,400-byte UDP/IPv4
// datagrams of one flow to a local socket that is never read, and 1,400-byte TCP/IPv6
// segments of one stream forwarded to a blackhole route. Ours joins each batch into one
// super-packet; the reference writes every packet, as the device did before it joined
// them (and still does where the kernel takes no UDP super-packet). Then four TCP/IPv6
// streams at once, their segments interleaved one by one (32 of each, then Flush), as
// a node's device sees four streams of one client. Besides the ratio it prints the
// writes the kernel took per 1,000 packets (the interface's counter).
//
// Everything runs in a network namespace of the process's own (root needed), so that
// nothing on the host is touched. Timing alternates ours and the reference in short
// blocks and takes the median ratio (core/paired_ratio.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/run.h"
#include "core/paired_ratio.h"
#include "tun/linux/linux_tun_device.h"
#include "tun/linux/packet_headers.h"
#include "tun/testing/packets.h"

namespace brisdal::tun {
namespace {

constexpr size_t kPacketSize = 1400;
constexpr int kReadBatch = 32;  // below the kernel's queue: nothing is dropped
constexpr int kFlowBatch = 32;

bool run(const std::vector<std::string>& args) {
  Result<std::string> out = brisdal::Run(Context(), "ip", args);
  if (!out) std::fprintf(stderr, "%s\n", out.error().Text().c_str());
  return static_cast<bool>(out);
}

bool writeSetting(const char* path, const char* value) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, value, std::strlen(value)) > 0;
  ::close(fd);
  return ok;
}

sockaddr_in sockaddrOf(const char* ip, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &sa.sin_addr);
  return sa;
}

// A UDP socket bound to ip:port.
int boundSocket(const char* ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in sa = sockaddrOf(ip, port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return -1;
  return fd;
}

// The reference: a tun interface on a plain blocking descriptor.
int openRawTun(const char* name) {
  const int fd = ::open(kTunDevicePath, O_RDWR | O_CLOEXEC);
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  if (fd < 0 || ::ioctl(fd, TUNSETIFF, &ifr) != 0) return -1;
  return run({"link", "set", name, "up"}) ? fd : -1;
}

// Sends a batch of datagrams towards dst (routed into one of the interfaces).
void sendBatch(int sock, const sockaddr_in& dst, const std::string& payload) {
  for (int i = 0; i < kReadBatch; ++i) {
    (void)::sendto(sock, payload.data(), payload.size(), 0,
                   reinterpret_cast<const sockaddr*>(&dst), sizeof dst);
  }
}

// A flow's batch of packets: consecutive UDP datagrams (don't-fragment, identification 0
// as an unconnected socket sends them) or TCP segments, checksums right.
std::vector<Bytes> udpFlow(const char* from, const char* to) {
  std::vector<Bytes> batch;
  for (int i = 0; i < kFlowBatch; ++i) {
    Bytes p = testutil::UDPv4(*IPAddr::Parse(from), 7000, *IPAddr::Parse(to), 5000,
                              std::string(kPacketSize - 28, static_cast<char>('a' + i)));
    SetTransportChecksum(p, *ParseHeaders(p));
    batch.push_back(std::move(p));
  }
  return batch;
}

std::vector<Bytes> tcp6Flow(const char* from, const char* to, uint16_t port = 40000) {
  std::vector<Bytes> batch;
  constexpr size_t kPayload = kPacketSize - 60;
  for (int i = 0; i < kFlowBatch; ++i) {
    Bytes p(kPacketSize, static_cast<uint8_t>(i));
    std::memset(p.data(), 0, 60);
    p[0] = 0x60;
    testutil::PutU16(p, 4, static_cast<uint16_t>(kPacketSize - 40));
    p[6] = kProtocolTCP;
    p[7] = 64;
    ::inet_pton(AF_INET6, from, &p[8]);
    ::inet_pton(AF_INET6, to, &p[24]);
    uint8_t* tcp = &p[40];
    tcp[0] = static_cast<uint8_t>(port >> 8);
    tcp[1] = static_cast<uint8_t>(port);
    tcp[3] = 80;
    const uint32_t seq = 1000 + static_cast<uint32_t>(i * kPayload);
    for (int b = 0; b < 4; ++b) tcp[4 + b] = static_cast<uint8_t>(seq >> (24 - 8 * b));
    tcp[12] = 5 << 4;
    tcp[13] = 0x10;  // ACK
    tcp[14] = 0xff;  // window
    SetTransportChecksum(p, *ParseHeaders(p));
    batch.push_back(std::move(p));
  }
  return batch;
}

// Streams of tcp6Flow from ports 40000 on, their segments interleaved one by one.
std::vector<Bytes> interleavedTCP6Flows(const char* from, const char* to, int streams) {
  std::vector<std::vector<Bytes>> flows;
  for (int i = 0; i < streams; ++i) {
    flows.push_back(tcp6Flow(from, to, static_cast<uint16_t>(40000 + i)));
  }
  std::vector<Bytes> batch;
  for (int i = 0; i < kFlowBatch; ++i) {
    for (std::vector<Bytes>& flow : flows) batch.push_back(std::move(flow[i]));
  }
  return batch;
}

// The packets the kernel took from the interface (each write counts once).
uint64_t packetsWritten(const char* name) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  uint64_t n = 0;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_data != nullptr && std::strcmp(name, a->ifa_name) == 0) {
      n = static_cast<const rtnl_link_stats*>(a->ifa_data)->rx_packets;
    }
  }
  ::freeifaddrs(list);
  return n;
}

// Packets per second of op, which moves `per_op` packets, over about a second.
template <class Op>
double packetsPerSecond(Op&& op, int per_op) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int64_t packets = 0;
  while (Clock::now() - start < std::chrono::seconds(1)) {
    for (int i = 0; i < 64; ++i) op();
    packets += 64 * per_op;
  }
  return static_cast<double>(packets) /
         std::chrono::duration<double>(Clock::now() - start).count();
}

// One flow through ours (batches joined) and through the reference (packet by packet).
void flowBenchmark(const char* name, LinuxTunDevice& device, int raw,
                   const std::vector<Bytes>& ours, const std::vector<Bytes>& ref) {
  auto write_ours = [&] {
    for (const Bytes& p : ours) (void)device.Write(p);
    (void)device.Flush();
  };
  auto write_ref = [&] {
    for (const Bytes& p : ref) (void)!::write(raw, p.data(), p.size());
  };
  const int batch = static_cast<int>(ours.size());
  auto writes_per_1000 = [batch](auto&& op, const char* interface) {
    constexpr int kBatches = 100;
    const uint64_t before = packetsWritten(interface);
    for (int i = 0; i < kBatches; ++i) op();
    return 1000.0 * static_cast<double>(packetsWritten(interface) - before) / (kBatches * batch);
  };
  std::printf("write %s: ours %.0f packets/s, %.1f writes per 1,000; packet by packet %.0f/s, "
              "%.1f writes per 1,000\n",
              name, packetsPerSecond(write_ours, batch), writes_per_1000(write_ours, "ours0"),
              packetsPerSecond(write_ref, batch), writes_per_1000(write_ref, "ref0"));
  std::printf("RATIO tun_write_%s %.3f\n", name, bench::PairedRatio(write_ours, write_ref, 301, 8));
}

// The IPv6 side of the flows: addresses, forwarding, a blackhole beyond the interfaces.
bool prepareFlows() {
  return writeSetting("/proc/sys/net/ipv6/conf/ours0/disable_ipv6", "0") &&
         writeSetting("/proc/sys/net/ipv6/conf/ref0/disable_ipv6", "0") &&
         writeSetting("/proc/sys/net/ipv6/conf/all/forwarding", "1") &&
         run({"-6", "addr", "add", "fd00::2/64", "dev", "ours0", "nodad"}) &&
         run({"-6", "addr", "add", "fd02::2/64", "dev", "ref0", "nodad"}) &&
         run({"-6", "route", "add", "blackhole", "fd01::/64"});
}

bool flowBenchmarks(LinuxTunDevice& device, int raw) {
  if (!prepareFlows()) {
    std::fprintf(stderr, "tun: set-up of the flows failed\n");
    return false;
  }
  flowBenchmark("udp_flow", device, raw, udpFlow("10.77.0.9", "10.77.0.2"),
                udpFlow("10.78.0.9", "10.78.0.2"));
  flowBenchmark("tcp6_flow", device, raw, tcp6Flow("fd00::9", "fd01::5"),
                tcp6Flow("fd02::9", "fd01::6"));
  flowBenchmark("tcp6_4_flows", device, raw, interleavedTCP6Flows("fd00::9", "fd01::5", 4),
                interleavedTCP6Flows("fd02::9", "fd01::6", 4));
  return true;
}

// A UDP sender's batch of 32 datagrams in one send (UDP_SEGMENT, as QUIC stacks send):
// the kernel hands ours one super-packet, which Read cuts; the reference gets the
// datagrams one by one, cut by the kernel.
bool segmentedReadBenchmark(LinuxTunDevice& device, int raw) {
  const int source_ours = boundSocket("10.77.0.2", 6001);
  const int source_ref = boundSocket("10.78.0.2", 6001);
  const int segment = kPacketSize - 28;
  if (source_ours < 0 || source_ref < 0 ||
      ::setsockopt(source_ours, SOL_UDP, UDP_SEGMENT, &segment, sizeof segment) != 0 ||
      ::setsockopt(source_ref, SOL_UDP, UDP_SEGMENT, &segment, sizeof segment) != 0) {
    std::fprintf(stderr, "tun: UDP_SEGMENT sockets failed\n");
    return false;
  }
  const std::string batch(static_cast<size_t>(segment) * kReadBatch, 's');
  const sockaddr_in far_ours = sockaddrOf("10.77.0.9", 7000);
  const sockaddr_in far_ref = sockaddrOf("10.78.0.9", 7000);
  Bytes buffer(2048);
  auto read_ours = [&] {
    (void)::sendto(source_ours, batch.data(), batch.size(), 0,
                   reinterpret_cast<const sockaddr*>(&far_ours), sizeof far_ours);
    for (int i = 0; i < kReadBatch; ++i) (void)device.Read(buffer);
  };
  auto read_ref = [&] {
    (void)::sendto(source_ref, batch.data(), batch.size(), 0,
                   reinterpret_cast<const sockaddr*>(&far_ref), sizeof far_ref);
    for (int i = 0; i < kReadBatch; ++i) (void)!::read(raw, buffer.data(), buffer.size());
  };
  std::printf("read UDP_SEGMENT batches: ours %.0f packets/s, raw tun %.0f/s\n",
              packetsPerSecond(read_ours, kReadBatch), packetsPerSecond(read_ref, kReadBatch));
  std::printf("RATIO tun_read_udp_segmented %.3f\n", bench::PairedRatio(read_ours, read_ref, 301, 4));
  ::close(source_ours);
  ::close(source_ref);
  return true;
}

int benchmarkMain() {
  if (::unshare(CLONE_NEWNET) != 0) {
    std::printf("tun: skipped, a network namespace of its own needs root\n");
    return 0;
  }
  writeSetting("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");  // no stray packets
  Result<std::shared_ptr<LinuxTunDevice>> opened = LinuxTunDevice::Open(Context(), {"ours0", 1500});
  const int raw = openRawTun("ref0");
  if (!opened || raw < 0 || !run({"link", "set", "lo", "up"}) ||
      !run({"addr", "add", "10.77.0.2/24", "dev", "ours0"}) ||
      !run({"addr", "add", "10.78.0.2/24", "dev", "ref0"})) {
    std::fprintf(stderr, "tun: set-up failed%s\n",
                 opened ? "" : (": " + opened.error().Text()).c_str());
    return 1;
  }
  LinuxTunDevice& device = **opened;
  const int sink_ours = boundSocket("10.77.0.2", 5000);
  const int sink_ref = boundSocket("10.78.0.2", 5000);
  const int source_ours = boundSocket("10.77.0.2", 6000);
  const int source_ref = boundSocket("10.78.0.2", 6000);
  if (sink_ours < 0 || sink_ref < 0 || source_ours < 0 || source_ref < 0) {
    std::fprintf(stderr, "tun: sockets failed\n");
    return 1;
  }

  const std::string payload(kPacketSize - 28, 'b');
  const Bytes to_ours = testutil::UDPv4(IPAddr::V4(10, 77, 0, 9), 7000, IPAddr::V4(10, 77, 0, 2),
                                        5000, payload);
  const Bytes to_ref = testutil::UDPv4(IPAddr::V4(10, 78, 0, 9), 7000, IPAddr::V4(10, 78, 0, 2),
                                       5000, payload);
  auto write_ours = [&] { (void)device.Write(to_ours); };
  auto write_ref = [&] { (void)!::write(raw, to_ref.data(), to_ref.size()); };

  const sockaddr_in far_ours = sockaddrOf("10.77.0.9", 7000);
  const sockaddr_in far_ref = sockaddrOf("10.78.0.9", 7000);
  Bytes buffer(2048);
  auto read_ours = [&] {
    sendBatch(source_ours, far_ours, payload);
    for (int i = 0; i < kReadBatch; ++i) (void)device.Read(buffer);
  };
  auto read_ref = [&] {
    sendBatch(source_ref, far_ref, payload);
    for (int i = 0; i < kReadBatch; ++i) (void)!::read(raw, buffer.data(), buffer.size());
  };

  std::printf("write %zu-byte packets: ours %.0f/s, raw tun %.0f/s\n", kPacketSize,
              packetsPerSecond(write_ours, 1), packetsPerSecond(write_ref, 1));
  std::printf("read %zu-byte packets:  ours %.0f/s, raw tun %.0f/s\n", kPacketSize,
              packetsPerSecond(read_ours, kReadBatch), packetsPerSecond(read_ref, kReadBatch));
  const double write_ratio = bench::PairedRatio(write_ours, write_ref, 501, 64);
  const double read_ratio = bench::PairedRatio(read_ours, read_ref, 301, 4);
  std::printf("RATIO tun_write_1400 %.3f\n", write_ratio);
  std::printf("RATIO tun_read_1400 %.3f\n", read_ratio);
  const bool flows = flowBenchmarks(device, raw) && segmentedReadBenchmark(device, raw);
  (void)device.Close();
  ::close(raw);
  return flows ? 0 : 1;
}

}  // namespace
}  // namespace brisdal::tun

int main() { return brisdal::tun::benchmarkMain(); }
