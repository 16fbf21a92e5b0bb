// LinuxTunDevice against the kernel, each test in a network namespace of its own.
#include "tun/linux/linux_tun_device.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tun/testing/netns.h"
#include "tun/testing/packets.h"

namespace brisdal::tun {
namespace {

using testutil::InNewNetns;
using testutil::MustRun;

const IPAddr kTunAddr = IPAddr::V4(10, 77, 0, 2);
const IPAddr kPeerAddr = IPAddr::V4(10, 77, 0, 9);
constexpr auto kPatience = std::chrono::seconds(10);

std::shared_ptr<LinuxTunDevice> openTun(const Config& config) {
  Result<std::shared_ptr<LinuxTunDevice>> device = LinuxTunDevice::Open(Context(), config);
  EXPECT_TRUE(device) << device.error().Text();
  return device.value_or(nullptr);
}

// A device named "tun0" with 10.77.0.2/24.
std::shared_ptr<LinuxTunDevice> openAddressedTun() {
  testutil::PrepareNetns();
  std::shared_ptr<LinuxTunDevice> device = openTun({"tun0", 1400});
  if (device) MustRun("ip", {"addr", "add", "10.77.0.2/24", "dev", "tun0"});
  return device;
}

class UdpSocket {
 public:
  explicit UdpSocket(IPAddr bind_to, uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in sa = sockaddrOf(bind_to, port);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << errno;
  }
  ~UdpSocket() { ::close(fd_); }

  void SendTo(IPAddr dst, uint16_t port, const std::string& data) {
    sockaddr_in sa = sockaddrOf(dst, port);
    EXPECT_EQ(::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
              static_cast<ssize_t>(data.size()))
        << errno;
  }

  // The next datagram, or nullopt after kPatience.
  std::optional<std::string> Receive() {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, std::chrono::milliseconds(kPatience).count()) != 1) return std::nullopt;
    char buf[2048];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  static sockaddr_in sockaddrOf(IPAddr addr, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr.V4Bits());
    return sa;
  }
  int fd_;
};

// Read on another thread, given up (by closing the device) after kPatience.
Result<Bytes> readWithin(LinuxTunDevice& device, size_t buffer_size) {
  auto pending = std::async(std::launch::async, [&]() -> Result<Bytes> {
    Bytes buf(buffer_size);
    Result<size_t> n = device.Read(buf);
    if (!n) return Fail(n.error());
    buf.resize(*n);
    return buf;
  });
  if (pending.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "no packet within the patience";
    (void)device.Close();
  }
  return pending.get();
}

// Waits, within the patience, for cond.
template <class F>
bool eventually(F cond) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct OpenCase {
  Config config;
  std::string name;
  int mtu;
};

TEST(LinuxTunDeviceTest, OpenNamesTheInterfaceAndDefaultsTheMTU) {
  const OpenCase cases[] = {
      {{"", 0}, "Brisdal", 1420},
      {{"tunx", -1}, "tunx", 1420},
      {{"tunx", 1300}, "tunx", 1300},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.config.MTU));
    InNewNetns([&] {
      std::shared_ptr<LinuxTunDevice> device = openTun(c.config);
      ASSERT_TRUE(device);
      EXPECT_EQ(device->Name(), c.name);
      EXPECT_EQ(device->MTU(), c.mtu);
      EXPECT_EQ(device->LUID(), ::if_nametoindex(c.name.c_str()));
      const std::string link = MustRun("ip", {"-o", "link", "show", c.name});
      EXPECT_NE(link.find(",UP"), std::string::npos) << link;
      EXPECT_FALSE(device->Close());
    });
  }
}

TEST(LinuxTunDeviceTest, CloseIsIdempotentAndRemovesTheInterface) {
  InNewNetns([] {
    std::shared_ptr<LinuxTunDevice> device = openTun({"tun0", 0});
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->Close());
    EXPECT_FALSE(device->Close());
    EXPECT_EQ(::if_nametoindex("tun0"), 0u);
    const Bytes packet = testutil::UDPv4(kPeerAddr, 1, kTunAddr, 2, "x");
    Result<size_t> wrote = device->Write(packet);
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), kClosedPipe);
    // What the kernel sent before the close (IPv6 router solicitations, say) stays
    // readable; then the end.
    Bytes buf(2000);
    Result<size_t> read = device->Read(buf);
    for (size_t queued = 0; read && queued < kKernelQueueLength; queued++) read = device->Read(buf);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kEOF);
  });
}

TEST(LinuxTunDeviceTest, CloseWakesABlockedRead) {
  InNewNetns([] {
    testutil::PrepareNetns();
    std::shared_ptr<LinuxTunDevice> device = openTun({"tun0", 0});
    ASSERT_TRUE(device);
    auto reading = std::async(std::launch::async, [&] {
      Bytes buf(100);
      return device->Read(buf);
    });
    // The Read is blocked (nothing is routed to the device); Close must end it.
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(device->Close());
    ASSERT_EQ(reading.wait_for(kPatience), std::future_status::ready);
    Result<size_t> read = reading.get();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kEOF);
  });
}

TEST(LinuxTunDeviceTest, WrittenPacketsReachTheKernel) {
  InNewNetns([] {
    std::shared_ptr<LinuxTunDevice> device = openAddressedTun();
    ASSERT_TRUE(device);
    UdpSocket socket(kTunAddr, 5000);
    const Bytes packet = testutil::UDPv4(kPeerAddr, 6000, kTunAddr, 5000, "into the host");
    Result<size_t> wrote = device->Write(packet);
    ASSERT_TRUE(wrote) << wrote.error().Text();
    EXPECT_EQ(*wrote, packet.size());
    EXPECT_EQ(socket.Receive(), "into the host");
  });
}

TEST(LinuxTunDeviceTest, PacketsRoutedToTheInterfaceAreReadBack) {
  InNewNetns([] {
    std::shared_ptr<LinuxTunDevice> device = openAddressedTun();
    ASSERT_TRUE(device);
    UdpSocket socket(kTunAddr, 5000);
    socket.SendTo(kPeerAddr, 7000, "out of the host");
    Result<Bytes> packet = readWithin(*device, 2048);
    ASSERT_TRUE(packet) << packet.error().Text();
    std::optional<testutil::UDPDatagram> udp = testutil::ParseUDPv4(*packet);
    ASSERT_TRUE(udp);
    EXPECT_EQ(udp->src, kTunAddr);
    EXPECT_EQ(udp->dst, kPeerAddr);
    EXPECT_EQ(udp->dport, 7000);
    EXPECT_EQ(udp->data, "out of the host");
  });
}

TEST(LinuxTunDeviceTest, ALongPacketIsReadAcrossCalls) {
  InNewNetns([] {
    std::shared_ptr<LinuxTunDevice> device = openAddressedTun();
    ASSERT_TRUE(device);
    UdpSocket socket(kTunAddr, 5000);
    socket.SendTo(kPeerAddr, 7000, std::string(1500 - 28, 'z'));  // a 1,500-byte packet
    Result<Bytes> first = readWithin(*device, 1000);
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(first->size(), 1000u);
    // The rest is there already: this Read does not wait.
    Bytes rest(1000);
    Result<size_t> n = device->Read(rest);
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(*n, 500u);
    EXPECT_EQ(rest[*n - 1], 'z');
  });
}

// A reader taking everything queued in one pass: ReadReady never waits, and leaves a
// packet that does not fit its buffer for the next Read.
TEST(LinuxTunDeviceTest, ReadReadyTakesWhatIsQueuedWithoutWaiting) {
  InNewNetns([] {
    std::shared_ptr<LinuxTunDevice> device = openAddressedTun();
    ASSERT_TRUE(device);
    Bytes buf(2048);
    Result<size_t> none = device->ReadReady(buf);
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_EQ(*none, 0u);
    UdpSocket socket(kTunAddr, 5000);
    for (const char* data : {"one", "two", "a longer third"}) socket.SendTo(kPeerAddr, 7000, data);
    Result<Bytes> first = readWithin(*device, 2048);
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(testutil::ParseUDPv4(*first)->data, "one");
    Result<size_t> second = device->ReadReady(buf);
    ASSERT_TRUE(second && *second > 0);
    EXPECT_EQ(testutil::ParseUDPv4(ByteView(buf.data(), *second))->data, "two");
    Bytes small(30);  // the third is 42 bytes
    Result<size_t> too_small = device->ReadReady(small);
    ASSERT_TRUE(too_small);
    EXPECT_EQ(*too_small, 0u);
    Result<Bytes> third = readWithin(*device, 2048);
    ASSERT_TRUE(third) << third.error().Text();
    EXPECT_EQ(testutil::ParseUDPv4(*third)->data, "a longer third");
    Result<size_t> drained = device->ReadReady(buf);
    ASSERT_TRUE(drained);
    EXPECT_EQ(*drained, 0u);
  });
}

TEST(LinuxTunDeviceTest, PacketsBeyondTheQueueAreDroppedAndTheQueueOutlivesClose) {
  InNewNetns([] {
    std::shared_ptr<LinuxTunDevice> device = openAddressedTun();
    ASSERT_TRUE(device);
    constexpr int kQueue = static_cast<int>(kKernelQueueLength);
    constexpr int kSent = kQueue + 36;
    UdpSocket socket(kTunAddr, 5000);
    for (int i = 0; i < kSent; ++i) socket.SendTo(kPeerAddr, 7000, "p" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return device->DroppedPackets() >= kSent - kQueue; }))
        << device->DroppedPackets();
    EXPECT_EQ(device->DroppedPackets(), uint64_t{kSent - kQueue});
    // Half the queue is read before Close, the rest after it: Close keeps what was
    // received.
    for (int i = 0; i < kQueue; ++i) {
      if (i == kQueue / 2) {
        EXPECT_FALSE(device->Close());
      }
      Result<Bytes> packet = readWithin(*device, 2048);
      ASSERT_TRUE(packet) << i << ": " << packet.error().Text();
      EXPECT_EQ(testutil::ParseUDPv4(*packet)->data, "p" + std::to_string(i));
    }
    Bytes buf(100);
    Result<size_t> after = device->Read(buf);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), kEOF);
  });
}

// What the packet pumps do when a packet does not fit the tunnel: tell the host's own
// stack, which then sends smaller packets to that destination.
TEST(LinuxTunDeviceTest, FragmentationNeededLowersThePathMTU) {
  InNewNetns([] {
    std::shared_ptr<LinuxTunDevice> device = openAddressedTun();
    ASSERT_TRUE(device);
    const IPAddr far = IPAddr::V4(198, 51, 100, 7);
    MustRun("ip", {"route", "add", "198.51.100.0/24", "dev", "tun0"});
    UdpSocket socket(kTunAddr, 5000);
    socket.SendTo(far, 7000, std::string(1400 - 28, 'm'));
    Result<Bytes> sent = readWithin(*device, 2048);
    ASSERT_TRUE(sent) << sent.error().Text();
    ASSERT_EQ(sent->size(), 1400u);
    EXPECT_EQ(MustRun("ip", {"route", "get", "198.51.100.7"}).find("mtu"), std::string::npos);

    const Bytes icmp = testutil::ICMPFragNeeded(IPAddr::V4(198, 51, 100, 1), *sent, 1200);
    ASSERT_TRUE(device->Write(icmp));
    ASSERT_TRUE(eventually([] {
      Result<std::string> route = brisdal::Run(Context(), "ip", {"route", "get", "198.51.100.7"});
      return route && route->find("mtu 1200") != std::string::npos;
    })) << MustRun("ip", {"route", "get", "198.51.100.7"});
  });
}

// The offloads against the kernel. A reflector reads what the host sends into the
// device and writes it back to the host: a packet from the host's address to kFarA
// returns as from kFarB, and one to kFarB as from kFarA, so that a socket talking to
// kFarA is answered by the host itself, every packet crossing the device twice. The two
// far addresses have the same one's-complement sum, so the swap leaves every checksum
// right. The host's TCP and UDP hand the device super-packets (TSO, and USO for a socket
// that sends with UDP_SEGMENT), which Read cuts; Write joins what the reflector writes
// in a row, and a flusher flushes every millisecond.
struct Family {
  const char* name;
  int af;
  const char* local;
  const char* far_a;
  const char* far_b;
};
const Family kIPv4{"IPv4", AF_INET, "10.77.0.2", "10.77.0.9", "10.78.0.8"};
const Family kIPv6{"IPv6", AF_INET6, "fd00::2", "fd00::1:2", "fd00::2:1"};

Bytes addressBytes(const Family& f, const char* text) {
  Bytes b(f.af == AF_INET ? 4 : 16);
  EXPECT_EQ(::inet_pton(f.af, text, b.data()), 1) << text;
  return b;
}

sockaddr_storage socketAddress(const Family& f, const char* text, uint16_t port) {
  sockaddr_storage ss{};
  if (f.af == AF_INET) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    ::inet_pton(AF_INET, text, &sa->sin_addr);
  } else {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    ::inet_pton(AF_INET6, text, &sa->sin6_addr);
  }
  return ss;
}

int boundSocket(const Family& f, int type, uint16_t port) {
  const int fd = ::socket(f.af, type | SOCK_CLOEXEC, 0);
  const sockaddr_storage ss = socketAddress(f, f.local, port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&ss), sizeof ss), 0) << errno;
  const int buffer = 8 << 20;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  return fd;
}

bool connectTo(int fd, const Family& f, const char* text, uint16_t port) {
  const sockaddr_storage ss = socketAddress(f, text, port);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&ss), sizeof ss) == 0;
}

// The interface's packet counters: tx what the kernel handed us (a super-packet counts
// once), rx what we wrote (a joined packet counts once).
rtnl_link_stats linkStats(const std::string& name) {
  rtnl_link_stats stats{};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return stats;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_data != nullptr && name == a->ifa_name) {
      stats = *static_cast<const rtnl_link_stats*>(a->ifa_data);
    }
  }
  ::freeifaddrs(list);
  return stats;
}

bool kernelAtLeast(int major, int minor) {
  utsname u{};
  int have_major = 0, have_minor = 0;
  return ::uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &have_major, &have_minor) == 2 &&
         (have_major > major || (have_major == major && have_minor >= minor));
}

class Reflector {
 public:
  Reflector(LinuxTunDevice& device, const Family& f)
      : device_(device),
        local_(addressBytes(f, f.local)),
        far_a_(addressBytes(f, f.far_a)),
        far_b_(addressBytes(f, f.far_b)),
        ipv6_(f.af == AF_INET6),
        reader_([this] { reflect(); }),
        flusher_([this] {
          while (!device_.Flush()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }) {}
  // Closes the device, which ends both threads.
  ~Reflector() {
    (void)device_.Close();
    reader_.join();
    flusher_.join();
  }
  uint64_t Packets() const { return packets_.load(); }

 private:
  void reflect() {
    Bytes buffer(65536);
    for (;;) {
      Result<size_t> n = device_.Read(buffer);
      if (!n) return;
      const std::span<uint8_t> packet(buffer.data(), *n);
      if (!swap(packet)) continue;  // router solicitations and the like
      packets_.fetch_add(1);
      EXPECT_TRUE(device_.Write(packet) || device_.Flush() == kClosedPipe);
    }
  }

  bool swap(std::span<uint8_t> p) {
    const size_t len = local_.size(), src = ipv6_ ? 8 : 12, dst = src + len;
    if (p.size() < dst + len || (p[0] >> 4) != (ipv6_ ? 6 : 4)) return false;
    if (!std::equal(local_.begin(), local_.end(), p.begin() + src)) return false;
    const bool to_a = std::equal(far_a_.begin(), far_a_.end(), p.begin() + dst);
    const bool to_b = std::equal(far_b_.begin(), far_b_.end(), p.begin() + dst);
    if (!to_a && !to_b) return false;
    std::copy(local_.begin(), local_.end(), p.begin() + dst);
    const Bytes& from = to_a ? far_b_ : far_a_;
    std::copy(from.begin(), from.end(), p.begin() + src);
    return true;
  }

  LinuxTunDevice& device_;
  const Bytes local_, far_a_, far_b_;
  const bool ipv6_;
  std::atomic<uint64_t> packets_{0};
  std::thread reader_, flusher_;
};

// A device "tun0" with the family's local address, both far addresses routed into it.
std::shared_ptr<LinuxTunDevice> openReflectingTun(const Family& f) {
  std::shared_ptr<LinuxTunDevice> device = openAddressedTun();
  if (!device) return nullptr;
  MustRun("ip", {"route", "add", "10.78.0.0/24", "dev", "tun0"});
  if (f.af == AF_INET6) {
    testutil::WriteSysctl("/proc/sys/net/ipv6/conf/tun0/disable_ipv6", "0");
    MustRun("ip", {"-6", "addr", "add", "fd00::2/64", "dev", "tun0", "nodad"});
  }
  return device;
}

// Waits up to the patience for fd to be readable.
bool readable(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, std::chrono::milliseconds(kPatience).count()) == 1;
}

// Bursts of datagrams sent with UDP_SEGMENT (the last of each shorter) and one sent
// alone after each: every datagram must arrive once, whole and in order.
TEST(LinuxTunDeviceTest, AUDPFlowCrossesTheOffloadsWhole) {
  for (const Family& f : {kIPv4, kIPv6}) {
    SCOPED_TRACE(f.name);
    InNewNetns([&] {
      std::shared_ptr<LinuxTunDevice> device = openReflectingTun(f);
      ASSERT_TRUE(device);
      const int receiver = boundSocket(f, SOCK_DGRAM, 6000);
      const int sender = boundSocket(f, SOCK_DGRAM, 5000);
      ASSERT_TRUE(connectTo(sender, f, f.far_a, 6000)) << errno;
      constexpr int kSegment = 1200, kBurst = 16, kRounds = 100;
      ASSERT_EQ(::setsockopt(sender, SOL_UDP, UDP_SEGMENT, &kSegment, sizeof kSegment), 0);
      const rtnl_link_stats before = linkStats("tun0");
      auto datagram = [](uint32_t seq, size_t size) {
        Bytes d(size, static_cast<uint8_t>(seq * 7));
        std::memcpy(d.data(), &seq, sizeof seq);
        return d;
      };
      uint32_t sent = 0, received = 0;
      {
        Reflector reflector(*device, f);
        for (int round = 0; round < kRounds; ++round) {
          Bytes burst;
          for (int i = 0; i <= kBurst; ++i) {
            const Bytes d = datagram(sent++, i < kBurst ? kSegment : 700);
            burst.insert(burst.end(), d.begin(), d.end());
          }
          ASSERT_EQ(::send(sender, burst.data(), burst.size(), 0), ssize_t(burst.size())) << errno;
          const Bytes alone = datagram(sent++, 300);
          ASSERT_EQ(::send(sender, alone.data(), alone.size(), 0), ssize_t(alone.size()));
          while (received < sent) {
            ASSERT_TRUE(readable(receiver)) << "datagram " << received << " lost";
            Bytes got(2048);
            const ssize_t n = ::recv(receiver, got.data(), got.size(), 0);
            ASSERT_GT(n, 0);
            got.resize(static_cast<size_t>(n));
            const size_t want = received % (kBurst + 2) == kBurst + 1 ? 300
                                : received % (kBurst + 2) == kBurst   ? 700
                                                                      : kSegment;
            ASSERT_EQ(got, datagram(received, want)) << "datagram " << received;
            ++received;
          }
        }
        const rtnl_link_stats after = linkStats("tun0");
        // Fewer records than datagrams each way: the kernel handed super-packets over
        // and took joined ones (both need Linux 6.2's UDP offloads).
        if (kernelAtLeast(6, 2)) {
          EXPECT_LT(after.tx_packets - before.tx_packets, reflector.Packets() / 4);
          EXPECT_LT(after.rx_packets - before.rx_packets, reflector.Packets() / 2);
        }
      }
      ::close(sender);
      ::close(receiver);
    });
  }
}

constexpr uint64_t kWords = 1 << 19;  // 4 MiB a stream

// Sends kWords counting 64-bit words on fd, then ends the stream.
bool sendWords(int fd) {
  std::vector<uint64_t> words(4096);
  for (uint64_t next = 0; next < kWords;) {
    for (uint64_t& w : words) w = next++;
    const auto* data = reinterpret_cast<const uint8_t*>(words.data());
    for (size_t off = 0, len = words.size() * 8; off < len;) {
      const ssize_t n = ::send(fd, data + off, len - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
  }
  return ::shutdown(fd, SHUT_WR) == 0;
}

// Reads fd to its end: "" when it carried sendWords' words whole and in order, else
// what went wrong.
std::string receiveWords(int fd) {
  uint64_t at = 0;  // bytes received
  uint8_t word[8];
  for (;;) {
    if (!readable(fd)) return "stalled at byte " + std::to_string(at);
    uint8_t buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) return "recv: errno " + std::to_string(errno);
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i, ++at) {
      word[at % 8] = buf[i];
      if (at % 8 != 7) continue;
      uint64_t got;
      std::memcpy(&got, word, 8);
      if (got != at / 8) return "wrong word at byte " + std::to_string(at - 7);
    }
  }
  return at == kWords * 8 ? "" : "ended at byte " + std::to_string(at);
}

// TCP streams of counting 64-bit words, one or several at once (their segments and
// acknowledgements interleaved in the device both ways): every byte must arrive once
// and in order, and both ways the kernel hands over and takes fewer records than
// packets.
TEST(LinuxTunDeviceTest, TCPStreamsCrossTheOffloadsWhole) {
  struct Case {
    const Family& family;
    int streams;
  };
  for (const Case& c : {Case{kIPv6, 1}, Case{kIPv4, 1}, Case{kIPv4, 4}, Case{kIPv6, 4}}) {
    const Family& f = c.family;
    SCOPED_TRACE(std::string(f.name) + ", streams: " + std::to_string(c.streams));
    InNewNetns([&] {
      std::shared_ptr<LinuxTunDevice> device = openReflectingTun(f);
      ASSERT_TRUE(device);
      const int listener = boundSocket(f, SOCK_STREAM, 7000);
      ASSERT_EQ(::listen(listener, c.streams), 0);
      const rtnl_link_stats before = linkStats("tun0");
      Reflector reflector(*device, f);
      std::vector<int> clients, servers;
      for (int i = 0; i < c.streams; ++i) {
        clients.push_back(::socket(f.af, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(connectTo(clients.back(), f, f.far_a, 7000)) << errno;
        ASSERT_TRUE(readable(listener));
        servers.push_back(::accept(listener, nullptr, nullptr));
        ASSERT_GE(servers.back(), 0);
      }
      std::vector<std::future<bool>> writing;
      std::vector<std::future<std::string>> reading;
      for (int i = 0; i < c.streams; ++i) {
        writing.push_back(std::async(std::launch::async, sendWords, clients[i]));
        reading.push_back(std::async(std::launch::async, receiveWords, servers[i]));
      }
      for (int i = 0; i < c.streams; ++i) {
        EXPECT_EQ(reading[i].get(), "") << "stream " << i;
        EXPECT_TRUE(writing[i].get()) << "stream " << i;
      }
      const rtnl_link_stats after = linkStats("tun0");
      EXPECT_LT(after.tx_packets - before.tx_packets, reflector.Packets() / 2);
      EXPECT_LT(after.rx_packets - before.rx_packets, reflector.Packets() / 2);
      for (int fd : clients) ::close(fd);
      for (int fd : servers) ::close(fd);
      ::close(listener);
    });
  }
}

}  // namespace
}  // namespace brisdal::tun
