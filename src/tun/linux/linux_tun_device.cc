#include "tun/linux/linux_tun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "base/errorf.h"
#include "base/owned_fd.h"
#include "base/select.h"

namespace brisdal::tun {
namespace {

// The largest IP packet; the interface MTU may be raised by anyone after open.
constexpr size_t kMaxPacketSize = 65535;

// Sets the interface up and returns its index.
Result<uint32_t> bringUp(const std::string& name) {
  OwnedFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.Get() < 0) return Fail(Errorf("tun: set %s up: %v", name, ErrnoText(errno)));
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (::ioctl(sock.Get(), SIOCGIFFLAGS, &ifr) != 0) {
    return Fail(Errorf("tun: set %s up: %v", name, ErrnoText(errno)));
  }
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  if (::ioctl(sock.Get(), SIOCSIFFLAGS, &ifr) != 0 || ::ioctl(sock.Get(), SIOCGIFINDEX, &ifr) != 0) {
    return Fail(Errorf("tun: set %s up: %v", name, ErrnoText(errno)));
  }
  return static_cast<uint32_t>(ifr.ifr_ifindex);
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
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(ifr.ifr_name, wanted.data(), wanted.size());
  if (::ioctl(fd.Get(), TUNSETIFF, &ifr) != 0) {
    return Fail(Errorf("%w: CreateAdapter: %v", kErrWintunNotLinked, ErrnoText(errno)));
  }
  const std::string name(ifr.ifr_name, ::strnlen(ifr.ifr_name, IFNAMSIZ));
  Result<uint32_t> if_index = bringUp(name);
  if (!if_index) return Fail(if_index.error());
  OwnedFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.Get() < 0) return Fail(Errorf("tun: eventfd: %v", ErrnoText(errno)));
  const int mtu = config.MTU < 1 ? kDefaultMTU : config.MTU;
  std::shared_ptr<LinuxTunDevice> device(
      new LinuxTunDevice(fd.Release(), wake.Release(), name, *if_index, mtu));
  device->receiver_ = std::thread(&LinuxTunDevice::receiveLoop, device.get());
  return device;
}

LinuxTunDevice::LinuxTunDevice(int fd, int wake_fd, std::string name, uint32_t if_index, int mtu)
    : fd_(fd), wake_fd_(wake_fd), name_(std::move(name)), if_index_(if_index), mtu_(mtu) {}

LinuxTunDevice::~LinuxTunDevice() { (void)Close(); }

void LinuxTunDevice::receiveLoop() {
  Bytes buffer(kMaxPacketSize);
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (!stopping_.load()) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      (void)err_ch_.TrySend(Errorf("tun: read: %v", ErrnoText(errno)));
      return;
    }
    if (fds[1].revents != 0) return;  // Close
    if (!drainPackets(buffer)) return;
  }
}

// Each packet is copied once, into a buffer of exactly its length.
bool LinuxTunDevice::drainPackets(Bytes& buffer) {
  while (!stopping_.load()) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;
      (void)err_ch_.TrySend(Errorf("tun: read: %v", ErrnoText(errno)));
      return false;
    }
    if (!read_ch_.TrySend(Bytes(buffer.begin(), buffer.begin() + n))) dropped_.fetch_add(1);
  }
  return false;
}

size_t LinuxTunDevice::takeUnread(std::span<uint8_t> buffer) {
  const size_t n = std::min(buffer.size(), rbuf_.size() - rbuf_offset_);
  std::copy_n(rbuf_.begin() + static_cast<ptrdiff_t>(rbuf_offset_), n, buffer.begin());
  rbuf_offset_ += n;
  return n;
}

// Queued packets are handed out before the receive thread's terminal error.
Result<size_t> LinuxTunDevice::Read(std::span<uint8_t> buffer) {
  if (rbuf_offset_ < rbuf_.size()) return takeUnread(buffer);
  std::optional<Bytes> packet;
  Error failed;
  Result<size_t> fired =
      Select(Context(), Recv(&read_ch_, [&](std::optional<Bytes> p) { packet = std::move(p); }),
             Recv(&err_ch_, [&](std::optional<Error> e) { failed = e.value_or(kEOF); }));
  if (!fired) return Fail(fired.error());
  if (failed) return Fail(failed);
  if (!packet) return Fail(kEOF);
  rbuf_ = std::move(*packet);
  rbuf_offset_ = 0;
  return takeUnread(buffer);
}

Result<size_t> LinuxTunDevice::Write(ByteView packet) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail(kClosedPipe);
  for (;;) {
    const ssize_t n = ::write(fd_, packet.data(), packet.size());
    if (n >= 0) return packet.size();
    if (errno != EINTR) return Fail(Errorf("tun: write: %v", ErrnoText(errno)));
  }
}

// The receive thread is stopped and joined before the descriptor goes, so nothing reads
// a closed (or reused) descriptor; Write holds the lock while it writes, so none is in
// flight either. Closing the descriptor removes a non-persistent interface.
Error LinuxTunDevice::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return Error();
    closed_ = true;
  }
  stopping_.store(true);
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (receiver_.joinable()) receiver_.join();
  read_ch_.Close();
  ::close(wake_fd_);
  if (::close(fd_) != 0) return Errorf("tun: close %s: %v", name_, ErrnoText(errno));
  return Error();
}

}  // namespace brisdal::tun
