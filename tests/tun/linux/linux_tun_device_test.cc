// LinuxTunDevice against the kernel, each test in a network namespace of its own.
#include "tun/linux/linux_tun_device.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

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

}  // namespace
}  // namespace brisdal::tun
