#include "tun/linux/linux_tun_device.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/errno_text.h"
#include "base/errorf.h"
#include "base/owned_fd.h"
#include "base/process_log.h"
#include "tun/linux/offloads.h"

namespace brisdal::tun {
namespace {

// The largest IP packet, and the largest super-packet; the interface MTU may be raised
// by anyone after open.
constexpr size_t kMaxPacketSize = 65535;
constexpr size_t kMaxRecordSize = kVnetHeaderSize + kMaxPacketSize;
// Said once per process: every device opened after it meets the same kernel.
void logUDPOffloadRefused(int refusal) {
  static std::once_flag said;
  std::call_once(said, [refusal] {
    plog::Printf("tun: the kernel refuses UDP segmentation offload (%v; Linux 6.2 takes it): "
                 "UDP datagrams go through the interface one by one",
                 ErrnoText(refusal));
  });
}

// Sets the interface up with a receive queue of kKernelQueueLength packets and
// returns its index.
Result<uint32_t> bringUp(const std::string& name) {
  OwnedFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.Get() < 0) return Fail(Errorf("tun: set %s up: %v", name, ErrnoText(errno)));
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  ifr.ifr_qlen = static_cast<int>(kKernelQueueLength);
  if (::ioctl(sock.Get(), SIOCSIFTXQLEN, &ifr) != 0 ||
      ::ioctl(sock.Get(), SIOCGIFFLAGS, &ifr) != 0) {
    return Fail(Errorf("tun: set %s up: %v", name, ErrnoText(errno)));
  }
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  if (::ioctl(sock.Get(), SIOCSIFFLAGS, &ifr) != 0 || ::ioctl(sock.Get(), SIOCGIFINDEX, &ifr) != 0) {
    return Fail(Errorf("tun: set %s up: %v", name, ErrnoText(errno)));
  }
  return static_cast<uint32_t>(ifr.ifr_ifindex);
}

// The packets the kernel dropped on their way into the interface (its transmit side);
// 0 when it cannot be read.
uint64_t kernelDrops(const std::string& name) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  uint64_t drops = 0;
  // The link's entry is the one with statistics; a tun interface has no link-layer
  // address, so its ifa_addr is null.
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_data != nullptr && name == a->ifa_name) {
      drops = static_cast<const rtnl_link_stats*>(a->ifa_data)->tx_dropped;
    }
  }
  ::freeifaddrs(list);
  return drops;
}

}  // namespace

Result<std::shared_ptr<LinuxTunDevice>> LinuxTunDevice::Open(const Context& ctx,
                                                             const Config& config) {
  return OpenAt(ctx, config, kTunDevicePath);
}

Result<std::shared_ptr<LinuxTunDevice>> LinuxTunDevice::OpenAt(const Context& ctx,
                                                               const Config& config,
                                                               const std::string& device_path) {
  if (Error err = ctx.Err()) return Fail(err);
  const std::string wanted = config.Name.empty() ? kDefaultName : config.Name;
  if (wanted.size() >= IFNAMSIZ) {
    return Fail(Errorf("%w: CreateAdapter: %v", kErrWintunNotLinked,
                       Sprintf("interface name %q too long", wanted)));
  }
  OwnedFd fd(::open(device_path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) {
    return Fail(
        Errorf("%w: tun: open %s: %v", kErrWintunNotLinked, device_path, ErrnoText(errno)));
  }
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
  std::memcpy(ifr.ifr_name, wanted.data(), wanted.size());
  if (::ioctl(fd.Get(), TUNSETIFF, &ifr) != 0) {
    return Fail(Errorf("%w: CreateAdapter: %v", kErrWintunNotLinked, ErrnoText(errno)));
  }
  Result<TunOffloads> offloads = NegotiateOffloads([&fd](unsigned flags) {
    return ::ioctl(fd.Get(), TUNSETOFFLOAD, flags) == 0 ? 0 : errno;
  });
  if (!offloads) return Fail(Errorf("%w: CreateAdapter: %v", kErrWintunNotLinked, offloads.error()));
  if (!offloads->UDP) logUDPOffloadRefused(offloads->UDPRefusal);
  const std::string name(ifr.ifr_name, ::strnlen(ifr.ifr_name, IFNAMSIZ));
  Result<uint32_t> if_index = bringUp(name);
  if (!if_index) return Fail(if_index.error());
  OwnedFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.Get() < 0) return Fail(Errorf("tun: eventfd: %v", ErrnoText(errno)));
  const int mtu = config.MTU < 1 ? kDefaultMTU : config.MTU;
  return std::shared_ptr<LinuxTunDevice>(
      new LinuxTunDevice(fd.Release(), wake.Release(), name, *if_index, mtu, offloads->UDP));
}

LinuxTunDevice::LinuxTunDevice(int fd, int wake_fd, std::string name, uint32_t if_index, int mtu,
                               bool join_udp)
    : fd_(fd),
      wake_fd_(wake_fd),
      name_(std::move(name)),
      if_index_(if_index),
      mtu_(mtu),
      drops_at_open_(kernelDrops(name_)),
      flows_(join_udp, [this](const VnetHeader& header, ByteView packet) {
        return writeRecord(header, packet);
      }) {}

LinuxTunDevice::~LinuxTunDevice() { (void)Close(); }

uint64_t LinuxTunDevice::DroppedPackets() const {
  const uint64_t now = kernelDrops(name_);
  return (now > drops_at_open_ ? now - drops_at_open_ : 0) + unreadable_.load();
}

size_t LinuxTunDevice::takeUnread(std::span<uint8_t> buffer) {
  const size_t n = std::min(buffer.size(), unread_.size());
  std::copy_n(unread_.begin(), n, buffer.begin());
  unread_ = unread_.subspan(n);
  return n;
}

size_t LinuxTunDevice::nextPacket(std::span<uint8_t> buffer) {
  if (buffer.size() >= packet_.NextSize()) return packet_.Next(buffer);
  part_.resize(packet_.NextSize());
  unread_ = ByteView(part_.data(), packet_.Next(part_));
  return takeUnread(buffer);
}

size_t LinuxTunDevice::Buffered() const {
  std::lock_guard lock(read_mu_);
  return bufferedLocked();
}

size_t LinuxTunDevice::bufferedLocked() const {
  if (!unread_.empty()) return unread_.size();
  return packet_.Done() ? 0 : packet_.NextSize();
}

// What Close keeps is for the Reads after it; this takes only what the last record
// still holds, or one more record the kernel has queued.
Result<size_t> LinuxTunDevice::ReadReady(std::span<uint8_t> buffer) {
  std::lock_guard lock(read_mu_);
  if (bufferedLocked() == 0 && !fds_closed_ && !closing_.load()) {
    if (Error err = readRecord(false)) return Fail(err);
  }
  const size_t next = bufferedLocked();
  if (next == 0 || next > buffer.size()) return size_t{0};
  return unread_.empty() ? nextPacket(buffer) : takeUnread(buffer);
}

// The packets queued before Close are handed out after it, then kEOF.
Result<size_t> LinuxTunDevice::Read(std::span<uint8_t> buffer) {
  std::unique_lock lock(read_mu_);
  for (;;) {
    if (!unread_.empty()) return takeUnread(buffer);
    if (!packet_.Done()) return nextPacket(buffer);
    if (fds_closed_) {
      if (left_.empty()) return Fail(kEOF);
      record_ = std::move(left_.front());
      left_.pop_front();
      record_size_ = record_.size();
      startRecord();
      continue;
    }
    if (closing_.load()) {
      // Close takes the lock to keep what is queued; its notify ends this wait.
      read_cv_.wait(lock, [this] { return fds_closed_; });
      continue;
    }
    if (Error err = readRecord()) return Fail(err);
  }
}

Error LinuxTunDevice::readRecord(bool wait) {
  if (record_.size() < kMaxRecordSize) record_.resize(kMaxRecordSize);
  for (;;) {
    const ssize_t n = ::read(fd_, record_.data(), record_.size());
    if (n >= 0) {
      record_size_ = static_cast<size_t>(n);
      startRecord();
      return Error();
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Errorf("tun: read: %v", ErrnoText(errno));
    if (!wait || closing_.load()) return Error();
    if (Error err = waitReadable()) return err;
  }
}

void LinuxTunDevice::startRecord() {
  if (record_size_ < kVnetHeaderSize) {
    unreadable_.fetch_add(1);
    return;
  }
  VnetHeader header{};
  std::memcpy(&header, record_.data(), kVnetHeaderSize);
  const std::span<uint8_t> packet(record_.data() + kVnetHeaderSize, record_size_ - kVnetHeaderSize);
  if (packet_.Start(header, packet)) unreadable_.fetch_add(1);
}

Error LinuxTunDevice::waitReadable() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  if (::poll(fds, 2, -1) < 0 && errno != EINTR) return Errorf("tun: read: %v", ErrnoText(errno));
  return Error();
}

// Bounded by the queue's length: packets still arriving meanwhile are not waited for.
void LinuxTunDevice::keepQueuedPackets() {
  Bytes buffer(kMaxRecordSize);
  while (left_.size() < kKernelQueueLength) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    left_.emplace_back(buffer.begin(), buffer.begin() + n);
  }
}

// Packets of one flow go in the order written. A failure to send held packets that
// had to go before this one is this Write's.
Result<size_t> LinuxTunDevice::Write(ByteView packet) {
  std::lock_guard lock(write_mu_);
  if (closed_) return Fail(kClosedPipe);
  if (Error err = flows_.Write(packet)) return Fail(err);
  return packet.size();
}

Error LinuxTunDevice::Flush() {
  std::lock_guard lock(write_mu_);
  if (closed_) return kClosedPipe;
  return flows_.Flush();
}

Error LinuxTunDevice::writeRecord(const VnetHeader& header, ByteView packet) {
  iovec parts[2] = {{const_cast<VnetHeader*>(&header), kVnetHeaderSize},
                    {const_cast<uint8_t*>(packet.data()), packet.size()}};
  for (;;) {
    if (::writev(fd_, parts, 2) >= 0) return Error();
    if (errno != EINTR) return Errorf("tun: write: %v", ErrnoText(errno));
  }
}

// A Read under way sees the wake and leaves the read lock to Close, so nothing reads a
// closed (or reused) descriptor; Write holds the write lock while it writes, so none is
// in flight either. Closing the descriptor removes a non-persistent interface.
Error LinuxTunDevice::Close() {
  {
    std::lock_guard lock(write_mu_);
    if (closed_) return Error();
    (void)flows_.Flush();  // what was written goes out
    closed_ = true;
  }
  closing_.store(true);
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  std::lock_guard lock(read_mu_);
  keepQueuedPackets();
  ::close(wake_fd_);
  const int closed = ::close(fd_);
  const int close_errno = errno;
  fds_closed_ = true;
  read_cv_.notify_all();
  if (closed != 0) return Errorf("tun: close %s: %v", name_, ErrnoText(close_errno));
  return Error();
}

}  // namespace brisdal::tun
