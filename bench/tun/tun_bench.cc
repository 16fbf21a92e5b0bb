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
// Everything runs in a network namespace of the process's own (root needed), so that
// nothing on the host is touched. Timing alternates ours and the reference in short
// blocks and takes the median ratio (core/paired_ratio.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/context.h"
#include "base/run.h"
#include "core/paired_ratio.h"
#include "tun/linux/linux_tun_device.h"
#include "tun/testing/packets.h"

namespace brisdal::tun {
namespace {

constexpr size_t kPacketSize = 1400;
constexpr int kReadBatch = 32;  // below the kernel's queue: nothing is dropped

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
  (void)device.Close();
  ::close(raw);
  std::printf("RATIO tun_write_1400 %.3f\n", write_ratio);
  std::printf("RATIO tun_read_1400 %.3f\n", read_ratio);
  return 0;
}

}  // namespace
}  // namespace brisdal::tun

int main() { return brisdal::tun::benchmarkMain(); }
